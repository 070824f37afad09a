/*
 * Checks how temporary files written beside a final file are named, which names count as such, and
 * which leftovers a sweep removes. The fixture gives a test its own empty directory, and the tests
 * compare that directory's listing with the set of names they expect. The sweep test plants
 * entries that carry the id of this running process or of an ended child, dates them, sweeps once
 * and looks at what survived.
 */
#include "common/temporary_files.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "common/files.hpp"

namespace pixlatch {
namespace {

namespace fs = std::filesystem;

// The filter that the MCP server script applies to the inbox.
const std::regex kMcpPhotoFilter("^photo-.*\\.(jpg|jpeg|png)$", std::regex::icase);

// The id of a process that has ended (and been reaped).
pid_t ended_process_id() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and output buffers that the child copied from the test program.
  if (child == 0) ::_exit(0);
  // Until it is waited for, the ended child stays a zombie and its id still counts as an existing
  // process.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

class TemporaryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, the test's name keeps tests within one run apart.
    dir_ = fs::temp_directory_path() / ("pixlatch-temporary-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run with the same id may have left entries here; an absent path is no error for
    // remove_all.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::set<std::string> names() const {
    std::set<std::string> names;
    // Lists one level, with links and directories under their own names, so a leftover of whatever
    // kind shows up.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }
  fs::path dir_;
};

TEST_F(TemporaryFilesTest, NamesAreHiddenCarryThePidAndNeverRepeat) {
  const std::string prefix = ".photo-1700000000000.jpg.tmp-" + std::to_string(::getpid()) + "-";
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    // The files stay on disk after the close below, so the listing at the end can be held against
    // the names handed out.
    Result<TemporaryFile> created = create_temporary_beside(dir_ / "photo-1700000000000.jpg", 0600);
    ASSERT_TRUE(created.ok()) << created.error();
    ::close(created->fd);
    const std::string name = created->path.filename();
    EXPECT_EQ(created->path.parent_path(), dir_);
    EXPECT_TRUE(name.starts_with(prefix)) << name;
    EXPECT_EQ(name.size(), prefix.size() + 16) << name;  // 64 random bits in hex
    EXPECT_TRUE(is_temporary_file_name(name)) << name;
    // The leading dot already fails the filter's "^photo-", so a half-written photo is not offered
    // as a finished one.
    EXPECT_FALSE(std::regex_match(name, kMcpPhotoFilter)) << name;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  EXPECT_EQ(names(), seen);
}

TEST(TemporaryFileNames, OnlyTheOwnPatternIsRecognised) {
  // The process id is what follows the last ".tmp-": ".odd.tmp-name.tmp-1-ab" gives id 1 and
  // suffix "ab", while the first ".tmp-" would give "name.tmp" as the id. An id of eleven nines
  // does not fit a 32-bit pid_t.
  const std::pair<const char*, bool> cases[] = {
      {".latest.jpg.tmp-4242-0123456789abcdef", true},
      {".latest.jpg.tmp-4242-7", true},  // the counter of earlier versions
      {".odd.tmp-name.tmp-1-ab", true},   // ".tmp-" inside the final name
      {"latest.jpg.tmp-4242-ab", false},  // not hidden
      {".tmp-4242-ab", false},            // no final name
      {".latest.jpg.tmp-4242-", false},
      {".latest.jpg.tmp-ab", false},  // no process id
      {".latest.jpg.tmp--4242-ab", false},  // a process group, not a process
      {".latest.jpg.tmp-0-ab", false},
      {".latest.jpg.tmp-04242-ab", false},
      {".latest.jpg.tmp-99999999999-ab", false},  // no process id
      {".latest.jpg.tmp-4242-AB", false},
      {".latest.jpg.tmp-42x2-ab", false},
      {".latest.jpg.swp", false},
      {"photo-1.jpg", false},
      {"latest.jpg", false},
  };
  for (const auto& [name, recognised] : cases) EXPECT_EQ(is_temporary_file_name(name), recognised) << name;
}

enum class Kind { file, link, directory };

// One planted entry and its fate. SELF and ENDED in the name stand for process ids known only at
// run time.
struct LeftoverCase {
  const char* name;
  Kind kind;
  std::time_t age_seconds;  // negative: dated in the future
  bool removed;
};

TEST_F(TemporaryFilesTest, OnlyStaleRegularFilesOfThePatternAreRemoved) {
  const std::string self = std::to_string(::getpid());
  const std::string ended = std::to_string(ended_process_id());
  // Lies beside the swept directory, so it is missing from names() and can show whether the sweep
  // followed the link.
  const fs::path outside = dir_.string() + "-outside";
  ASSERT_TRUE(write_whole_file(outside, "outside").ok());

  const LeftoverCase cases[] = {
      // A running instance's write in flight.
      {".latest.jpg.tmp-SELF-00112233445566aa", Kind::file, 5, false},
      {".latest.jpg.tmp-SELF-00112233445566ab", Kind::file, -3600, false},
      // Its writer may run, but no write takes a minute.
      {".latest.jpg.tmp-SELF-00112233445566ac", Kind::file, 61, true},
      // Its writer is gone.
      {".photo-1.jpg.tmp-ENDED-00112233445566ad", Kind::file, 0, true},
      {".config.json.tmp-ENDED-3", Kind::file, 0, true},
      // Not ours to remove, whatever their age.
      {".photo-2.jpg.tmp-ENDED-00112233445566ae", Kind::link, 3600, false},
      {".photo-3.jpg.tmp-ENDED-00112233445566af", Kind::directory, 3600, false},
      {"photo-4.jpg", Kind::file, 3600, false},
      {"latest.jpg", Kind::file, 3600, false},
      {".photo-5.jpg.swp", Kind::file, 3600, false},
  };
  std::set<std::string> expected;
  const auto real_name = [&](std::string name) {
    if (const auto at = name.find("SELF"); at != std::string::npos) name.replace(at, 4, self);
    if (const auto at = name.find("ENDED"); at != std::string::npos) name.replace(at, 5, ended);
    return name;
  };
  for (const LeftoverCase& c : cases) {
    const fs::path path = dir_ / real_name(c.name);
    switch (c.kind) {
      case Kind::file: ASSERT_TRUE(write_whole_file(path, "partial").ok()); break;
      case Kind::link: fs::create_symlink(outside, path); break;
      case Kind::directory: fs::create_directory(path); break;
    }
    // An age of -3600 gives a time one hour ahead: now - (-3600).
    const std::time_t when = std::time(nullptr) - c.age_seconds;
    const timespec times[2] = {{when, 0}, {when, 0}};
    // Dating comes after creation, which sets the current time. Without AT_SYMLINK_NOFOLLOW the
    // link's target would be dated and the link itself would look new, so its survival would prove
    // less.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    if (!c.removed) expected.insert(path.filename());
  }

  // One sweep meets all the entries together, so removing one must not disturb its neighbours.
  remove_stale_temporary_files(dir_);
  EXPECT_EQ(names(), expected);
  // The link's target must keep its content too, not just the link its place.
  EXPECT_EQ(read_whole_file(outside).bytes, "outside");
  fs::remove(outside);
}

TEST_F(TemporaryFilesTest, AMissingDirectoryIsLeftAlone) {
  // The sweep must neither fail on an absent directory nor create it.
  remove_stale_temporary_files(dir_ / "absent");
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

}  // namespace
}  // namespace pixlatch
