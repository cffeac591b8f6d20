#include "link/serial_send.h"

#include <deque>

#include "link/line_reader.h"
#include "link/port_discovery.h"
#include "output/log.h"

namespace {

// Every port that was opened, closed together when SerialSend returns, the
// most recent first. A port that failed the write stays open until then.
class OpenPorts {
public:
  OpenPorts() = default;
  OpenPorts(const OpenPorts&) = delete;
  OpenPorts& operator=(const OpenPorts&) = delete;
  ~OpenPorts() {
    for (auto it = ports_.rbegin(); it != ports_.rend(); ++it) {
      if (*it) (void)(*it)->close();
    }
  }
  std::unique_ptr<SerialPort>& add(std::unique_ptr<SerialPort> port) {
    ports_.push_back(std::move(port));
    return ports_.back();
  }

private:
  std::deque<std::unique_ptr<SerialPort>> ports_;  // slots stay put as ports are added
};

void writeLine(OutputStream& out, std::string line) {
  line += '\n';
  out.write(line);
}

}  // namespace

Status SerialSend(std::string_view message, OutputStream& out, LinkEnvironment& env) {
  auto workingPorts = discoverPorts(env);
  if (!workingPorts) return fail(std::move(workingPorts.error()));

  const LineSettings settings{115200, 8, ParityType::None, StopBitsType::One};
  OpenPorts opened;
  for (const auto& info : *workingPorts) {
    auto port = env.OpenPort(info.PortName, settings);
    if (!port) {
      logError().err(port.error()).msgf("Failed to open port %s", {info.PortName});
      continue;
    }
    // readLine may put a reopened port in this slot; the slot is what gets
    // closed at the end.
    std::unique_ptr<SerialPort>& current = opened.add(std::move(*port));
    (void)current->clearInput();
    logInfo().msgf("Writing to port %s", {info.PortName});
    auto written = current->write(message);
    if (!written) {
      logError().err(written.error()).msg("Failed to write to port");
      env.Sleep(1);
      continue;
    }

    LineReader reader(current, info.PortName, settings, env);
    std::string line = reader.readLine();
    logInfo().msgf("Response: %s", {line});
    writeLine(out, std::move(line));
    for (;;) writeLine(out, reader.readLine());
  }
  return {};
}
