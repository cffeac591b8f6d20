#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "config/secret_mask.h"
#include "link/link_environment.h"
#include "link/port_connection.h"
#include "platform/streams.h"

// Bytes asked for by one read.
inline constexpr size_t lineReadBufferSize = 10240;

// The most bytes gathered for one line. A frame that reaches it is cut
// after its last line end, and the bytes after that begin the next line, so
// that a flood of lines arrives whole; only a frame without any line end is
// cut at this size.
inline constexpr size_t maxLineSize = 1 << 20;

// Turns the bytes that the device sends through a connection into lines.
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

  // Reads the next line as readLine does and writes it to `out` followed by
  // a line feed: exactly the bytes of readLine's line and its line feed. The
  // part of a frame that no trimming or cut can touch any more is written as
  // soon as it is read, so that a long frame flows on while it gathers, as
  // it would through a plain copy. False, with nothing written, once the
  // link is asked to stop.
  bool relayLine(OutputStream& out);

private:
  // The frame's bytes not yet written to `flow` (all of them without one).
  std::optional<std::string> gather(OutputStream* flow);
  void cutAtBound(std::string& frame, size_t written, size_t lastEnd);
  void writeSettled(OutputStream& out, std::string_view settled);

  PortConnection& connection_;
  LinkEnvironment& env_;
  std::string pending_;       // read past the line that a cut frame gave
  size_t lastFrameSize_ = 0;  // room for the next frame
  const SecretMask& mask_;
  MaskedText masked_;  // the relayed line, as it flows
  std::string shown_;
};
