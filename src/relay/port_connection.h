#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "discovery/port_discovery.h"
#include "port/serial_port.h"
#include "relay/link_environment.h"

// The device's line: 115200 baud, 8 data bits, no parity, one stop bit.
inline constexpr LineSettings deviceLine{115200, 8, ParityType::None, StopBitsType::One};

// The pause between reopen attempts that fail.
inline constexpr std::chrono::seconds reopenInterval{2};

// Opens a port as the link does: a port that is new, because it appeared at
// `appeared` or its node was made or changed lately, is given its first
// newPortPatience: an open that fails because it is not there yet or its
// access rights are not yet set is tried again every newPortRetry
// meanwhile, without a word. Any other failure, and the last one, comes
// back at once.
Expected<std::unique_ptr<SerialPort>> openPatiently(std::string_view name, const LineSettings& settings,
                                                    LinkEnvironment& env,
                                                    std::optional<LinkEnvironment::Clock::time_point> appeared);

// A port of the device's adapter that the link holds open: its name as
// listed, the line settings it was opened with, and the open port, which it
// opens again under the same name when the system reports it closed. The
// connection owns the port and closes it when it goes.
class PortConnection {
public:
  // Opens the port; the error is the open's.
  static Expected<PortConnection> open(std::string_view name, const LineSettings& settings, LinkEnvironment& env,
                                       std::optional<LinkEnvironment::Clock::time_point> appeared = std::nullopt);

  PortConnection(PortConnection&&) = default;
  PortConnection& operator=(PortConnection&&) = delete;
  ~PortConnection();

  const std::string& name() const { return name_; }
  SerialPort& port() { return *port_; }

  // Closes the port now; the connection holds none after.
  void close();

  // Closes the port and opens it again under its name, logging each try,
  // with a pause of reopenInterval after each one that fails, until it opens
  // (true) or the link is asked to stop (false: no port is held then). A
  // port that appears during a pause is tried at once, patiently, and only
  // an open that succeeds so is logged.
  bool reopen();

private:
  PortConnection(std::string_view name, const LineSettings& settings, std::unique_ptr<SerialPort> port,
                 LinkEnvironment& env)
      : name_(name), settings_(settings), port_(std::move(port)), env_(&env) {}

  std::string name_;
  LineSettings settings_;
  std::unique_ptr<SerialPort> port_;
  LinkEnvironment* env_;
};
