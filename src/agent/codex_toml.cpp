#include "agent/codex_toml.hpp"

#include <string>

#include "agent/agent_entries.hpp"
#include "agent/toml_reader.hpp"

namespace pixlatch::agent {

CodexPlan plan_codex_registration(std::string_view text, std::string_view block) {
  // Any table of that name counts, whatever it holds: the user's own stays.
  if (text.find(kCodexTableHeader) != std::string_view::npos) return CodexPlan::registered;
  const toml::parse_result parsed = read_toml(text);
  if (!parsed) return CodexPlan::append_block;
  std::string appended(text);
  appended += block;
  if (read_toml(appended)) return CodexPlan::append_block;
  // The block's header collides with what the text declares. A table there
  // is the server in another form; anything else is not ours to change.
  return parsed.table()["mcp_servers"][kServerKey].is_table() ? CodexPlan::registered : CodexPlan::leave_alone;
}

}  // namespace pixlatch::agent
