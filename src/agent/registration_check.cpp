#include "agent/registration_check.hpp"

#include <string_view>

#include "common/files.hpp"
#include "common/text.hpp"
#include "config/paths.hpp"

namespace pixlatch::agent {
namespace {

// Every snapshot runs this check under the state lock: a file beyond this
// bound (no tool's MCP file comes near it) counts as not holding the entry,
// so a snapshot costs the same whatever lies in the home directory.
constexpr std::size_t kMaxCheckedFileBytes = std::size_t{4} << 20;

bool file_contains(const std::filesystem::path& path, std::string_view needle) {
  const FileRead read = read_whole_file(path, kMaxCheckedFileBytes);
  return read.status == FileRead::Status::ok && is_valid_utf8(read.bytes) &&
         read.bytes.find(needle) != std::string::npos;
}

}  // namespace

bool check_mcp_installed() { return check_mcp_installed_in(config::find_home_dir()); }

bool check_mcp_installed_in(const std::optional<std::filesystem::path>& home) {
  if (!home) return false;
  // The quotes belong to the search text, so a key such as "pixlatch-dev" does not match. Codex's
  // file is read only when this test fails.
  return file_contains(*home / ".cursor" / "mcp.json", "\"pixlatch\"") ||
         file_contains(*home / ".codex" / "config.toml", "mcp_servers.pixlatch");
}

}  // namespace pixlatch::agent
