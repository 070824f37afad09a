#pragma once

// What the program puts into each agent tool's configuration file: the server
// key, the entry naming `node` and the script, and the Codex TOML block.
// Pure functions over text; any thread, no I/O.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pixlatch::agent {

// The key of our entry under `mcpServers` (JSON) and the last part of the
// table name `mcp_servers.pixlatch` (TOML).
inline constexpr std::string_view kServerKey = "pixlatch";

// The labels reported for the tools whose entry is in place.
inline constexpr std::string_view kCursorLabel = "Cursor";
inline constexpr std::string_view kClaudeCodeLabel = "Claude Code";
inline constexpr std::string_view kCodexLabel = "Codex";

// The Codex table header; its presence anywhere in config.toml means registered.
inline constexpr std::string_view kCodexTableHeader = "[mcp_servers.pixlatch]";

// The script's path as the entries name it: the path's bytes as UTF-8 text,
// each ill-formed sequence replaced by U+FFFD.
std::string script_path_text(const std::filesystem::path& script_path);

// {"args": [script], "command": "node"}
nlohmann::json cursor_entry(std::string_view script_path_text);

// {"args": [script], "command": "node", "env": {}, "type": "stdio"}
nlohmann::json claude_code_entry(std::string_view script_path_text);

// The four lines appended to config.toml, each ended by a line feed; the
// first is empty so the header starts a line of its own after any text:
// "\n[mcp_servers.pixlatch]\ncommand = \"node\"\nargs = [\"<script>\"]\n".
std::string codex_block(std::string_view script_path_text);

// `text` escaped as the content of a TOML 1.0 basic string: backslash and
// quotation mark behind a backslash, \b \n \f \r for their controls, the other
// controls except tab and U+007F as \u00XX (upper-case hex); everything else,
// tab and non-ASCII included, unchanged.
std::string toml_basic_string_escape(std::string_view text);

}  // namespace pixlatch::agent
