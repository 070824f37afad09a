/*
 * Runs install_mcp_integrations against a scoped home directory and compares its three results:
 * the returned snapshot, last_event in the shared state and the files on disk. The tests pin the
 * order of the work. The script is written first and its failure ends the call, the tools' files
 * follow, and the state lock is taken after that, so a lock error leaves finished files behind.
 * The case without a home directory runs in a forked child, because dropping the user id and HOME
 * would spoil the process for later tests.
 */
#include "agent/install_mcp_integrations.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "agent/mcp_script.hpp"
#include "app/runtime_state.hpp"
#include "common/files.hpp"
#include "support/sample_config.hpp"
#include "support/scoped_home.hpp"

namespace pixlatch::agent {
namespace {

namespace fs = std::filesystem;

class InstallMcpIntegrations : public ::testing::Test {
 protected:
  // The Accessibility answer is a quick false without a display.
  void SetUp() override { unsetenv("DISPLAY"); }

  // The argument must be relative: joining an absolute path would replace the home path and leave
  // the scoped directory.
  fs::path at(const fs::path& relative) const { return home_.path() / relative; }
  fs::path script() const { return at(".pixlatch/mcp-server.mjs"); }

  // Copies the text while the guard is still held. If the lock is poisoned, the expectation fails
  // and an empty string comes back, so the calling test goes on to its own comparison.
  std::string last_event() {
    auto guard = state_->lock();
    EXPECT_TRUE(guard.ok());
    return guard ? (*guard)->last_event : std::string();
  }

