#include "records/results_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "testing/temp_folder.h"

namespace {

// As a station waits for the file's lock.
bool patiently(std::chrono::milliseconds waited) { return waited < resultsLockPatience; }

StationRecord sample() {
  StationRecord r;
  r.Started = "2026-12-15T10:00:00.000+01:00";
  r.Ended = "2026-12-15T10:00:01.250+01:00";
  r.Port = "/dev/ttyUSB0";
  r.Location = "1-1.2";
  r.Result = DeviceResult::Ok;
  r.FirstLine = "OK";
  r.Seconds = 1.25;
  r.Version = "1.0.0";
  return r;
}

TEST(StationRecord, FieldsAsASpreadsheetReadsThem) {
  const struct {
    const char* Name;
    std::string FirstLine;
    std::string Field;  // as written in the line
  } cases[] = {
      {"plain", "OK", "OK"},
      {"a comma is quoted", "OK, ready", "\"OK, ready\""},
      {"quotes are doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a formula is made inert", "=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"so are + - @", "+1", "'+1"},
      {"a minus", "-2", "'-2"},
      {"an at", "@SUM(A1)", "'@SUM(A1)"},
      {"control bytes", std::string("a\x1b[2Jb\x07", 7), "a\xEF\xBF\xBD[2Jb\xEF\xBF\xBD"},
      {"bytes that are no UTF-8", std::string("\xff\xfe") + "ok", "\xEF\xBF\xBD\xEF\xBF\xBDok"},
      {"C1 controls",
       "a\xC2\x9B"
       "2Jb\xC2\x80\xC2\x9F",
       "a\xEF\xBF\xBD"
       "2Jb\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"the first character past them passes", "\xC2\xA0x", "\xC2\xA0x"},
      {"UTF-8 passes", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"a formula after blanks", " =1+1", "' =1+1"},
      {"after an ideographic space", "\xE3\x80\x80=1+1", "'\xE3\x80\x80=1+1"},
      {"a full-width equals sign",
       "\xEF\xBC\x9D"
       "1+1",
       "'\xEF\xBC\x9D"
       "1+1"},
      {"a full-width plus",
       "\xEF\xBC\x8B"
       "1+1",
       "'\xEF\xBC\x8B"
       "1+1"},
      {"a full-width minus",
       "\xEF\xBC\x8D"
       "1",
       "'\xEF\xBC\x8D"
       "1"},
      {"a full-width at",
       "\xEF\xBC\xA0"
       "SUM(A1)",
       "'\xEF\xBC\xA0"
       "SUM(A1)"},
      {"blanks alone", "  ", "  "},
      {"a byte-order mark is no second one", "\xEF\xBB\xBF=1+1", "\xEF\xBF\xBD=1+1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StationRecord r = sample();
    r.FirstLine = c.FirstLine;
    EXPECT_EQ(stationRecordLine(r),
              "2026-12-15T10:00:00.000+01:00,2026-12-15T10:00:01.250+01:00,/dev/ttyUSB0,"
              "1-1.2,,ok," +
                  c.Field + ",1.250,1.0.0,,,,\r\n");
  }
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A new file gets its header first; a file that a crash left with half a
// line gets the next record on a line of its own.
TEST(ResultsFile, HeaderThenWholeRecords) {
  const TempFolder dir;
  const std::string path = (dir / "results.csv").string();
  const std::string header = "\xEF\xBB\xBF" + std::string(stationRecordHeader());
  {
    auto file = ResultsFile::open(path);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(contents(path), header);
    ASSERT_TRUE(file->append(sample(), patiently));
  }
  auto again = ResultsFile::open(path);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->append(sample(), patiently));
  EXPECT_EQ(contents(path), header + stationRecordLine(sample()) + stationRecordLine(sample()));

  std::ofstream(path, std::ios::binary | std::ios::app) << "2026-12-15T10:00";
  ASSERT_TRUE(again->append(sample(), patiently));
  EXPECT_EQ(contents(path), header + stationRecordLine(sample()) + stationRecordLine(sample()) +
                                "2026-12-15T10:00\r\n" + stationRecordLine(sample()));

  auto folder = ResultsFile::open(dir.string());
  ASSERT_FALSE(folder);
}

// A unit's record says which unit, which row of the lot and which attempt;
// the label and the device's identity come from outside and are made inert.
TEST(StationRecord, TheUnitsColumnsComeLast) {
  StationRecord r = sample();
  r.Unit = "=K-0042";
  r.LotRow = 44;
  r.Attempt = 2;
  r.DeviceID = "AA:BB:CC:00:11:22";
  EXPECT_EQ(stationRecordLine(r),
            "2026-12-15T10:00:00.000+01:00,2026-12-15T10:00:01.250+01:00,/dev/ttyUSB0,1-1.2,,ok,OK,1.250,1.0.0,"
            "'=K-0042,44,2,AA:BB:CC:00:11:22\r\n");
}

// A file with other columns (an older header, or another file) gets no
// record: its readers would take each field for another.
TEST(ResultsFile, AnotherHeaderIsRefused) {
  const TempFolder dir;
  const std::string path = (dir / "old.csv").string();
  const std::string old =
      "\xEF\xBB\xBFstarted,ended,port,usb_location,usb_serial,result,first_line,seconds,version\r\nrecord\r\n";
  std::ofstream(path, std::ios::binary) << old;
  auto file = ResultsFile::open(path);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), path + " has other columns: give another --results file");
  EXPECT_EQ(contents(path), old);
}

// Two stations that share one file: each record stays whole and on a line
// of its own, and the header is written once.
TEST(ResultsFile, TwoWritersNeverMixTheirRecords) {
  const TempFolder dir;
  const std::string path = (dir / "shared.csv").string();
  constexpr int perWriter = 200;
  auto writer = [&](char mark) {
    auto file = ResultsFile::open(path);
    ASSERT_TRUE(file) << file.error().message();
    StationRecord r = sample();
    for (int i = 0; i < perWriter; ++i) {
      // Long enough that a record written in pieces would show it.
      r.FirstLine = std::string(3000, mark) + std::to_string(i);
      ASSERT_TRUE(file->append(r, patiently));
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();

  std::istringstream lines(contents(path));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line + "\n", "\xEF\xBB\xBF" + std::string(stationRecordHeader()));
  int next[2] = {0, 0};
  while (std::getline(lines, line)) {
    StationRecord r = sample();
    const int writer = line.find("aaaa") != std::string::npos ? 0 : 1;
    r.FirstLine = std::string(3000, "ab"[writer]) + std::to_string(next[writer]++);
    ASSERT_EQ(line + "\n", stationRecordLine(r));
  }
  EXPECT_EQ(next[0], perWriter);
  EXPECT_EQ(next[1], perWriter);
}

}  // namespace
