#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Bytes asked for by one read.
inline constexpr size_t lineReadBufferSize = 10240;

// The most bytes gathered for one line. A frame that reaches it is cut
// after its last line end, and the bytes after that begin the next line, so
// that a flood of lines arrives whole; only a frame without any line end is
// cut at this size.
inline constexpr size_t maxLineSize = 1 << 20;

// Cuts the bytes that a device sends into lines, one read at a time; it
// knows nothing of ports, clocks or the log, so that any reader (the relay,
// a station serving several devices) frames alike.
//
// A frame is the bytes gathered for one line. Only the end of a read counts:
// when a read's bytes end with CR or LF, the frame is a line, with up to two
// line-end bytes trimmed (one only when the frame is one or two bytes long,
// so CR LF alone becomes a lone CR, and a lone line end is no line). Line
// ends inside a frame are kept. A read that gives nothing, or fails, ends the
// frame as it stands. A frame that reaches the bound is cut as above.
//
// While a frame gathers, its front that no trimming or cut can change any
// more is settled: a relay may pass it on at once and drop it, and the line
// is then the rest.
class LineFramer {
public:
  // One read's bytes, which `read` puts straight into the frame: it gets
  // room for `most` bytes and returns how many it put there. A frame that
  // this ends is then ready.
  template <class Read>
  void readInto(size_t most, Read&& read) {
    const size_t gathered = frame_.size();
    frame_.resize_and_overwrite(
        gathered + most, [&](char* data, size_t) { return gathered + read(std::span<char>(data + gathered, most)); });
    added(gathered);
  }

  // The same for bytes already read.
  void add(std::string_view bytes);

  // A read that failed: the frame ends as it stands.
  void interrupt();

  // Whether a frame has ended as a line, which takeLine() gives.
  bool lineReady() const { return ready_; }

  // Whether the ready line was cut at the bound in the middle of its text,
  // rather than ended: its text goes on in the next line.
  bool lineCut() const { return ready_ && cut_; }

  // The finished line (without what was taken as settled), and a fresh
  // frame begins.
  std::string takeLine();

  // The settled front of the frame, and dropping it once it is passed on.
  std::string_view settled() const;
  void dropSettled();

private:
  void added(size_t gathered);
  void end(bool trim);
  void cutAtBound();
  void restart();

  std::string frame_;
  size_t taken_ = 0;                    // settled bytes of this frame dropped already
  size_t lastEnd_ = std::string::npos;  // the last line end in frame_
  bool ready_ = false;
  bool cut_ = false;
  std::string next_;         // read past the line that a cut frame gave
  size_t lastLineSize_ = 0;  // room for the next frame
};
