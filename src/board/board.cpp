#include "board/board.h"

#include <algorithm>

#include "base/utf8.h"

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The columns that a character takes on a terminal: two for the wide
// characters of East Asian scripts and for emoji, which a row would
// otherwise overflow (and wrap, moving the board); one for the rest.
size_t columnsOf(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
                    (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                    (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// Each character of `text` with its bytes and columns; a byte that begins
// no character counts as one, as a terminal shows it in one.
template <typename Each>
void forEachCharacter(std::string_view text, Each&& each) {
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode(text.substr(i));
    const size_t length = d.Result == utf8::Status::Valid ? d.Length : 1;
    if (!each(text.substr(i, length), d.Result == utf8::Status::Valid ? columnsOf(d.CodePoint) : 1)) return;
    i += length;
  }
}

size_t columns(std::string_view text) {
  size_t total = 0;
  forEachCharacter(text, [&](std::string_view, size_t n) {
    total += n;
    return true;
  });
  return total;
}

// `text` cut to `width` columns, padded with blanks to it.
std::string fitted(std::string_view text, size_t width) {
  std::string out;
  size_t shown = 0;
  forEachCharacter(text, [&](std::string_view bytes, size_t n) {
    if (shown + n > width) return false;
    out += bytes;
    shown += n;
    return true;
  });
  out.append(width - shown, ' ');
  return out;
}

// A text that goes on past the space it has ends in "..." to say so.
std::string cut(std::string_view text, size_t width) {
  if (columns(text) <= width || width < 3) return fitted(text, width);
  std::string out = fitted(text, width - 3);
  out += "...";
  return out;
}

// Where an escape sequence that begins at `at` (with ESC) ends: a control
// sequence ("ESC [" parameters, intermediates, a final byte), a string
// ("ESC ]", "ESC P" and the like, up to BEL or ESC \), or ESC and one byte.
size_t escapeEnd(std::string_view text, size_t at) {
  size_t i = at + 1;
  if (i == text.size()) return i;
  const char kind = text[i++];
  if (kind == '[') {
    while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x3F) ++i;
    return i < text.size() && text[i] >= 0x40 && text[i] <= 0x7E ? i + 1 : i;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    for (; i < text.size(); ++i) {
      if (text[i] == '\a') return i + 1;
      if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
    }
    return i;
  }
  return i;
}

// A drawn line ends where its text does.
std::string withoutTrailingSpaces(std::string text) {
  const size_t end = text.find_last_not_of(' ');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

struct Cell {
  std::string Text;
  const char* Colour = nullptr;  // the SGR parameter, or none
};

Cell stateCell(const SocketView& s, std::chrono::steady_clock::time_point now) {
  switch (s.State) {
    case SocketState::Empty: return {"[    ] empty"};
    case SocketState::Opening: return {"[ .. ] opening", "33"};
    case SocketState::Writing: return {"[ .. ] writing", "33"};
    case SocketState::Waiting: {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - s.Since).count();
      return {"[ .. ] waiting " + std::to_string(std::max<long long>(0, seconds)) + " s", "33"};
    }
    case SocketState::Done: break;
  }
  if (!s.Recorded) return {"[FAIL] not recorded", "31"};
  if (s.Result == DeviceResult::Ok) return {"[ ok ] ok", "32"};
  return {"[FAIL] " + std::string(resultText(s.Result)), "31"};
}

// Windows names a socket "Port_#0002.Hub_#0001": as "1.2", hub and port,
// it fits its column.
std::string compactSocket(std::string_view socket) {
  constexpr std::string_view port = "Port_#", hub = ".Hub_#";
  const size_t at = socket.find(hub);
  if (!socket.starts_with(port) || at == std::string_view::npos) return std::string(socket);
  const auto number = [](std::string_view digits) {
    const size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
  };
  return number(socket.substr(at + hub.size())) + "." + number(socket.substr(port.size(), at - port.size()));
}

std::string coloured(const std::string& text, const char* colour, bool on) {
  if (!on || !colour) return text;
  return "\x1b[" + std::string(colour) + "m" + text + "\x1b[0m";
}

}  // namespace

