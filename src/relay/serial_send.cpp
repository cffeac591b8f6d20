#include "relay/serial_send.h"

#include <optional>

#include "discovery/port_discovery.h"
#include "output/log.h"
#include "relay/line_reader.h"
#include "relay/port_connection.h"
#include "relay/send_steps.h"

namespace {

// A device that has said nothing this long after the message is told of.
constexpr std::chrono::seconds answerWait{10};

void writeLine(OutputStream& out, std::string line) {
  line += '\n';
  out.write(line);
}

// Opens the port, clears its input and writes the message; the connection
// when the port took it. A port that failed is closed at once.
std::optional<PortConnection> deliver(const SerialPortInfo& info, std::string_view message, LinkEnvironment& env,
                                      std::optional<LinkEnvironment::Clock::time_point> appeared) {
  auto connection = PortConnection::open(info.PortName, deviceLine, env, appeared);
  if (!connection) {
    logOpenFailure(info.PortName, connection.error(), env);
    return std::nullopt;
  }
  if (!writeMessage(connection->port(), info.PortName, message)) {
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
  reader.expectAnswerWithin(answerWait);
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
  std::optional<LinkEnvironment::Clock::time_point> appeared;
  auto selectedPorts = discoverPorts(env, &appeared);
  if (!selectedPorts) return fail(std::move(selectedPorts.error()));
  for (const auto& info : *selectedPorts) {
    if (env.StopRequested()) break;
    if (auto connection = deliver(info, message, env, appeared)) {
      relay(*connection, mask, out, env);
      return SendOutcome::Stopped;
    }
  }
  // Discovery gives no port only when the link was asked to stop.
  if (env.StopRequested() || selectedPorts->empty()) return SendOutcome::Stopped;
  return SendOutcome::NoPortTookMessage;
}
