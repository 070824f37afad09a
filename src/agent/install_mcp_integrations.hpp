#pragma once

// The page command behind the MCP button: writes the MCP server script anew,
// registers it with the agent tools and reports which ones carry it now.

#include <string_view>

#include "app/shared_state.hpp"
#include "app/ui_state.hpp"
#include "common/result.hpp"

namespace pixlatch::agent {

inline constexpr std::string_view kNoHomeDirectory = "Cannot locate home directory";

// Writes the script (its error text is returned, nothing else happens), finds
// the home directory (kNoHomeDirectory when there is none; the script is
// written by then, in "./.pixlatch"), puts the entry into the Cursor, Claude
// Code and Codex files, then, under the state lock, sets the last-event line
// to the tools now registered ("已写入 MCP 配置: Cursor / Codex") or, when none
// is, to the script's path ("MCP 脚本已就绪: <path>"), and returns the snapshot,
// whose `mcpInstalled` already sees the files as written. A poisoned lock
// gives kStateLockPoisoned with the files written and the line unchanged.
// Emits no event.
//
// Main thread (a page command). The file work blocks on the disk without the
// lock; the lock is held only to set the line and build the snapshot.
Result<app::UiState> install_mcp_integrations(const app::SharedState& state);

}  // namespace pixlatch::agent
