#include "relay/line_reader.h"

#include <utility>

#include "output/log.h"

LineReader::LineReader(PortConnection& connection, LinkEnvironment& env, const SecretMask& mask)
    : connection_(connection), env_(env), mask_(mask), masked_(mask) {}

std::optional<std::string> LineReader::readLine() {
  auto line = gather(nullptr);
  if (!line || mask_.empty()) return line;
  std::string shown;
  finishMasking(*line, shown);
  return shown;
}

// A line cut at the bound goes on in the next one: what may begin a secret
// at its end waits for that, as it does between reads.
void LineReader::finishMasking(std::string_view line, std::string& shown) {
  if (cut_)
    masked_.cut(line, shown);
  else
    masked_.finish(line, shown);
}

bool LineReader::relayLine(OutputStream& out) {
  auto rest = gather(&out);
  if (!rest) return false;
  if (mask_.empty()) {
    *rest += '\n';
    out.write(*rest);
    return true;
  }
  shown_.clear();
  finishMasking(*rest, shown_);
  shown_ += '\n';
  out.write(shown_);
  return true;
}

void LineReader::writeSettled(OutputStream& out, std::string_view settled) {
  if (settled.empty()) return;
  if (mask_.empty()) {
    out.write(settled);
    return;
  }
  shown_.clear();
  masked_.feed(settled, shown_);
  if (!shown_.empty()) out.write(shown_);
}

std::string LineReader::takeLine() {
  cut_ = framer_.lineCut();
  return framer_.takeLine();
}

std::optional<std::string> LineReader::gather(OutputStream* flow) {
  bool portClosed = false;
  for (;;) {
    // A frame cut at the bound may have left a whole line.
    if (framer_.lineReady()) return takeLine();
    if (env_.StopRequested()) {
      // What was gathered before the stop is a line too.
      framer_.interrupt();
      if (framer_.lineReady()) return takeLine();
      return std::nullopt;
    }
    if (portClosed) {
      if (!connection_.reopen()) return std::nullopt;
      portClosed = false;
    }
    // The first read after the message waits for the answer so long only.
    const auto limit = std::exchange(answerLimit_, std::nullopt);
    Expected<size_t> n = 0;
    framer_.readInto(lineReadBufferSize, [&](std::span<char> room) -> size_t {
      n = limit ? connection_.port().readWithin(room, *limit) : connection_.port().read(room);
      return n ? *n : 0;  // a failed read ends the frame as an empty one does
    });
    if (limit && n && *n == 0) {
      logWarning().msgf(
          "No answer from the device on %s after %s seconds: check that it is powered, that its cable "
          "is plugged in and that it is in the mode that takes its settings",
          {connection_.name(), std::to_string(limit->count())});
    }
    if (!n) {
      logError().err(n.error()).msg("Failed to read from port");
      if (n.error().Code == SerialPortErrorCode::PortClosed) {
        logDebug().msg("Port closed. Retrying...");
        portClosed = true;
      } else {
        env_.Sleep(1);
      }
    }
    if (flow && !framer_.lineReady()) {
      writeSettled(*flow, framer_.settled());
      framer_.dropSettled();
    }
  }
}
