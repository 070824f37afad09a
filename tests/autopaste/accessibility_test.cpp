/*
 * Checks the opening of the accessibility settings and the trust query on a machine without a
 * reachable desktop. The fixture swaps PATH for a fresh temporary folder and removes DISPLAY, so
 * that an xdg-open is found only where a test has installed its script. The environment belongs to
 * the whole process, which is why SetUp saves both variables and TearDown puts them back before it
 * deletes the folder.
 */
#include "autopaste/accessibility.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace pixlatch::autopaste {
namespace {

using std::chrono::steady_clock;

// PATH holds only a folder of ours, with or without a fake opener that
// takes a second before it writes down its arguments.
class AccessibilitySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X letters, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/accessibility-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    if (const char* display = std::getenv("DISPLAY")) saved_display_ = display;
    setenv("PATH", dir_.c_str(), 1);
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    if (!saved_display_.empty()) setenv("DISPLAY", saved_display_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }

  void install_slow_opener() {
    const auto tool = dir_ / "xdg-open";
    // The script names sleep and mv by full path because PATH has no system folders here. Writing
    // to a .tmp name and renaming it makes the result appear complete or not at all.
    std::ofstream(tool) << "#!/bin/sh\n/bin/sleep 1\nprintf '[%s]' \"$@\" > '" << (dir_ / "opened").string()
                        << ".tmp'\n/bin/mv '" << (dir_ / "opened").string() << ".tmp' '" << (dir_ / "opened").string()
                        << "'\n";
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  }

  std::filesystem::path dir_;
  std::string saved_path_;
  std::string saved_display_;
};

TEST_F(AccessibilitySettings, ReturnsAtOnceAndOpensThePane) {
  install_slow_opener();
  const auto start = steady_clock::now();
  open_accessibility_settings();
  // Half the script's one-second sleep: a call that waited for the opener would miss this bound.
  EXPECT_LT(steady_clock::now() - start, std::chrono::milliseconds(500));

  const auto opened = dir_ / "opened";
  // Polls for at most 100 × 50 ms = 5 s. On a timeout the text read below is empty and the
  // comparison fails.
  for (int i = 0; i < 100 && !std::filesystem::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(opened);
  std::stringstream arguments;
  arguments << in.rdbuf();
  EXPECT_EQ(arguments.str(), "[" + std::string(kAccessibilityPaneUrl) + "]");
}

TEST_F(AccessibilitySettings, ReturnsWhenTheOpenerIsMissing) {
  const auto start = steady_clock::now();
  open_accessibility_settings();
  EXPECT_LT(steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(AccessibilitySettings, NotTrustedWithoutADisplay) { EXPECT_FALSE(is_accessibility_trusted()); }

}  // namespace
}  // namespace pixlatch::autopaste
