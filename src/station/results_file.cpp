/*
 * Turns a station record into one CSV line and appends it to the results file. Each field passes
 * through appendField(), which cleans and disarms outside text before quoting it. What precedes a
 * line, header or line break, is chosen from the file's ending at the time of the append.
 */
#include "station/results_file.h"

#include <cstdio>

#include "base/utf8.h"

std::string cellText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F)
        out += "\xEF\xBF\xBD";
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(text.substr(i));
    if (d.Result == utf8::Status::Valid) {
      out.append(text.substr(i, d.Length));
      i += d.Length;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the text after a broken sequence survives: C3 28 gives U+FFFD
      // and then "(".
      ++i;
    }
  }
  return out;
}

namespace {

// A spreadsheet runs a cell that begins with one of these as a formula.
bool beginsFormula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

void appendField(std::string& line, std::string_view raw, bool outside) {
  std::string text = outside ? cellText(raw) : std::string(raw);
  // Tested on the raw text, because cellText() has already turned a leading tab or CR into U+FFFD.
  if (outside && beginsFormula(raw)) text.insert(0, 1, '\'');
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    line += text;
    return;
  }
  line += '"';
  for (char c : text) {
    // A quote inside a quoted field is doubled: a,"b" becomes "a,""b""".
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

}  // namespace

std::string_view stationRecordHeader() {
  return "started,ended,port,usb_location,usb_serial,result,first_line,seconds,version\r\n";
}

std::string stationRecordLine(const StationRecord& r) {
  std::string line;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", r.Seconds);
  // The order must match the columns of stationRecordHeader(). The entries are views into the
  // record and the seconds buffer, so they hold only within this call.
  const struct {
    std::string_view Text;
    bool Outside;  // from the adapter or the device
  } fields[] = {{r.Started, false}, {r.Ended, false},    {r.Port, false},  {r.Location, true}, {r.SerialNumber, true},
                {r.Result, false},  {r.FirstLine, true}, {seconds, false}, {r.Version, false}};
  bool first = true;
  for (const auto& f : fields) {
    if (!first) line += ',';
    first = false;
    appendField(line, f.Text, f.Outside);
  }
  line += "\r\n";
  return line;
}

namespace {

std::string headerFor(const AppendFile::Ending& ending) {
  // Also asked on each append, so a file found empty then gets its header again.
  if (!ending.Empty) return {};
  std::string header = "\xEF\xBB\xBF";
  header += stationRecordHeader();
  return header;
}

}  // namespace

Expected<ResultsFile> ResultsFile::open(const std::string& path) {
  auto file = AppendFile::open(path);
  if (!file) return fail(std::move(file.error()));
  // A new file gets its header at once, so that it shows what will come.
  if (auto s = file->append(headerFor); !s) return fail(std::move(s.error()));
  return ResultsFile(std::move(*file), path);
}

Status ResultsFile::append(const StationRecord& record) {
  return file_.append([&](const AppendFile::Ending& ending) {
    std::string bytes = headerFor(ending);
    // A file with content has no header in bytes, so the assignment drops nothing.
    if (!ending.LineEnded) {
      // A line cut short (by a crash of the machine, say) stays apart.
      bytes = "\r\n";
    }
    bytes += stationRecordLine(record);
    return bytes;
  });
}
