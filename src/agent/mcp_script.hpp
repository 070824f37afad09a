#pragma once

// The local MCP server script that agent tools run with Node.js. Its text is
// compiled into the program from mcp-server.mjs and written out unchanged.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace pixlatch::agent {

inline constexpr std::string_view kMcpScriptFileName = "mcp-server.mjs";

// The script's whole text, as compiled in.
std::string_view bundled_mcp_script();

// Creates the data directory, writes the script into it (always, replacing
// whatever stood at its name: a file, a link or a FIFO), with the bits 0755
// (a failure to set them is ignored) and gives its path. The error text is
// the file system's own. Blocks on the file system; any thread, no lock
// needed.
Result<std::filesystem::path> ensure_bundled_mcp_script();

}  // namespace pixlatch::agent
