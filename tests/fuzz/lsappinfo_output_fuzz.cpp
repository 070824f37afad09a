// The reader of lsappinfo's "info" output on arbitrary bytes: whatever comes
// in, both values are valid UTF-8, hold no line break and do not start or
// end with a double quote.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "autopaste/macos/frontmost_app.hpp"
#include "common/text.hpp"

namespace {

void check(const std::string& value) {
  if (!pixlatch::is_valid_utf8(value)) __builtin_trap();
  if (value.find('\n') != std::string::npos) __builtin_trap();
  if (!value.empty() && (value.front() == '"' || value.back() == '"')) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto app =
      pixlatch::autopaste::macos::parse_front_app_info(std::string_view(reinterpret_cast<const char*>(data), size));
  check(app.bundle_id);
  check(app.display_name);
  return 0;
}
