#include "records/results_file.h"

#include <cstdio>

#include "base/utf8.h"
#include "lot/csv.h"
#include "output/log.h"

namespace {

constexpr utf8::PlainBytes cellPlain([](unsigned char c) { return c >= 0x20 && c < 0x7F; });
constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

std::string cellText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // U+FFFD itself, where the log and the device message write an escape: a
  // cell has no escapes. It stands for each control byte too.
  utf8::appendCleaned(
      out, text, cellPlain,
      [](std::string& out, std::string_view bytes, char32_t c) {
        // C1 controls (U+0080 to U+009F) are controls too: U+009B is CSI to
        // a terminal. A byte-order mark inside a text is no character a
        // reader expects: in a file that begins with one, it reads as a second.
        if (c < 0xA0 || c == 0xFEFF)
          out += replacement;
        else
          out.append(bytes);
      },
      [](std::string& out, unsigned char) { out += replacement; });
  return out;
}

namespace {

// A spreadsheet may run a cell as a formula when its first character that
// is not blank is one of these, in ASCII or full width (which some input
// methods type and some spreadsheets take alike); a tab or a CR in front
// fools some of them too.
bool beginsFormula(std::string_view text) {
  constexpr std::string_view blanks[] = {" ", "\xC2\xA0", "\xE3\x80\x80"};  // space, no-break, ideographic
  constexpr std::string_view starters[] = {
      "=", "+", "-", "@", "\t", "\r", "\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"};
  for (bool skipped = true; skipped && !text.empty();) {
    skipped = false;
    for (std::string_view blank : blanks) {
      if (text.starts_with(blank)) {
        text.remove_prefix(blank.size());
        skipped = true;
      }
    }
  }
  for (std::string_view starter : starters)
    if (text.starts_with(starter)) return true;
  return false;
}

}  // namespace

void appendCSVField(std::string& line, std::string_view raw, bool outside) {
  std::string text = outside ? cellText(raw) : std::string(raw);
  if (outside && beginsFormula(raw)) text.insert(0, 1, '\'');
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    line += text;
    return;
  }
  line += '"';
  for (char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

AppendFile::LockWait lockWaitUntilStop(std::function<bool()> stopRequested) {
  return [stopRequested = std::move(stopRequested)](std::chrono::milliseconds waited) {
    return waited < (stopRequested && stopRequested() ? resultsLockPatienceAtStop : resultsLockPatience);
  };
}

std::string_view stationRecordHeader() {
  return "started,ended,port,usb_location,usb_serial,result,first_line,seconds,version,unit,lot_row,attempt,"
         "device_id\r\n";
}

std::string stationRecordLine(const StationRecord& r) {
  std::string line;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", r.Seconds);
  const std::string row = r.LotRow ? std::to_string(*r.LotRow) : "";
  const std::string attempt = r.Attempt ? std::to_string(*r.Attempt) : "";
  const struct {
    std::string_view Text;
    bool Outside;  // from the adapter, the device or a scanner
  } fields[] = {{r.Started, false},  {r.Ended, false},       {r.Port, false},
                {r.Location, true},  {r.SerialNumber, true}, {resultText(r.Result), false},
                {r.FirstLine, true}, {seconds, false},       {r.Version, false},
                {r.Unit, true},      {row, false},           {attempt, false},
                {r.DeviceID, true}};
  bool first = true;
  for (const auto& f : fields) {
    if (!first) line += ',';
    first = false;
    appendCSVField(line, f.Text, f.Outside);
  }
  line += "\r\n";
  return line;
}

namespace {

std::string headerFor(const AppendFile::Ending& ending) {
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
  if (auto s = file->append(headerFor, [](std::chrono::milliseconds waited) { return waited < resultsLockPatience; });
      !s)
    return fail(std::move(s.error()));
  // Records under another header would read as what they are not.
  std::string header = "\xEF\xBB\xBF";
  header += stationRecordHeader();
  auto start = file->readStart(header.size());
  if (!start) return fail(std::move(start.error()));
  if (*start != header) return fail(path + " has other columns: give another --results file");
  return ResultsFile(std::move(*file));
}

Status ResultsFile::append(const StationRecord& record, const AppendFile::LockWait& wait) {
  std::shared_ptr<AppendFile> file;
  {
    const std::lock_guard lock(*swap_);
    if (!file_->atPath()) {
      auto fresh = open(path_);
      if (!fresh) return fail(Error("write " + path_, Error("it was moved or removed", std::move(fresh.error()))));
      logWarning().msgf("%s was moved or removed while the station ran: a new one is begun", {path_});
      file_ = std::move(fresh->file_);
    }
    file = file_;
  }
  return file->append(
      [&](const AppendFile::Ending& ending) {
        std::string bytes = headerFor(ending);
        if (!ending.LineEnded) {
          // A line cut short (by a crash of the machine, say) stays apart.
          bytes = "\r\n";
        }
        bytes += stationRecordLine(record);
        return bytes;
      },
      wait);
}

Expected<std::vector<std::string>> ResultsFile::lotUnits(const AppendFile::LockWait& wait) const {
  std::shared_ptr<AppendFile> file;
  {
    const std::lock_guard lock(*swap_);
    file = file_;
  }
  Expected<std::string> text = std::string();
  auto read = file->append(
      [&](const AppendFile::Ending& ending) {
        text = file->readRange(0, ending.Size);
        return std::string();
      },
      wait);
  if (!read) return fail(std::move(read.error()));
  if (!text) return fail(std::move(text.error()));
  // The header is known (open() checked it): unit and lot_row are the 10th
  // and 11th columns.
  constexpr size_t unitColumn = 9, rowColumn = 10;
  std::vector<std::string> units;
  CsvReader reader(*text);
  std::vector<std::string_view> fields;
  for (bool header = true; reader.next(fields).value_or(false); header = false)
    if (!header && fields.size() > rowColumn && !fields[rowColumn].empty() && !fields[unitColumn].empty())
      units.emplace_back(fields[unitColumn]);
  return units;
}
