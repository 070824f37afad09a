#include "agent/agent_registration.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/agent_entries.hpp"
#include "agent/agent_json.hpp"
#include "agent/codex_toml.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace pixlatch::agent {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// What a tool's JSON step does with a file that is missing, empty or only
// white space: Cursor's starts from an empty object, Claude Code's (never
// created by us) makes the step skip the tool.
enum class WhenMissing { start_empty, skip_tool };

bool is_json_white_space_only(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// The document to put the entry into, or nothing when the tool is skipped and
// its file left as it is.
std::optional<Json> starting_document(const fs::path& path, WhenMissing when_missing) {
  const FileRead read = read_whole_file(path);
  if (read.status == FileRead::Status::missing) {
    if (when_missing == WhenMissing::skip_tool) return std::nullopt;
    return Json::object();
  }
  if (read.status != FileRead::Status::ok || !is_valid_utf8(read.bytes)) return std::nullopt;
  if (when_missing == WhenMissing::start_empty && is_json_white_space_only(read.bytes)) return Json::object();
  Result<Json> parsed = parse_agent_json(read.bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

// Sets mcpServers.pixlatch to `entry` and writes the document back; false
// (and the file untouched) when mcpServers is there but not an object or the
// write fails.
bool put_entry(const fs::path& path, Json document, Json entry) {
  auto servers = document.find("mcpServers");
  if (servers == document.end()) {
    servers = document.emplace("mcpServers", Json::object()).first;
  } else if (!servers->is_object()) {
    return false;
  }
  (*servers)[std::string(kServerKey)] = std::move(entry);
  return rewrite_user_file(path, write_agent_json(document)).ok();
}

bool register_json_tool(const fs::path& path, WhenMissing when_missing, Json entry) {
  std::optional<Json> document = starting_document(path, when_missing);
  return document && put_entry(path, std::move(*document), std::move(entry));
}

bool create_tool_directory(const fs::path& directory) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  return !ec;
}

bool register_cursor(const fs::path& home, std::string_view script) {
  return create_tool_directory(home / ".cursor") &&
         register_json_tool(home / ".cursor" / "mcp.json", WhenMissing::start_empty, cursor_entry(script));
}

bool register_claude_code(const fs::path& home, std::string_view script) {
  return register_json_tool(home / ".claude.json", WhenMissing::skip_tool, claude_code_entry(script));
}

bool register_codex(const fs::path& home, std::string_view script) {
  if (!create_tool_directory(home / ".codex")) return false;
  const fs::path path = home / ".codex" / "config.toml";
  const FileRead read = read_whole_file(path);
  if (read.status != FileRead::Status::ok && read.status != FileRead::Status::missing) return false;
  if (read.status == FileRead::Status::ok && !is_valid_utf8(read.bytes)) return false;
  const std::string block = codex_block(script);
  switch (plan_codex_registration(read.bytes, block)) {
    case CodexPlan::registered: return true;
    case CodexPlan::leave_alone: return false;
    case CodexPlan::append_block: return rewrite_user_file(path, read.bytes + block).ok();
  }
  return false;
}

}  // namespace

std::vector<std::string> register_agent_tools(const fs::path& home, std::string_view script_path_text) {
  std::vector<std::string> labels;
  if (register_cursor(home, script_path_text)) labels.emplace_back(kCursorLabel);
  if (register_claude_code(home, script_path_text)) labels.emplace_back(kClaudeCodeLabel);
  if (register_codex(home, script_path_text)) labels.emplace_back(kCodexLabel);
  return labels;
}

}  // namespace pixlatch::agent
