// Every input must end in a record or in one error of the kinds the loader
// reports; anything else (a crash, a hang, a leak, an error of another kind)
// is a finding. The generic decoder shares the reader and the definition
// rules, so it runs on the same input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config_file.h"
#include "config/toml_tree.h"

namespace {

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (const auto p : prefixes)
    if (text.starts_with(p)) return true;
  return false;
}

[[noreturn]] void finding(const char* what, const std::string& message) {
  std::fprintf(stderr, "%s: unexpected error text: %s\n", what, message.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);

  auto config = decodeConfig(document);
  if (!config) {
    const std::string message = config.error().message();
    if (!startsWithAny(message, {"toml: ", "strict mode: ", "unhandled part: ", "unhandled kv part: "}))
      finding("decodeConfig", message);
  }

  auto tree = toml::decodeDocument(document);
  if (!tree && !tree.error().message().starts_with("toml: ")) finding("decodeDocument", tree.error().message());
  return 0;
}
