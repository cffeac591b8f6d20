#include "tool/driver.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/string_stream.h"
#include "testing/temp_folder.h"

#include "config/config_file.h"
#include "config/controller_fields.h"
#include "config/device_message.h"
#include "output/log.h"

namespace {

// One run of the driver with its file, streams and device link in the
// test's hands. The fatal exit is replaced, so a fatal entry returns here.
struct DriverFixture : testing::Test {
  void SetUp() override {
    Env.ConfigPath = (Folder / "config.toml").string();
    Env.Out = &Out;
    Env.Link.Sleep = [this](unsigned s) { Slept += s; };
    Env.Link.ListPorts = [this]() -> Expected<std::vector<SerialPortInfo>> {
      ++Listings;
      return fail(Error("Error while enumerating serial ports", Error("no access")));
    };
  }
  void writeConfig(std::string_view text) { std::ofstream(Env.ConfigPath, std::ios::binary) << text; }

  int run() {
    ScopedProcessLogger scope(Log);
    return runProvision(Env);
  }

  TempFolder Folder;
  StringStream Out, Err;
  int ExitStatus = -1, Listings = 0;
  unsigned Slept = 0;
  Logger Log{{&Err, [] { return WallTime{0, 0}; }, 0, [this](int s) { ExitStatus = s; }}};
  DriverEnvironment Env;
};

TEST_F(DriverFixture, MissingFileEndsWithOneFatalEntryAndNothingElse) {
  EXPECT_EQ(run(), 255);
  EXPECT_EQ(ExitStatus, 255);
  EXPECT_EQ(Out.Data, "");
  EXPECT_EQ(Listings, 0);
  EXPECT_EQ(Err.Data.find("{\"time\":\"1970-01-01T00:00:00.000Z\",\"level\":\"fatal\",\"error\":\"open "), 0u);
  EXPECT_NE(Err.Data.find("\",\"message\":\"Failed to load config file\"}\n"), std::string::npos);
  EXPECT_EQ(std::count(Err.Data.begin(), Err.Data.end(), '\n'), 1);
}

TEST_F(DriverFixture, DumpThenMaskedMessageThenTheLink) {
  writeConfig("[wifi]\nssid = \"lab\"\npassword = \"hunter2\"\n");
  EXPECT_EQ(run(), 1) << "a failed listing provisioned nothing";
  EXPECT_EQ(ExitStatus, -1);
  EXPECT_EQ(Out.Data.find("(*Controller)(0x"), 0u);
  EXPECT_NE(Out.Data.find("Password: (string) (len=3) \"***\""), std::string::npos);
  EXPECT_EQ(Listings, 1);
  EXPECT_EQ(
      Err.Data,
      R"({"time":"1970-01-01T00:00:00.000Z","level":"info","message":"JSON config: {\"server_url\":\"\",\"language\":\"en\",\"logo_image\":\"pelmar\",\"wifi\":{\"ssid\":\"lab\",\"password\":\"***\",\"type\":\"wpa2\"},\"authorization\":{\"type\":\"none\"}}"})"
      "\n"
      R"({"time":"1970-01-01T00:00:00.000Z","level":"error","error":"failed to list ports: Error while enumerating serial ports: no access","message":"Failed to send config"})"
      "\n");
}

// A run in which no port took the message provisioned nothing, and says so
// in its last entry and its exit status.
TEST_F(DriverFixture, NoPortTookTheMessage) {
  writeConfig("");
  Env.Link.ListPorts = []() -> Expected<std::vector<SerialPortInfo>> {
    return std::vector<SerialPortInfo>{{"/dev/ttyUSB0", true, "1A86", "7523", "", "USB Serial", ""}};
  };
  Env.Link.OpenPort = [](std::string_view, const LineSettings&) -> Expected<std::unique_ptr<SerialPort>> {
    return fail(serialPortError(SerialPortErrorCode::Busy));
  };
  EXPECT_EQ(run(), 1);
  const std::string tail =
      R"({"time":"1970-01-01T00:00:00.000Z","level":"error","error":"Serial port busy","message":"Failed to open port /dev/ttyUSB0"})"
      "\n"
      R"({"time":"1970-01-01T00:00:00.000Z","level":"error","message":"No port took the device message"})"
      "\n";
  ASSERT_GE(Err.Data.size(), tail.size());
  EXPECT_EQ(Err.Data.substr(Err.Data.size() - tail.size()), tail);
}

