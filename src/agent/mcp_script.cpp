#include "agent/mcp_script.hpp"

#include <cstddef>
#include <system_error>

#include "common/files.hpp"
#include "config/paths.hpp"

namespace pixlatch::embedded {
// The array has no bound here, so sizeof cannot give its length; the size comes as a symbol of its
// own.
extern const unsigned char mcp_server_script[];
extern const std::size_t mcp_server_script_size;
}  // namespace pixlatch::embedded

namespace pixlatch::agent {

std::string_view bundled_mcp_script() {
  return {reinterpret_cast<const char*>(embedded::mcp_server_script), embedded::mcp_server_script_size};
}

Result<std::filesystem::path> ensure_bundled_mcp_script() {
  namespace fs = std::filesystem;
  const fs::path data_dir = config::glintway_dir();
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(ec.message());

  // Replaced rather than written through, so a link at that name cannot turn
  // the write (and the 0755) onto another file. Agent tools start the script
  // through node, so the bits are a courtesy.
  fs::path script = data_dir / kMcpScriptFileName;
  if (auto written = replace_owned_file(script, bundled_mcp_script(), 0755); !written) return fail(written.error());
  return script;
}

}  // namespace pixlatch::agent
