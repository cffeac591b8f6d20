// The program as the end-to-end tests run it: the real driver, port layer and
// Linux listing, but the listing reads a fixture sysfs tree and names device
// nodes in a folder of the test's, and pauses can be shortened.
//
//   provision_testbed --sys DIR --dev DIR [--lock-dir DIR] [--sleep-scale F]
//                     [--sleep-log FILE] [--fail-write NODE]
//   provision_testbed --print-message
//
// --lock-dir is where serial terminals' lock files are looked for, in place
// of the system's folders. --sleep-log appends each pause as asked for (whole seconds) to FILE, so
// tests can check the pauses without waiting them out. --fail-write makes
// writes to the port opened as NODE fail as a vanished line would.
// --print-message writes the device message made from ./config.toml.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "config/config_file.h"
#include "config/device_message.h"
#include "driver.h"
#include "link/port_listing_posix.h"
#include "link/port_release.h"
#include "link/serial_port_posix.h"
#include "output/log.h"
#include "platform/os_error.h"
#include "platform/streams.h"

namespace {

class WriteRefusingPort final : public SerialPort {
public:
  explicit WriteRefusingPort(std::unique_ptr<SerialPort> port) : port_(std::move(port)) {}
  Status clearInput() override { return port_->clearInput(); }
  Expected<size_t> write(std::string_view) override { return fail(systemError(EIO)); }
  Expected<size_t> read(std::span<char> buffer) override { return port_->read(buffer); }
  Status close() override { return port_->close(); }

private:
  std::unique_ptr<SerialPort> port_;
};

int usage() {
  std::fputs(
      "usage: provision_testbed --sys DIR --dev DIR [--lock-dir DIR] [--sleep-scale F] [--sleep-log FILE]\n"
      "                         [--fail-write NODE]\n"
      "       provision_testbed --print-message\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sysRoot, devRoot, lockDir, sleepLog, failWrite;
  double sleepScale = 1.0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--print-message") {
      auto config = loadConfigFromFile("config.toml");
      if (!config) return 1;
      auto message = marshalConfigToJSON(*config);
      if (!message) return 1;
      standardOutput().write(*message);
      return 0;
    }
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--sys")
      sysRoot = value;
    else if (arg == "--dev")
      devRoot = value;
    else if (arg == "--lock-dir")
      lockDir = value;
    else if (arg == "--sleep-scale")
      sleepScale = std::atof(value.c_str());
    else if (arg == "--sleep-log")
      sleepLog = value;
    else if (arg == "--fail-write")
      failWrite = value;
    else
      return usage();
  }
  if (sysRoot.empty() || devRoot.empty()) return usage();

  prepareStandardStreams();
  releasePortsOnStop();
  processLogger();
  DriverEnvironment env;
  env.Link.ListPorts = [sysRoot, devRoot] { return listSerialPortsUnder(sysRoot, devRoot); };
  env.Link.Sleep = [sleepScale, sleepLog](unsigned seconds) {
    if (!sleepLog.empty()) std::ofstream(sleepLog, std::ios::app) << seconds << "\n";
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds * sleepScale));
  };
  env.Link.OpenPort = [lockDir, failWrite](std::string_view name,
                                           const LineSettings& settings) -> Expected<std::unique_ptr<SerialPort>> {
    const std::string_view folders[] = {lockDir};
    auto port = lockDir.empty() ? openSerialPort(name, settings) : openSerialPortLockedIn(name, settings, folders);
    if (!port || name != failWrite) return port;
    return std::make_unique<WriteRefusingPort>(std::move(*port));
  };
  return runProvision(env);
}