// Every field marked secret, set through the file to a value that occurs
// nowhere else, is masked in the dump and in the logged message and reaches
// the device unchanged. The fields come from the marks, so a secret left
// unmarked is the one way to leak: the table of fields is where to look.
TEST_F(DriverFixture, NoSecretIsShownOrLogged) {
  struct Planted {
    std::string Name, Value;
  };
  std::vector<Planted> secrets;
  std::string file;
  const auto walk = [&](auto& self, const RecordType& type, const std::string& path) -> void {
    for (const Field& field : type.Fields) {
      if (field.isRecord()) self(self, *field.Record, path + std::string(field.Key) + ".");
      if (field.Kind != FieldKind::Text || !field.has(Secret)) continue;
      Planted s{path + std::string(field.Key), "s3cr3t-" + std::to_string(secrets.size()) + "-\xC3\xA9"};
      file += s.Name + " = \"" + s.Value + "\"\n";
      secrets.push_back(s);
    }
  };
  walk(walk, controllerType, "");
  ASSERT_EQ(secrets.size(), 5u) << file;
  writeConfig(file);
  EXPECT_EQ(run(), 1);

  const auto config = loadConfigFromFile(Env.ConfigPath);
  ASSERT_TRUE(config) << config.error().message();
  const std::string message = marshalConfigToJSON(*config).value();
  for (const Planted& s : secrets) {
    SCOPED_TRACE(s.Name);
    EXPECT_EQ(Out.Data.find(s.Value), std::string::npos) << "shown in the dump";
    EXPECT_EQ(Err.Data.find(s.Value), std::string::npos) << "logged";
    EXPECT_NE(message.find(s.Value), std::string::npos) << "kept from the device";
  }
  EXPECT_NE(Err.Data.find("JSON config: "), std::string::npos);
}

// A number that cannot be read fails the load with a message that quotes
// it. Given to a secret field, the text is a password typed without quotes:
// the message shows *** in its place and reads as before otherwise.
TEST_F(DriverFixture, MalformedSecretIsNotQuoted) {
  struct Form {
    std::string Written, Quoted;  // as in the file, and as a message quotes it
  };
  const Form forms[] = {
      {"123456789012345678901234", "123456789012345678901234"},
      {"98765+4321", "98765+4321"},
      {"31415e999", "31415e999"},
      {"12e34e56", "12e34e56"},
      {"0xDEADBEEFCAFEBABE1234", "DEADBEEFCAFEBABE1234"},
  };
  std::vector<std::string> secretKeys;
  const auto walk = [&](auto& self, const RecordType& type, const std::string& path) -> void {
    for (const Field& field : type.Fields) {
      if (field.isRecord()) self(self, *field.Record, path + std::string(field.Key) + ".");
      if (field.Kind == FieldKind::Text && field.has(Secret)) secretKeys.push_back(path + std::string(field.Key));
    }
  };
  walk(walk, controllerType, "");
  ASSERT_EQ(secretKeys.size(), 5u);

  const auto errorFor = [&](const std::string& key, const Form& form) {
    Out.Data.clear();
    Err.Data.clear();
    writeConfig(key + " = " + form.Written + "\n");
    EXPECT_EQ(run(), 255);
    EXPECT_EQ(Out.Data, "");
    const size_t start = Err.Data.find("\"error\":\"");
    const size_t end = Err.Data.find("\",\"message\"");
    return start == std::string::npos || end == std::string::npos ? Err.Data : Err.Data.substr(start, end - start);
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.Written);
    std::string plain = errorFor("wifi.ssid", form);
    const size_t at = plain.find("\\\"" + form.Quoted + "\\\"");
    ASSERT_NE(at, std::string::npos) << "a field that is no secret keeps the text: " << plain;
    plain.replace(at + 2, form.Quoted.size(), "***");
    for (const std::string& key : secretKeys) {
      SCOPED_TRACE(key);
      EXPECT_EQ(errorFor(key, form), plain);
      EXPECT_EQ(Err.Data.find(form.Quoted), std::string::npos) << Err.Data;
    }
  }
}