std::string terminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B) {
      i = escapeEnd(text, i);
      continue;
    }
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        out += replacement;
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A C1 control (U+009B is CSI to a terminal) shows as U+FFFD, as does a
    // byte that begins no character, which a terminal that reads eight-bit
    // controls would take as one.
    const utf8::Decoded d = utf8::decode(text.substr(i));
    if (d.Result == utf8::Status::Valid && d.CodePoint >= 0xA0)
      out.append(text.substr(i, d.Length));
    else
      out += replacement;
    i += d.Result == utf8::Status::Valid ? d.Length : 1;
  }
  return out;
}

bool boardFits(size_t sockets, size_t width, size_t height) {
  return width >= boardMinWidth && height >= sockets + boardRowsBeyondSockets;
}

std::vector<std::string> renderBoard(const BoardView& view, size_t width, std::chrono::steady_clock::time_point now,
                                     bool colour) {
  std::vector<std::string> lines;
  // The header: the tally, the first-pass yield, the lot, what it waits for.
  std::string header = std::to_string(view.Devices) + (view.Devices == 1 ? " device: " : " devices: ") +
                       std::to_string(view.Ok) + " ok, " + std::to_string(view.Failed) + " failed";
  if (view.NotRecorded > 0) header += ", " + std::to_string(view.NotRecorded) + " not recorded";
  if (view.FirstAttempts > 0)
    header += " | first pass " + std::to_string(view.FirstAttemptsOk * 100 / view.FirstAttempts) + "%";
  if (view.UnitsLeft)
    header += " | " + std::to_string(*view.UnitsLeft) + (*view.UnitsLeft == 1 ? " unit left" : " units left");
  if (!view.WaitingFor.empty()) header += " | waiting for " + view.WaitingFor;
  lines.push_back(coloured(withoutTrailingSpaces(cut(header, width)), "1", colour));

  // The columns: the first line takes what the others leave.
  const size_t socketWidth = 8, portWidth = 8, stateWidth = 24, unitWidth = view.ShowUnits ? 8 : 0, timeWidth = 8;
  const size_t fixed = socketWidth + portWidth + stateWidth + (unitWidth ? unitWidth + 1 : 0) + timeWidth + 3;
  const size_t lineWidth = width > fixed + 1 ? width - fixed - 1 : 0;
  const auto row = [&](std::string_view socket, std::string_view port, const Cell& state, std::string_view unit,
                       std::string_view time, std::string_view first) {
    std::string text;
    for (const std::string& part : {cut(socket, socketWidth), cut(port, portWidth),
                                    coloured(cut(state.Text, stateWidth), state.Colour, colour)}) {
      text += part;
      text += ' ';
    }
    if (unitWidth) {
      text += cut(unit, unitWidth);
      text += ' ';
    }
    text += cut(time, timeWidth);
    if (lineWidth > 0) {
      text += ' ';
      text += cut(first, lineWidth);
    }
    return withoutTrailingSpaces(std::move(text));
  };
  lines.push_back(row("SOCKET", "PORT", {"STATE"}, "UNIT", "LAST", "FIRST LINE"));
  for (const SocketView& s : view.Sockets) {
    std::string port = s.Port;
    // The device's folder says nothing that the socket does not.
    if (const size_t slash = port.rfind('/'); slash != std::string::npos) port.erase(0, slash + 1);
    lines.push_back(row(compactSocket(s.Socket), port, stateCell(s, now), s.Unit, s.ResultTime,
                        s.State == SocketState::Done ? std::string_view(s.FirstLine) : std::string_view()));
  }
  lines.push_back(std::string(std::min<size_t>(width, 80), '-'));
  return lines;
}
