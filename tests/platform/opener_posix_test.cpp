/*
 * Runs start_open_tool with a PATH that leads only to a temporary folder, so the tool it finds is
 * the script a test put there, or none. The script records its arguments in a file, which may be
 * read only after the child has ended. PATH belongs to the whole process, so the fixture swaps it
 * around each test.
 */
#include "platform/opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace pixlatch::platform {
namespace {

using namespace std::chrono_literals;

// PATH holds only a folder of ours.
class OpenTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/open-tool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }

  // True once every child of this process has been reaped (by someone else:
  // WNOWAIT leaves them be).
  static bool no_children_left(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      siginfo_t info{};
      // ECHILD means that no child is left, neither running nor ended but unreaped.
      if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::filesystem::path dir_;
  std::string saved_path_;
};

TEST_F(OpenTool, StartsTheToolWithOneArgumentWithoutWaiting) {
  const auto tool = dir_ / std::string(kOpenTool);
  const auto record = dir_ / "arguments";
  // sleep needs its full path because PATH lacks the system folders. printf repeats its format for
  // each argument, so two arguments a and b would give [a][b].
  std::ofstream(tool) << "#!/bin/sh\n/bin/sleep 0.5\nprintf '[%s]' \"$@\" > '" << record.string() << "'\n";
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(start_open_tool("/tmp/a folder; echo $HOME").ok());
  // The script sleeps 500 ms, so returning within 400 ms proves that nobody waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);

  EXPECT_TRUE(no_children_left(5s)) << "the tool was not reaped";
  std::ifstream in(record);
  std::stringstream arguments;
  arguments << in.rdbuf();
  // The space, the semicolon and $HOME arrive unchanged, so no shell has interpreted the path.
  EXPECT_EQ(arguments.str(), "[/tmp/a folder; echo $HOME]");
}

TEST_F(OpenTool, MissingToolGivesTheSystemsText) {
  auto started = start_open_tool("/tmp");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "No such file or directory");
}

}  // namespace
}  // namespace pixlatch::platform
