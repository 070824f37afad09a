/*
 * Runs whole-file reads, writes and atomic replacement against a real directory on disk. The
 * fixture gives each test an empty directory and removes it afterwards. Results are judged by what
 * the disk shows, through stat, entry counts and reading back, as well as by the returned status.
 * Tests that change the umask restore it before their first assertion, because the umask belongs
 * to the whole process and a failed assertion would otherwise leave it changed for later tests.
 */
#include "common/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pixlatch {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates concurrent runs and the test name separates tests within one run.
    dir_ = fs::temp_directory_path() / ("pixlatch-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // One test takes the write bit off this directory; without giving it back, remove_all could
    // not unlink the entries inside.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Drops the file type bits, so a regular file with st_mode 0100600 compares equal to 0600.
    return st.st_mode & 07777;
  }
  static std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(FilesTest, ReadTellsMissingFromFailed) {
  EXPECT_EQ(read_whole_file(dir_ / "absent").status, FileRead::Status::missing);
  const FileRead directory = read_whole_file(dir_);
  EXPECT_EQ(directory.status, FileRead::Status::failed);
  EXPECT_EQ(directory.error, "Is a directory");
  // The explicit length keeps the NUL and the "b" after it; a plain literal would end at "a".
  ASSERT_TRUE(write_whole_file(dir_ / "f", std::string("a\0b", 3)).ok());
  const FileRead read = read_whole_file(dir_ / "f");
  EXPECT_EQ(read.status, FileRead::Status::ok);
  EXPECT_EQ(read.bytes, std::string("a\0b", 3));
}

TEST_F(FilesTest, AtomicReplaceSetsExactModeDespiteUmask) {
  const mode_t old_umask = ::umask(0);
  const Result<void> written = replace_file_atomically(dir_ / "secret", "key", 0600);
  ::umask(old_umask);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(mode_of(dir_ / "secret"), 0600u);
  EXPECT_EQ(read_whole_file(dir_ / "secret").bytes, "key");
  EXPECT_EQ(entries(dir_), 1u);  // no temporary file left behind
}

TEST_F(FilesTest, AtomicReplaceWithoutModeGivesNewFileTheDefaultBits) {
  // With this umask the usual creation bits 0666 become 0666 & ~022 = 0644.
  const mode_t old_umask = ::umask(022);
  const Result<void> written = replace_file_atomically(dir_ / "new", "x", std::nullopt);
  ::umask(old_umask);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(mode_of(dir_ / "new"), 0644u);
}

TEST_F(FilesTest, AtomicReplaceKeepsSymbolicLinkAndReplacesItsTarget) {
  fs::create_directories(dir_ / "dotfiles");
  ASSERT_TRUE(write_whole_file(dir_ / "dotfiles" / "real.json", "old").ok());
  // A relative link target resolves from the link's own directory, not from the working directory
  // of the test.
  fs::create_symlink("dotfiles/real.json", dir_ / "link.json");
  ASSERT_TRUE(replace_file_atomically(dir_ / "link.json", "new", std::nullopt).ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_EQ(read_whole_file(dir_ / "dotfiles" / "real.json").bytes, "new");
}

TEST_F(FilesTest, FailedReplaceLeavesOldContentAndNoTemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  ASSERT_TRUE(write_whole_file(dir_ / "config.json", "old").ok());
  // Read and search bits stay, so the old file can still be read and the entries counted; only
  // creating or renaming entries is refused.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const Result<void> written = replace_file_atomically(dir_ / "config.json", "new", 0600);
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Permission denied");
  EXPECT_EQ(read_whole_file(dir_ / "config.json").bytes, "old");
  EXPECT_EQ(entries(dir_), 1u);
}

TEST_F(FilesTest, ReplaceIntoMissingDirectoryReportsThePlatformText) {
  const Result<void> written = replace_file_atomically(dir_ / "no" / "file", "x", 0600);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "No such file or directory");
}

}  // namespace
}  // namespace pixlatch
