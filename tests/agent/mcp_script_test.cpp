/*
 * Checks that the bundled MCP script equals the repository's copy and that
 * ensure_bundled_mcp_script puts it under the home directory as a 0755 file. The file tests take a
 * fresh ScopedHome, lay out what stands at the target, make the call, then compare bytes and
 * permission bits through read_bytes and mode_bits. The failure test looks at the error text of
 * the returned Result instead.
 */
#include "agent/mcp_script.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "support/scoped_home.hpp"
#include "support/watchdog.hpp"

namespace pixlatch::agent {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) { return read_whole_file(path).bytes; }

// The mask keeps the permission, set-id and sticky bits and drops the file type, so a plain 0755
// script gives exactly 0755. A failed stat gives 0, which matches none of the modes expected here.
// stat follows links, so this alone cannot tell a link from a regular file.
mode_t mode_bits(const fs::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

TEST(BundledMcpScript, IsTheRepositoryScriptByteForByte) {
  const FileRead source = read_whole_file(PIXLATCH_MCP_SCRIPT_SOURCE);
  ASSERT_EQ(source.status, FileRead::Status::ok);
  EXPECT_EQ(bundled_mcp_script(), source.bytes);
  EXPECT_TRUE(bundled_mcp_script().starts_with(
      "#!/usr/bin/env node\n/*\n * Pixlatch Local MCP Server (reads ~/.pixlatch/inbox)\n"));
}

TEST(EnsureBundledMcpScript, CreatesTheDataDirectoryAndWritesAnExecutableScript) {
  testing::ScopedHome home;
  auto written = ensure_bundled_mcp_script();
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, home.path() / ".pixlatch" / "mcp-server.mjs");
  EXPECT_EQ(read_bytes(*written), bundled_mcp_script());
  EXPECT_EQ(mode_bits(*written), 0755u);
}

TEST(EnsureBundledMcpScript, RewritesAnEditedScriptAndRestoresItsBits) {
  testing::ScopedHome home;
  const fs::path script = home.path() / ".pixlatch" / "mcp-server.mjs";
  home.write(".pixlatch/mcp-server.mjs", std::string(100000, 'x'));  // longer than the script: must be truncated
  ASSERT_EQ(chmod(script.c_str(), 0600), 0);

  auto written = ensure_bundled_mcp_script();
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read_bytes(script), bundled_mcp_script());
  EXPECT_EQ(mode_bits(script), 0755u);
}

// The script's name belongs to the program: a link there is replaced, never
// followed (neither the text nor the 0755 may reach the file it points at),
// and a FIFO there cannot stall start-up.
TEST(EnsureBundledMcpScript, ReplacesALinkOrAFifoInsteadOfWritingThroughIt) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to an outside file");
    testing::ScopedHome home;
    const fs::path script = home.path() / ".pixlatch" / "mcp-server.mjs";
    const fs::path outside = home.path() / "notes.txt";
    home.write("notes.txt", "keep me");
    ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
    fs::create_directories(script.parent_path());
    if (fifo) {
      ASSERT_EQ(mkfifo(script.c_str(), 0644), 0);
    } else {
      fs::create_symlink(outside, script);
    }
    // Starts as a failure, so that ok() below can come only from the finished call. The lambda
    // holds its own copy of the pointer, which keeps the result alive if the call outlasts the
    // deadline and this scope is left.
    auto written = std::make_shared<Result<fs::path>>(fail("not run"));
    ASSERT_TRUE(testing::finishes_within(testing::kHangDeadline, [written] { *written = ensure_bundled_mcp_script(); }));
    ASSERT_TRUE(written->ok()) << written->error();
    // symlink_status looks at the name itself; a status that follows links would call a link to
    // notes.txt regular too.
    EXPECT_EQ(fs::symlink_status(script).type(), fs::file_type::regular);
    EXPECT_EQ(read_bytes(script), bundled_mcp_script());
    EXPECT_EQ(mode_bits(script), 0755u);
    EXPECT_EQ(read_bytes(outside), "keep me");
    EXPECT_EQ(mode_bits(outside), 0600u);
  }
}

TEST(EnsureBundledMcpScript, ReportsTheFileSystemErrorText) {
  testing::ScopedHome home;
  // A plain file where the data directory should be.
  home.write(".pixlatch", "not a directory");
  auto blocked_dir = ensure_bundled_mcp_script();
  ASSERT_FALSE(blocked_dir.ok());
  EXPECT_FALSE(blocked_dir.error().empty());

  // A directory where the script should be.
  fs::remove(home.path() / ".pixlatch");
  fs::create_directories(home.path() / ".pixlatch" / "mcp-server.mjs");
  auto blocked_file = ensure_bundled_mcp_script();
  ASSERT_FALSE(blocked_file.ok());
  EXPECT_EQ(blocked_file.error(), error_text(EISDIR));
}

}  // namespace
}  // namespace pixlatch::agent