  // Declared before state_, so the scoped home exists before the initial state is made and
  // outlives it.
  testing::ScopedHome home_;
  app::SharedState state_ = app::make_shared_state(app::make_initial_state(testing::sample_config("http://127.0.0.1:9")));
};

TEST_F(InstallMcpIntegrations, NamesTheToolsNowRegisteredInOrder) {
  struct Case {
    const char* what;
    bool claude_file;
    std::string line;
  };
  // The presence of .claude.json alone decides whether Claude Code is named; Cursor and Codex are
  // set up in both rounds without any file of theirs existing beforehand.
  for (const Case& setup : {Case{"no Claude Code file", false, "已写入 MCP 配置: Cursor / Codex"},
                            Case{"with a Claude Code file", true, "已写入 MCP 配置: Cursor / Claude Code / Codex"}}) {
    SCOPED_TRACE(setup.what);
    std::error_code ignored;
    // Both rounds share one home, so without this the second would find the first one's files and
    // no longer test a fresh install. An entry that does not exist is no error for remove_all.
    for (const char* entry : {".cursor", ".codex", ".claude.json", ".pixlatch"}) fs::remove_all(at(entry), ignored);
    if (setup.claude_file) home_.write(".claude.json", "{\"theme\": \"dark\"}");

    Result<app::UiState> ui = install_mcp_integrations(state_);
    ASSERT_TRUE(ui.ok()) << ui.error();

    EXPECT_EQ(ui->last_event, setup.line);
    EXPECT_EQ(last_event(), setup.line);
    EXPECT_TRUE(ui->mcp_installed) << "the snapshot was built before the files were written";
    EXPECT_EQ(read_whole_file(script()).bytes, bundled_mcp_script());
    EXPECT_TRUE(fs::exists(at(".cursor/mcp.json")));
    EXPECT_TRUE(fs::exists(at(".codex/config.toml")));

    // A second run finds everything in place and says the same.
    const std::string codex_file = read_whole_file(at(".codex/config.toml")).bytes;
    Result<app::UiState> again = install_mcp_integrations(state_);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->last_event, setup.line);
    // Equal bytes show that the rerun neither appended a second section to the TOML file nor
    // reformatted it.
    EXPECT_EQ(read_whole_file(at(".codex/config.toml")).bytes, codex_file);
  }
}

TEST_F(InstallMcpIntegrations, WithEveryToolSkippedNamesTheScript) {
  // Plain files where the tools' directories belong; no Claude Code file.
  home_.write(".cursor", "");
  // No directory can be made and no file opened beneath a plain file, so both tools drop out while
  // the call as a whole still succeeds.
  home_.write(".codex", "");

  Result<app::UiState> ui = install_mcp_integrations(state_);
  ASSERT_TRUE(ui.ok()) << ui.error();

  // With no tool name to list, the event line carries the full path of the script instead.
  const std::string line = "MCP 脚本已就绪: " + script().string();
  EXPECT_EQ(ui->last_event, line);
  EXPECT_EQ(last_event(), line);
  EXPECT_FALSE(ui->mcp_installed);
  EXPECT_TRUE(fs::exists(script()));
}

TEST_F(InstallMcpIntegrations, AScriptThatCannotBeWrittenStopsEverything) {
  // Creates a directory under the script's own name, parents included, so that opening it for
  // writing fails with EISDIR.
  fs::create_directories(script());  // a directory cannot be opened for writing

  Result<app::UiState> ui = install_mcp_integrations(state_);
  ASSERT_FALSE(ui.ok());
  EXPECT_EQ(ui.error(), error_text(EISDIR));

  // Neither tool directory may appear, since the script comes before them, and the event line
  // keeps its initial text.
  EXPECT_FALSE(fs::exists(at(".cursor")));
  EXPECT_FALSE(fs::exists(at(".codex")));
  EXPECT_EQ(last_event(), app::kInitialLastEvent);
}

TEST_F(InstallMcpIntegrations, APoisonedLockLeavesTheFilesWritten) {
  try {
    // The exception destroys this guard during unwinding, and that is what marks the lock as
    // poisoned.
    auto guard = state_->lock();
    throw std::runtime_error("unwound while holding the lock");
  } catch (const std::runtime_error&) {
  }

  Result<app::UiState> ui = install_mcp_integrations(state_);
  ASSERT_FALSE(ui.ok());
  EXPECT_EQ(ui.error(), "State lock poisoned");
  // The error is not rolled back: all three files stay although the caller is told that the call
  // failed.
  EXPECT_TRUE(fs::exists(script()));
  EXPECT_TRUE(fs::exists(at(".cursor/mcp.json")));
  EXPECT_TRUE(fs::exists(at(".codex/config.toml")));
}

// A user id that no account has.
std::optional<uid_t> uid_without_account() {
  // Tries 61000 up to and including 61999 and gives the first id without an account.
  for (uid_t uid = 61000; uid < 62000; ++uid) {
    if (getpwuid(uid) == nullptr) return uid;
  }
  return std::nullopt;
}

// Without HOME and without an account entry there is no home directory: the
// script still lands in the data directory of the working directory, and no
// tool's file is looked for anywhere.
TEST_F(InstallMcpIntegrations, WithoutAHomeDirectoryOnlyTheScriptIsWritten) {
  // An ordinary user may not switch to an arbitrary user id, so setuid in the child would fail.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take on a user id without an account";
  const std::optional<uid_t> uid = uid_without_account();
  ASSERT_TRUE(uid.has_value());
  const fs::path work = at("work");
  fs::create_directories(work);
  // The child writes here under another user id. The mode given at creation is cut down by the
  // umask, so it is set explicitly.
  ASSERT_EQ(chmod(work.c_str(), 0777), 0);

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only plain writes and _exit here: the parent's test machinery stays out.
    close(report[0]);
    unsetenv("HOME");
    // The directory is entered while still root, because the new user may not be able to reach it
    // by its full path. Status 2 tells a failed preparation from a finished run.
    if (chdir(work.c_str()) != 0 || setuid(*uid) != 0) _exit(2);
    Result<app::UiState> ui = install_mcp_integrations(state_);
    auto guard = state_->lock();
    // Packs both observations into one message: the result on the first line and last_event on the
    // second.
    const std::string answer = (ui.ok() ? std::string("ok") : ui.error()) + "\n" + (guard ? (*guard)->last_event : "");
    (void)!write(report[1], answer.data(), answer.size());
    _exit(0);
  }
  // While the parent keeps its own write end open, the read loop below would never see the end of
  // the pipe.
  close(report[1]);
  std::string answer;
  char buffer[256];
  // Collects pieces of up to 256 bytes until read gives 0 or an error. Draining before waitpid
  // means the child cannot block on a full pipe while the parent waits for it.
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The call reports an error and leaves the event untouched, yet the script has been written.
  EXPECT_EQ(answer, "Cannot locate home directory\n" + std::string(app::kInitialLastEvent));
  EXPECT_EQ(read_whole_file(work / ".pixlatch" / "mcp-server.mjs").bytes, bundled_mcp_script());
  EXPECT_FALSE(fs::exists(work / ".cursor"));
  EXPECT_FALSE(fs::exists(work / ".codex"));
  EXPECT_FALSE(fs::exists(at(".cursor")));
  EXPECT_FALSE(fs::exists(at(".codex")));
}

}  // namespace
}  // namespace pixlatch::agent