TEST_F(DriverFixture, FaultyFileIsNotDumped) {
  writeConfig("[wifi]\nssid = 0123\n");
  EXPECT_EQ(run(), 255);
  EXPECT_EQ(Out.Data, "");
  EXPECT_NE(Err.Data.find(R"("error":"toml: expected newline but got U+0031 \u00271\u0027")"), std::string::npos);
}

// Before the fatal entry: the warnings for enumeration values that took the
// default, then where in the file loading stopped. That entry names a place,
// never a value: not the secret beside the fault.
TEST_F(DriverFixture, WarningsThenWhereLoadingStoppedThenTheFatalEntry) {
  writeConfig("language = \"ES\"\n[wifi]\npassword = \"hunter2\" type = 'wpa2'\n");
  EXPECT_EQ(run(), 255);
  EXPECT_EQ(Out.Data, "");
  // As the log writes it: a Windows path's backslashes are escaped.
  std::string path;
  appendLogEscaped(path, Env.ConfigPath);
  EXPECT_EQ(
      Err.Data,
      R"({"time":"1970-01-01T00:00:00.000Z","level":"warn","message":")" + path +
          R"(, line 1: language \"ES\" is not one of en, es, ca: using en"})"
          "\n"
          R"({"time":"1970-01-01T00:00:00.000Z","level":"error","message":")" +
          path +
          R"(, line 3, column 22: loading stopped here"})"
          "\n"
          R"({"time":"1970-01-01T00:00:00.000Z","level":"fatal","error":"toml: expected newline but got U+0074 \u0027t\u0027","message":"Failed to load config file"})"
          "\n");
  EXPECT_EQ(Err.Data.find("hunter2"), std::string::npos);
}

// A file that loads gives its warnings before the device message.
TEST_F(DriverFixture, WarningsComeBeforeTheDeviceMessage) {
  writeConfig("[wifi]\ntype = 'WPA2'\n");
  EXPECT_EQ(run(), 1);
  std::string path;
  appendLogEscaped(path, Env.ConfigPath);
  EXPECT_EQ(Err.Data.find(R"({"time":"1970-01-01T00:00:00.000Z","level":"warn","message":")" + path +
                          R"(, line 2: wifi.type \"WPA2\" is not one of wpa2, wpa2_eap: using wpa2"})"
                          "\n"
                          R"({"time":"1970-01-01T00:00:00.000Z","level":"info","message":"JSON config: )"),
            0u);
}

// A file the loader could not read (a folder fails to open on Windows and
// to read elsewhere) has no place to name.
TEST_F(DriverFixture, FileFaultsHaveNoPlace) {
  std::filesystem::create_directory(Env.ConfigPath);
  EXPECT_EQ(run(), 255);
  EXPECT_EQ(std::count(Err.Data.begin(), Err.Data.end(), '\n'), 1);
  EXPECT_NE(Err.Data.find(R"("level":"fatal","error":")"), std::string::npos);
}

TEST_F(DriverFixture, FileBeyondTheLimitIsNotRead) {
  writeConfig(std::string(maxConfigFileSize, '#') + "\n");
  EXPECT_EQ(run(), 255);
  EXPECT_EQ(Out.Data, "");
  EXPECT_NE(Err.Data.find(R"("error":"read )"), std::string::npos);
  EXPECT_NE(
      Err.Data.find(R"(config.toml: file is larger than the limit of 1 MiB","message":"Failed to load config file"})"),
      std::string::npos);
}

// A failed allocation, wherever it happens, ends the run with a fatal entry
// like every other fatal failure.
TEST_F(DriverFixture, FailedAllocationIsFatal) {
  writeConfig("");
  Env.Link.ListPorts = []() -> Expected<std::vector<SerialPortInfo>> { throw std::bad_alloc(); };
  EXPECT_EQ(run(), 255);
  EXPECT_EQ(ExitStatus, 255);
  const auto last = Err.Data.rfind("{\"time\"");
  EXPECT_EQ(Err.Data.substr(last), R"({"time":"1970-01-01T00:00:00.000Z","level":"fatal","message":"Out of memory"})"
                                   "\n");
}

}  // namespace
