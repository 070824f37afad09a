/*
 * Checks how the frontmost application is found: the tool runs once to name the front application
 * and again to describe it, and the second output is parsed into a bundle identifier and a display
 * name. The parser is tested alone on fixed texts. The fixture then replaces the tool with a
 * script whose log shows how often it ran and with which arguments. A blank first answer or a tool
 * that cannot run gives empty texts, not an error.
 */
#include "autopaste/macos/frontmost_app.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pixlatch::autopaste::macos {
namespace {

struct ParseCase {
  const char* name;
  std::string output;
  FrontmostApp app;
};

// Names the row in failure reports instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseFrontAppInfo : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseFrontAppInfo, ReadsTheTwoPrefixedLines) {
  const FrontmostApp app = parse_front_app_info(GetParam().output);
  EXPECT_EQ(app.bundle_id, GetParam().app.bundle_id);
  EXPECT_EQ(app.display_name, GetParam().app.display_name);
}

// A prefix counts only at the very start of a line and with no blank before the equals sign. From
// the value, blanks at the ends go first, then quotes at both ends, however many there are. That
// is why Say "hi" inside quotes loses its own last quote and becomes Say "hi. A lone byte E9 is
// not valid UTF-8 and turns into U+FFFD, the bytes EF BF BD. With repeated lines the last one
// wins, even if it is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFrontAppInfo,
    ::testing::Values(
        ParseCase{"Quoted", "\"CFBundleIdentifier\"=\"com.apple.Safari\"\n\"LSDisplayName\"=\"Safari\"\n",
                  {"com.apple.Safari", "Safari"}},
        ParseCase{"CrLf", "\"CFBundleIdentifier\"=\"com.apple.Safari\"\r\n\"LSDisplayName\"=\"Safari\"\r\n",
                  {"com.apple.Safari", "Safari"}},
        ParseCase{"LastLineWithoutFeed", "\"LSDisplayName\"=\"Notes\"", {"", "Notes"}},
        ParseCase{"IndentedLineIgnored", "\"CFBundleIdentifier\"=\"a.b\"\n  \"LSDisplayName\"=\"Hidden\"\n",
                  {"a.b", ""}},
        ParseCase{"OuterBlanksAndQuotesGoInnerStay", "\"LSDisplayName\"=  \"\"My  Big App\"\"  \n", {"", "My  Big App"}},
        ParseCase{"InnerQuotesStay", "\"LSDisplayName\"=\"Say \"hi\"\"\n", {"", "Say \"hi"}},
        ParseCase{"LaterLineWins",
                  "\"CFBundleIdentifier\"=\"first.one\"\n\"CFBundleIdentifier\"=\"second.one\"\n",
                  {"second.one", ""}},
        ParseCase{"LaterEmptyValueWins", "\"LSDisplayName\"=\"Old\"\n\"LSDisplayName\"=\n", {"", ""}},
        ParseCase{"InvalidUtf8", "\"LSDisplayName\"=\"Caf\xE9\"\n", {"", "Caf\xEF\xBF\xBD"}},
        ParseCase{"NeitherPrefix", "bundleid=\"a.b\"\nname=\"A\"\n\"CFBundleIdentifier\" = \"a.b\"\n", {"", ""}},
        ParseCase{"Empty", "", {"", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stand-in for lsappinfo: logs its arguments, prints the fixture of the
// run (and noise on standard error), and ends with a failure status.
class FakeLsappinfo : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/frontmost-app-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    tool_ = dir_ / "lsappinfo";
    // A run adds one line to the log with its arguments in brackets, so an argument that was split
    // would show as two pairs. The word front selects run1, anything else run2. Since the tests
    // still expect the printed values despite exit status 3 and the noise, the caller must go by
    // standard output alone. The temporary stream closes at the end of the statement; Linux will
    // not execute a file that is still open for writing.
    std::ofstream(tool_) << "#!/bin/sh\n"
                         << "d='" << dir_.string() << "'\n"
                         << "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$d/log\"\n"
                         << "echo >> \"$d/log\"\n"
                         << "echo 'lsappinfo: noise' >&2\n"
                         << "if [ \"$1\" = front ]; then cat \"$d/run1\"; else cat \"$d/run2\"; fi\n"
                         << "exit 3\n";
    ASSERT_EQ(chmod(tool_.c_str(), 0755), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void set_outputs(const std::string& run1, const std::string& run2) {
    std::ofstream(dir_ / "run1", std::ios::binary) << run1;
    std::ofstream(dir_ / "run2", std::ios::binary) << run2;
  }
  // If the tool never ran there is no log file; the stream then fails to open and the result is an
  // empty text.
  std::string log() const {
    std::ifstream in(dir_ / "log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::filesystem::path tool_;
};

TEST_F(FakeLsappinfo, AsksForTheTrimmedFrontSpecifierAsOneArgument) {
  // Blanks, tab and line end around the specifier are removed but its quotes stay, as the logged
  // last argument shows.
  set_outputs(" \t\"ASN:0x0-0x1d01d:\" \r\n", "\"CFBundleIdentifier\"=\"com.apple.Terminal\"\r\n\"LSDisplayName\"=\"Terminal\"\r\n");
  EXPECT_EQ(frontmost_app(tool_.string()), (FrontmostApp{"com.apple.Terminal", "Terminal"}));
  EXPECT_EQ(log(), "[front]\n[info][-only][bundleid,name][\"ASN:0x0-0x1d01d:\"]\n");
}

// Only blanks are left of the first answer, so there is nothing to ask about. A second run would
// show up in the log and bring back never.read.
TEST_F(FakeLsappinfo, BlankFrontRunSkipsTheSecondRun) {
  set_outputs(" \n\t \r\n", "\"CFBundleIdentifier\"=\"never.read\"\n");
  EXPECT_EQ(frontmost_app(tool_.string()), FrontmostApp{});
  EXPECT_EQ(log(), "[front]\n");
}

// Covers two ways to fail at the start: a path that does not exist, and a file whose mode 0644 has
// no execute bit. The empty log confirms that the script did not run in either case.
TEST_F(FakeLsappinfo, ToolThatCannotRunGivesEmptyTexts) {
  set_outputs("front\n", "\"CFBundleIdentifier\"=\"never.read\"\n");
  EXPECT_EQ(frontmost_app((dir_ / "missing").string()), FrontmostApp{});
  ASSERT_EQ(chmod(tool_.c_str(), 0644), 0);
  EXPECT_EQ(frontmost_app(tool_.string()), FrontmostApp{});
  EXPECT_EQ(log(), "");
}

TEST(FrontmostApp, SystemToolAbsentHereGivesEmptyTexts) {
  // Where the real tool exists, the answer would depend on whichever application is in front.
  if (access(std::string(kLsappinfoPath).c_str(), F_OK) == 0) GTEST_SKIP() << "this machine has lsappinfo";
  EXPECT_EQ(frontmost_app(), FrontmostApp{});
}

}  // namespace
}  // namespace pixlatch::autopaste::macos
