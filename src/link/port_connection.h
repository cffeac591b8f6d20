#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "link/link_environment.h"
#include "link/serial_port.h"

// A port of the device's adapter that the link holds open: its name as
// listed, the line settings it was opened with, and the open port, which it
// opens again under the same name when the system reports it closed. The
// connection owns the port and closes it when it goes.
class PortConnection {
public:
  // Opens the port; the error is the open's.
  static Expected<PortConnection> open(std::string_view name, const LineSettings& settings, LinkEnvironment& env);

  PortConnection(PortConnection&&) = default;
  PortConnection& operator=(PortConnection&&) = delete;
  ~PortConnection();

  const std::string& name() const { return name_; }
  SerialPort& port() { return *port_; }

  // Closes the port now; the connection holds none after.
  void close();

  // Closes the port and opens it again under its name, logging each try,
  // with a pause of 2 seconds after each one that fails, until it opens
  // (true) or the link is asked to stop (false: no port is held then).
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
