#include "discovery/device_info_set_win32.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* testKeyPath = L"Software\\provision-tests\\registry-text";

// A key of the user's own, made empty for the test and deleted after it.
class TestKey {
public:
  TestKey() {
    RegDeleteTreeW(HKEY_CURRENT_USER, testKeyPath);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, testKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS)
      key_ = RegistryKey(key);
  }
  ~TestKey() {
    (void)key_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, testKeyPath);
  }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  bool valid() const { return key_.valid(); }
  HKEY get() const { return key_.get(); }

  bool set(const wchar_t* name, DWORD type, const std::wstring& units) {
    return RegSetValueExW(key_.get(), name, 0, type, reinterpret_cast<const BYTE*>(units.data()),
                          static_cast<DWORD>(units.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
  }

private:
  RegistryKey key_;
};

// A value is read as its units up to the first NUL, which it may lack, with
// its type; one longer than the reader's 1024 units is not read at all.
// (A value of exactly 1024 units without a NUL is not among the cases: Wine
// does not read it.)
TEST(RegistryTextWin32, ReadsTextUpToItsFirstNUL) {
  struct Case {
    const wchar_t* Name;
    DWORD Type;
    std::wstring Units;  // as stored, NULs and all
    std::optional<std::string> Text;
    bool IsString;
  };
  const std::wstring longest(1023, L'x');
  const std::vector<Case> cases = {
      {L"Plain", REG_SZ, std::wstring(L"COM5\0", 5), "COM5", true},
      {L"Unended", REG_SZ, L"COM7", "COM7", true},
      {L"Empty", REG_SZ, std::wstring(L"\0", 1), "", true},
      {L"Wide", REG_SZ, std::wstring(L"Provider \u00fc\0", 11), "Provider \xC3\xBC", true},
      {L"Unexpanded", REG_EXPAND_SZ, std::wstring(L"%SystemRoot%\0", 13), "%SystemRoot%", true},
      {L"List", REG_MULTI_SZ, std::wstring(L"first\0second\0\0", 14), "first", false},
      {L"Binary", REG_BINARY, std::wstring(L"COM8\0", 5), "COM8", false},
      {L"Long", REG_SZ, longest, std::string(1023, 'x'), true},
      {L"TooLong", REG_SZ, longest + L"x" + L'\0', std::nullopt, false},
  };
  TestKey key;
  ASSERT_TRUE(key.valid());
  for (const Case& c : cases) ASSERT_TRUE(key.set(c.Name, c.Type, c.Units));

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.Name)));
    const std::optional<RegistryText> read = registryText(key.get(), c.Name);
    ASSERT_EQ(read.has_value(), c.Text.has_value());
    if (!read) continue;
    EXPECT_EQ(read->Text, *c.Text);
    EXPECT_EQ(read->Type, c.Type);
    EXPECT_EQ(read->isString(), c.IsString);
  }
  EXPECT_FALSE(registryText(key.get(), L"Missing").has_value());
}

}  // namespace
