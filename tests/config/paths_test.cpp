/*
 * Checks that the paths are built from HOME, and from the account's entry in the user database
 * when HOME is empty or unset. The environment is shared by the whole process, so the fixture
 * saves HOME before each test and puts it back afterwards.
 */
#include "config/paths.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pixlatch::config {
namespace {

namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = ::getenv("HOME")) saved_home_ = home;
  }
  void TearDown() override {
    // No saved value means HOME was unset at the start, which differs from an empty value and is
    // restored by unsetting it.
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  static fs::path account_home() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? fs::path(entry->pw_dir) : fs::path();
  }

  std::optional<std::string> saved_home_;
};

TEST_F(PathsTest, AllPathsHangOffTheHomeVariable) {
  ::setenv("HOME", "/tmp/somebody", 1);
  EXPECT_EQ(find_home_dir(), fs::path("/tmp/somebody"));
  EXPECT_EQ(glintway_dir(), fs::path("/tmp/somebody/.pixlatch"));
  EXPECT_EQ(config_path(), fs::path("/tmp/somebody/.pixlatch/config.json"));
  EXPECT_EQ(inbox_dir(), fs::path("/tmp/somebody/.pixlatch/inbox"));
}

TEST_F(PathsTest, EmptyOrUnsetHomeFallsBackToTheAccountsHome) {
  // Without an account entry the helper returns an empty path, and the comparisons below would
  // prove nothing.
  ASSERT_FALSE(account_home().empty());
  ::setenv("HOME", "", 1);
  EXPECT_EQ(find_home_dir(), account_home());
  EXPECT_EQ(glintway_dir(), account_home() / ".pixlatch");
  ::unsetenv("HOME");
  EXPECT_EQ(find_home_dir(), account_home());
}

}  // namespace
}  // namespace pixlatch::config
