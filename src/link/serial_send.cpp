#include "link/serial_send.h"

#include <optional>

#include "link/line_reader.h"
#include "link/port_connection.h"
#include "link/port_discovery.h"
#include "output/log.h"

namespace {

// The device's line: 115200 baud, 8 data bits, no parity, one stop bit.
constexpr LineSettings deviceLine{115200, 8, ParityType::None, StopBitsType::One};

void writeLine(OutputStream& out, std::string line) {
  line += '\n';
  out.write(line);
}

// Opens the port, clears its input and writes the message; the connection
// when the port took it. A port that failed is closed at once.
std::optional<PortConnection> deliver(const SerialPortInfo& info, std::string_view message, LinkEnvironment& env) {
  auto connection = PortConnection::open(info.PortName, deviceLine, env);
  if (!connection) {
    logError().err(connection.error()).msgf("Failed to open port %s", {info.PortName});
    return std::nullopt;
  }
  (void)connection->port().clearInput();
  logInfo().msgf("Writing to port %s", {info.PortName});
  if (auto written = connection->port().write(message); !written) {
    logError().err(written.error()).msg("Failed to write to port");
    connection->close();
    // A write fails when the adapter is pulled out or its driver gives up:
    // the system gets a moment to settle before the next adapter is opened.
    env.Sleep(1);
    return std::nullopt;
  }
  return std::move(*connection);
}

// Every line the device sends, to `out`, each followed by a line feed; the
// first is logged too. Ends only when the link is asked to stop.
void relay(PortConnection& connection, const SecretMask& mask, OutputStream& out, LinkEnvironment& env) {
  LineReader reader(connection, env, mask);
  auto line = reader.readLine();
  if (!line) return;
  logInfo().msgf("Response: %s", {*line});
  writeLine(out, std::move(*line));
  while (reader.relayLine(out)) {
  }
}

}  // namespace

Expected<SendOutcome> SerialSend(std::string_view message, const SecretMask& mask, OutputStream& out,
                                 LinkEnvironment& env) {
  auto selectedPorts = discoverPorts(env);
  if (!selectedPorts) return fail(std::move(selectedPorts.error()));
  for (const auto& info : *selectedPorts) {
    if (env.StopRequested()) break;
    if (auto connection = deliver(info, message, env)) {
      relay(*connection, mask, out, env);
      return SendOutcome::Stopped;
    }
  }
  // Discovery gives no port only when the link was asked to stop.
  if (env.StopRequested() || selectedPorts->empty()) return SendOutcome::Stopped;
  return SendOutcome::NoPortTookMessage;
}
