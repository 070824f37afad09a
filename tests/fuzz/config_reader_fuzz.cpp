// Any config.json text: the strict reader never crashes, and whatever it
// accepts survives a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/app_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const pixlatch::Result<pixlatch::config::AppConfig> parsed = pixlatch::config::parse_config_json(text);
  if (!parsed.ok()) return 0;
  const std::string written = pixlatch::config::serialize_config_json(*parsed);
  const pixlatch::Result<pixlatch::config::AppConfig> reread = pixlatch::config::parse_config_json(written);
  if (!reread.ok() || !(*reread == *parsed)) std::abort();
  if (pixlatch::config::serialize_config_json(*reread) != written) std::abort();
  return 0;
}
