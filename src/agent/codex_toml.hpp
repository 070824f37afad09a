#pragma once

// What registering may do with Codex's config.toml, decided from its text so
// that the file never ends up declaring a table twice, which no TOML reader
// accepts. Pure functions over text; any thread, no I/O.

#include <string_view>

namespace pixlatch::agent {

enum class CodexPlan {
  // The server is declared already: nothing is written, Codex counts as
  // registered.
  registered,
  // The block goes at the end of the text, byte for byte.
  append_block,
  // The text is TOML but would not be with the block after it (the name
  // `mcp_servers` or `mcp_servers.pixlatch` holds something that is not a
  // table to add to): nothing is written, Codex is not registered.
  leave_alone,
};

// In this order: `text` holding the header "[mcp_servers.pixlatch]" anywhere,
// even in a comment, is `registered`; text that is not TOML 1.0 is
// `append_block`, as it always was, and so is TOML that still parses with
// `block` appended (a table only implied by `[mcp_servers.pixlatch.env]`
// gets its header and entry that way); of the other TOML texts, one that
// declares `mcp_servers.pixlatch` as a table in another form (a header with
// quotes or spaces, dotted keys, an inline table) is `registered`, and the
// rest `leave_alone`. Costs at most two parses, one of `text` and one of a
// copy of it with `block`, each linear in its length.
CodexPlan plan_codex_registration(std::string_view text, std::string_view block);

}  // namespace pixlatch::agent
