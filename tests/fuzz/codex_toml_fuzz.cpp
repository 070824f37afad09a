// Any config.toml text through the Codex decision: nothing may crash, and
// where a TOML text is to be appended to, the result is TOML whose server
// entry is the one the block declares.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/agent_entries.hpp"
#include "agent/codex_toml.hpp"
#include "agent/toml_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string block = pixlatch::agent::codex_block("/home/ann/.pixlatch/mcp-server.mjs");
  const pixlatch::agent::CodexPlan plan = pixlatch::agent::plan_codex_registration(text, block);
  if (plan != pixlatch::agent::CodexPlan::append_block || !pixlatch::agent::read_toml(text)) return 0;
  const toml::parse_result appended = pixlatch::agent::read_toml(std::string(text) + block);
  if (!appended) std::abort();
  if (appended.table()["mcp_servers"]["pixlatch"]["command"].value<std::string>() != "node") std::abort();
  return 0;
}
