#pragma once

// Putting the MCP server's entry into the agent tools' configuration files
// under a home directory, keeping everything else the user has in them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pixlatch::agent {

// Registers the script with Cursor (~/.cursor/mcp.json, created with its
// directory when missing), Claude Code (~/.claude.json, only when it exists)
// and Codex (~/.codex/config.toml, created with its directory when missing),
// in that order, each tool's step running to its end whatever happened to the
// ones before. A file that cannot be read, is not UTF-8, is not a JSON object,
// or whose `mcpServers` is not an object is left untouched and its tool
// skipped. Codex counts as registered without a write when its file already
// declares the server (plan_codex_registration), and is skipped when the
// block would make its TOML unreadable. Files are written as their owner set
// them up (rewrite_user_file): atomically where that keeps them as they are,
// in place for a hard link or a directory that cannot be written, and never
// when they have no write bit (that tool is skipped); their permission bits
// and any symbolic link stay.
//
// Returns the labels ("Cursor", "Claude Code", "Codex") of the tools whose
// entry is now in place, in that order. Never fails as a whole; a skipped or
// failed tool just has no label. Blocks on the file system (a few whole-file
// reads and flushed writes); any thread, and the caller must not hold the
// state lock.
std::vector<std::string> register_agent_tools(const std::filesystem::path& home, std::string_view script_path_text);

}  // namespace pixlatch::agent
