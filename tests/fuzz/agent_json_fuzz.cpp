// Arbitrary bytes through the agent tools' JSON reader and writer: nothing may
// crash, and what was written reads back and writes again to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/agent_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pixlatch::Result<nlohmann::json> parsed = pixlatch::agent::parse_agent_json(text);
  if (!parsed) return 0;
  const std::string written = pixlatch::agent::write_agent_json(*parsed);
  pixlatch::Result<nlohmann::json> reparsed = pixlatch::agent::parse_agent_json(written);
  if (!reparsed) std::abort();
  if (pixlatch::agent::write_agent_json(*reparsed) != written) std::abort();
  return 0;
}
