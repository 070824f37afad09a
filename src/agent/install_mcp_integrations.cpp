/*
 * Chains the script, the home lookup and the tool files, and takes the state lock only for the
 * last step. The order matters: the entries need the script's path, and the snapshot must come
 * after the files are written. A failing step returns its error at once and undoes nothing done
 * before it.
 */
#include "agent/install_mcp_integrations.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_entries.hpp"
#include "agent/agent_registration.hpp"
#include "agent/mcp_script.hpp"
#include "common/text.hpp"
#include "config/paths.hpp"

namespace pixlatch::agent {
namespace {

constexpr std::string_view kRegisteredText = "已写入 MCP 配置: {}";
constexpr std::string_view kScriptReadyText = "MCP 脚本已就绪: {}";

// {"Cursor", "Codex"} gives "Cursor / Codex"; a single label stands without a separator.
std::string join_labels(const std::vector<std::string>& labels) {
  std::string joined;
  for (const std::string& label : labels) {
    if (!joined.empty()) joined += " / ";
    joined += label;
  }
  return joined;
}

}  // namespace

Result<app::UiState> install_mcp_integrations(const app::SharedState& state) {
  Result<std::filesystem::path> script = ensure_bundled_mcp_script();
  if (!script) return fail(script.error());
  const std::string script_text = script_path_text(*script);

  // Unlike the data directory, the tools' files have no fallback to ".".
  const std::optional<std::filesystem::path> home = config::find_home_dir();
  if (!home) return fail(std::string(kNoHomeDirectory));

  const std::vector<std::string> labels = register_agent_tools(*home, script_text);

  // The guard lives until the return, so the new line and the snapshot are made under one hold of
  // the lock.
  auto guard = state->lock();
  if (!guard) return fail(guard.error());
  app::RuntimeState& runtime = **guard;
  runtime.last_event = labels.empty() ? fill_placeholders(kScriptReadyText, {script_text})
                                      : fill_placeholders(kRegisteredText, {join_labels(labels)});
  return app::build_ui_state(runtime);
}

}  // namespace pixlatch::agent
