#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "config/secret_mask.h"
#include "framing/line_framer.h"
#include "platform/streams.h"
#include "relay/link_environment.h"
#include "relay/port_connection.h"

// Turns the bytes that the device sends through a connection into lines:
// the reads and what follows a failed one, around a LineFramer.
class LineReader {
public:
  // The configuration's secrets are masked in every line it gives (a device
  // may echo the message back); `mask` must outlive the reader.
  LineReader(PortConnection& connection, LinkEnvironment& env, const SecretMask& mask);

  // Reads until the gathered bytes end with CR or LF and returns them as one
  // line, never empty, with up to two line-end bytes trimmed. Read failures
  // are logged and handled here: a port that the system reports closed is
  // reopened, any other failure is retried after a pause. Blocks until there
  // is a line; gives nothing once the link is asked to stop.
  std::optional<std::string> readLine();

  // From the next read on: when no byte has come within `limit`, a warning
  // says that the device has not answered and what to check. Once.
  void expectAnswerWithin(std::chrono::seconds limit) { answerLimit_ = limit; }

  // Reads the next line as readLine does and writes it to `out` followed by
  // a line feed: exactly the bytes of readLine's line and its line feed. The
  // settled part of a frame is written as soon as it is read, so that a long
  // frame flows on while it gathers, as it would through a plain copy. False,
  // with nothing more written, once the link is asked to stop.
  bool relayLine(OutputStream& out);

private:
  // The line, without what went to `flow` already.
  std::optional<std::string> gather(OutputStream* flow);
  void writeSettled(OutputStream& out, std::string_view settled);
  std::string takeLine();
  void finishMasking(std::string_view line, std::string& shown);

  PortConnection& connection_;
  LinkEnvironment& env_;
  LineFramer framer_;
  const SecretMask& mask_;
  MaskedText masked_;  // the relayed line, as it flows
  std::string shown_;
  bool cut_ = false;  // the last line taken was cut at the bound
  std::optional<std::chrono::seconds> answerLimit_;
};
