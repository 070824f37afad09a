/*
 * Pins down when the MCP server counts as installed: the Cursor file must hold the quoted key or
 * the Codex file the text mcp_servers.pixlatch, found as plain substrings without parsing. A table
 * drives ordinary contents through both check_mcp_installed and check_mcp_installed_in. The other
 * tests put directories, FIFOs, devices or oversized files in the files' places, pass no home
 * directory, and check that looking creates nothing.
 */
#include "agent/registration_check.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scoped_home.hpp"
#include "support/watchdog.hpp"

namespace pixlatch::agent {
namespace {

namespace fs = std::filesystem;

// Content of a file, or nothing for no file at all.
using Content = std::optional<std::string>;

// An empty Content leaves the file out, while "" writes an empty file; the table uses both.
struct Case {
  const char* what;
  Content cursor;       // ~/.cursor/mcp.json
  Content codex;        // ~/.codex/config.toml
  Content claude;       // ~/.claude.json
  bool installed;
};

// The two files have different needles: [mcp_servers."pixlatch"] holds the quoted key, but in the
// Codex file that does not count. A file that is not UTF-8 counts as lacking its key even when the
// bytes are there, and the other file still decides: a broken Cursor file beside a proper Codex
// header gives true.
const Case kCases[] = {
    {"no agent files at all", {}, {}, {}, false},
    {"cursor entry as written", R"({"mcpServers":{"pixlatch":{"args":["/x"],"command":"node"}}})", {}, {}, true},
    {"quoted key anywhere, not valid JSON", "// \"pixlatch\" ,,", {}, {}, true},
    {"quoted key as a string value", R"({"note":"pixlatch"})", {}, {}, true},
    {"key without quotes", "pixlatch", {}, {}, false},
    {"key with a capital letter", R"({"mcpServers":{"Pixlatch":{}}})", {}, {}, false},
    {"codex header", {}, "[mcp_servers.pixlatch]\ncommand = \"node\"\n", {}, true},
    {"codex header inside a comment", {}, "# [mcp_servers.pixlatch]\n", {}, true},
    {"codex dotted key", {}, "mcp_servers.pixlatch.command = \"node\"\n", {}, true},
    {"codex key in quotes", {}, "[mcp_servers.\"pixlatch\"]\ncommand = \"node\"\n", {}, false},
    {"codex other server", {}, "[mcp_servers.other]\n", {}, false},
    {"claude code entry alone", {}, {}, R"({"mcpServers":{"pixlatch":{}}})", false},
    {"cursor not UTF-8 but holding the key, codex without", "\xff\"pixlatch\"", "", {}, false},
    {"cursor not UTF-8, codex holding the key", "\xff\xfe", "[mcp_servers.pixlatch]\n", {}, true},
    {"codex not UTF-8", {}, "\xc0[mcp_servers.pixlatch]\n", {}, false},
    {"cursor without key, codex with", "{}", "[mcp_servers.pixlatch]\n", {}, true},
};

TEST(CheckMcpInstalled, SubstringTestsOnCursorAndCodexFiles) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testing::ScopedHome home;
    if (c.cursor) home.write(".cursor/mcp.json", *c.cursor);
    if (c.codex) home.write(".codex/config.toml", *c.codex);
    if (c.claude) home.write(".claude.json", *c.claude);
    EXPECT_EQ(check_mcp_installed(), c.installed);
    EXPECT_EQ(check_mcp_installed_in(home.path()), c.installed);
  }
}

TEST(CheckMcpInstalled, UnreadableFilesCountAsNotHoldingTheKey) {
  // The directory inside mcp.json is itself named with the quoted key, so a match on entry names
  // instead of file contents would show up here.
  testing::ScopedHome home;
  // Directories in the files' places cannot be read as files.
  fs::create_directories(home.path() / ".cursor" / "mcp.json" / "\"pixlatch\"");
  fs::create_directories(home.path() / ".codex" / "config.toml");
  EXPECT_FALSE(check_mcp_installed());
}

// Runs for every snapshot with the state lock held: what stands at either
// name must neither stall it nor make it read without end.
TEST(CheckMcpInstalled, FifosDevicesAndHugeFilesCountAsNotHoldingTheKeyAndNeverStall) {
  struct Hostile {
    const char* what;
    void (*place)(const fs::path& at);
  };
  const Hostile kHostile[] = {
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
      {"link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"file over 4 MiB holding the key", [](const fs::path& at) {
         std::string text = "\"pixlatch\" [mcp_servers.pixlatch]";
         // 4 * 2^20 + 1 = 4194305 bytes, one past 4 MiB. Both keys stand at the very start, so a
         // reader that searched just the first part would find them; the size alone must decide.
         text.resize((std::size_t{4} << 20) + 1, ' ');
         ASSERT_TRUE(write_whole_file(at, text).ok());
       }},
  };
  for (const Hostile& hostile : kHostile) {
    SCOPED_TRACE(hostile.what);
    testing::ScopedHome home;
    fs::create_directories(home.path() / ".cursor");
    fs::create_directories(home.path() / ".codex");
    hostile.place(home.path() / ".cursor" / "mcp.json");
    hostile.place(home.path() / ".codex" / "config.toml");
    // Starts as true, so the false expected below has to come from the call.
    auto installed = std::make_shared<bool>(true);
    ASSERT_TRUE(testing::finishes_within(testing::kHangDeadline, [installed] { *installed = check_mcp_installed(); }));
    EXPECT_FALSE(*installed);
  }
}

TEST(CheckMcpInstalled, NoHomeDirectoryGivesFalseWithoutLookingAnywhereElse) {
  testing::ScopedHome home;
  home.write(".cursor/mcp.json", "\"pixlatch\"");
  // The data directory's fallback is the current directory; this test must not use it.
  const fs::path old_cwd = fs::current_path();
  // The current directory now holds a matching .cursor/mcp.json, so a fallback to relative paths
  // would return true.
  fs::current_path(home.path());
  EXPECT_FALSE(check_mcp_installed_in(std::nullopt));
  fs::current_path(old_cwd);
}

TEST(CheckMcpInstalled, WritesNothing) {
  testing::ScopedHome home;
  EXPECT_FALSE(check_mcp_installed());
  EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
}  // namespace pixlatch::agent
