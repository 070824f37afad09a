#pragma once

// Whether the MCP server counts as registered with an agent tool, for the
// page's MCP button. Only Cursor's and Codex's files are looked at.

#include <filesystem>
#include <optional>

namespace pixlatch::agent {

// True when ~/.cursor/mcp.json holds "pixlatch" with its double quotes, or
// else ~/.codex/config.toml holds mcp_servers.pixlatch: plain substring tests
// without parsing. A missing, unreadable or non-UTF-8 file holds nothing, and
// so does anything but a regular file (a FIFO, a device) and a file over
// 4 MiB; no home directory gives false. Never fails, writes nothing, never
// waits on what stands at either name; reads at most two files of at most
// 4 MiB, so it costs a bounded time on the disk. Any thread.
bool check_mcp_installed();

// The same test under `home` (none: false).
bool check_mcp_installed_in(const std::optional<std::filesystem::path>& home);

}  // namespace pixlatch::agent
