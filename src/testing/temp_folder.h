#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// A fresh folder for one test, removed with everything in it when the test
// is done. Its name is random and the folder is made only if no other has
// that name, so tests that run side by side, in one process or several,
// never share one.
class TempFolder {
public:
  explicit TempFolder(std::string_view prefix = "provision-test-") {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      Path = base / (std::string(prefix) + std::to_string(random()) + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(Path, ec)) return;
      // Taken by another test: draw again. Any other failure would repeat.
      if (ec) throw std::filesystem::filesystem_error("cannot make a test folder", Path, ec);
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path operator/(const std::filesystem::path& name) const { return Path / name; }
  std::string string() const { return Path.string(); }

  std::filesystem::path Path;
};
