#include "common/files.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/watchdog.hpp"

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

// Opening is already an effect for some kinds of file, so the read refuses
// them by what stat says: a socket gets its own text (opening one fails with
// "No such device or address"), and a writer waiting on a FIFO stays waiting
// (opening the FIFO for reading would release it).
TEST_F(FilesTest, ReadRefusesWhatIsNoRegularFileBeforeOpeningIt) {
  const fs::path socket_path = dir_ / "socket";
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const FileRead socket_read = read_whole_file(socket_path);
  ::close(listening);
  EXPECT_EQ(socket_read.status, FileRead::Status::failed);
  EXPECT_EQ(socket_read.error, "Not a regular file (socket)");

  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto writer_released = std::make_shared<std::atomic<bool>>(false);
  std::thread writer([fifo, writer_released] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    writer_released->store(true);
    if (fd >= 0) ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the writer is inside its open by now
  const FileRead fifo_read = read_whole_file(fifo);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(writer_released->load()) << "the read opened the FIFO";
  EXPECT_EQ(fifo_read.error, "Not a regular file (FIFO)");
  // Lets the writer go.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
}

TEST_F(FilesTest, AtomicReplaceSetsExactModeDespiteUmask) {
  const mode_t old_umask = ::umask(0);
  const Result<void> written = replace_user_file(dir_ / "secret", "key", 0600);
  ::umask(old_umask);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(mode_of(dir_ / "secret"), 0600u);
  EXPECT_EQ(read_whole_file(dir_ / "secret").bytes, "key");
  EXPECT_EQ(entries(dir_), 1u);  // no temporary file left behind
}

TEST_F(FilesTest, AtomicReplaceWithoutModeGivesNewFileTheDefaultBits) {
  const mode_t old_umask = ::umask(022);
  const Result<void> written = replace_user_file(dir_ / "new", "x", std::nullopt);
  ::umask(old_umask);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(mode_of(dir_ / "new"), 0644u);
}

TEST_F(FilesTest, AtomicReplaceKeepsSymbolicLinkAndReplacesItsTarget) {
  fs::create_directories(dir_ / "dotfiles");
  ASSERT_TRUE(write_whole_file(dir_ / "dotfiles" / "real.json", "old").ok());
  fs::create_symlink("dotfiles/real.json", dir_ / "link.json");
  ASSERT_TRUE(replace_user_file(dir_ / "link.json", "new", std::nullopt).ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_EQ(read_whole_file(dir_ / "dotfiles" / "real.json").bytes, "new");
}

TEST_F(FilesTest, FailedReplaceLeavesOldContentAndNoTemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  ASSERT_TRUE(write_whole_file(dir_ / "config.json", "old").ok());
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const Result<void> written = replace_user_file(dir_ / "config.json", "new", 0600);
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Permission denied");
  EXPECT_EQ(read_whole_file(dir_ / "config.json").bytes, "old");
  EXPECT_EQ(entries(dir_), 1u);
}

TEST_F(FilesTest, ReadIsBoundedAndTellsTooLargeFromFailed) {
  ASSERT_TRUE(write_whole_file(dir_ / "f", "12345").ok());
  EXPECT_EQ(read_whole_file(dir_ / "f", 5).bytes, "12345");
  const FileRead longer = read_whole_file(dir_ / "f", 4);
  EXPECT_EQ(longer.status, FileRead::Status::too_large);
  EXPECT_EQ(longer.error, "File is larger than 4 bytes");
  EXPECT_TRUE(longer.bytes.empty());
}

TEST_F(FilesTest, ReplaceIntoMissingDirectoryReportsThePlatformText) {
  const Result<void> written = replace_user_file(dir_ / "no" / "file", "x", 0600);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "No such file or directory");
}

// What a hostile or unusual entry at a name does to each operation of the
// file layer: nothing may hang, follow a link it must not, or touch the file
// outside that a link points at.
enum class AtTheName { link_to_outside_file, fifo, link_to_dev_zero, directory };
enum class Operation { read, write_whole, create_new, replace_owned, replace_user };

struct HostileCase {
  Operation operation;
  AtTheName at_the_name;
  std::string error;   // empty: succeeds
  bool name_replaced;  // afterwards the name is a plain file with the new bytes
  bool outside_written;  // the file the link points at holds the new bytes
};

std::string describe(const HostileCase& c) {
  static const char* const operations[] = {"read", "write_whole_file", "create_new_file", "replace_owned_file",
                                           "replace_user_file"};
  static const char* const names[] = {"link to an outside file", "FIFO", "link to /dev/zero", "directory"};
  return std::string(operations[static_cast<int>(c.operation)]) + " on a " + names[static_cast<int>(c.at_the_name)];
}

constexpr char kFifoText[] = "Not a regular file (FIFO)";
constexpr char kDeviceText[] = "Not a regular file (character device)";
constexpr char kDirectoryText[] = "Is a directory";
constexpr char kTakenText[] = "name taken";

const HostileCase kHostileCases[] = {
    // Reading follows links, but only ever to a regular file, and never waits.
    {Operation::read, AtTheName::link_to_outside_file, "", false, false},
    {Operation::read, AtTheName::fifo, kFifoText, false, false},
    {Operation::read, AtTheName::link_to_dev_zero, kDeviceText, false, false},
    {Operation::read, AtTheName::directory, kDirectoryText, false, false},
    // The plain write follows links to a regular file only.
    {Operation::write_whole, AtTheName::link_to_outside_file, "", false, true},
    {Operation::write_whole, AtTheName::fifo, kFifoText, false, false},
    {Operation::write_whole, AtTheName::link_to_dev_zero, kDeviceText, false, false},
    {Operation::write_whole, AtTheName::directory, kDirectoryText, false, false},
    // A photo file is only ever created: anything at the name keeps it.
    {Operation::create_new, AtTheName::link_to_outside_file, kTakenText, false, false},
    {Operation::create_new, AtTheName::fifo, kTakenText, false, false},
    {Operation::create_new, AtTheName::link_to_dev_zero, kTakenText, false, false},
    {Operation::create_new, AtTheName::directory, kTakenText, false, false},
    // The program's own files replace whatever stands at the name.
    {Operation::replace_owned, AtTheName::link_to_outside_file, "", true, false},
    {Operation::replace_owned, AtTheName::fifo, "", true, false},
    {Operation::replace_owned, AtTheName::link_to_dev_zero, "", true, false},
    {Operation::replace_owned, AtTheName::directory, kDirectoryText, false, false},
    // The user's files keep their link and get the target replaced, but only
    // when the target is a regular file.
    {Operation::replace_user, AtTheName::link_to_outside_file, "", false, true},
    {Operation::replace_user, AtTheName::fifo, kFifoText, false, false},
    {Operation::replace_user, AtTheName::link_to_dev_zero, kDeviceText, false, false},
    {Operation::replace_user, AtTheName::directory, kDirectoryText, false, false},
};

std::string run_operation(Operation operation, const fs::path& path, std::string_view bytes) {
  switch (operation) {
    case Operation::read: {
      const FileRead read = read_whole_file(path);
      return read.status == FileRead::Status::ok ? "" : read.error;
    }
    case Operation::write_whole: {
      const Result<void> written = write_whole_file(path, bytes);
      return written ? "" : written.error();
    }
    case Operation::create_new:
      switch (create_new_file(path, as_bytes(bytes))) {
        case NewFile::written: return "";
        case NewFile::name_taken: return kTakenText;
        case NewFile::failed: return "failed";
      }
      return "failed";
    case Operation::replace_owned: {
      const Result<void> written = replace_owned_file(path, bytes, 0644);
      return written ? "" : written.error();
    }
    case Operation::replace_user: {
      const Result<void> written = replace_user_file(path, bytes, 0600);
      return written ? "" : written.error();
    }
  }
  return "unknown operation";
}

TEST_F(FilesTest, HostileEntriesNeitherBlockNorLeadWritesAstray) {
  for (const HostileCase& c : kHostileCases) {
    SCOPED_TRACE(describe(c));
    const fs::path outside = dir_ / "outside" / "secret.txt";
    const fs::path name = dir_ / "home" / "file";
    fs::remove_all(dir_ / "outside");
    fs::remove_all(dir_ / "home");
    fs::create_directories(outside.parent_path());
    fs::create_directories(name.parent_path());
    ASSERT_TRUE(write_whole_file(outside, "outside content").ok());
    fs::permissions(outside, fs::perms(0640));
    switch (c.at_the_name) {
      case AtTheName::link_to_outside_file: fs::create_symlink(outside, name); break;
      case AtTheName::fifo: ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); break;
      case AtTheName::link_to_dev_zero: fs::create_symlink("/dev/zero", name); break;
      case AtTheName::directory: fs::create_directory(name); break;
    }
    const fs::file_type type_before = fs::symlink_status(name).type();

    auto outcome = std::make_shared<std::string>();
    ASSERT_TRUE(testing::finishes_within(testing::kHangDeadline,
                                         [outcome, operation = c.operation, name] {
                                           *outcome = run_operation(operation, name, "new bytes");
                                         }))
        << "still running after a second";
    EXPECT_EQ(*outcome, c.error);

    if (c.name_replaced) {
      EXPECT_EQ(fs::symlink_status(name).type(), fs::file_type::regular);
      EXPECT_EQ(read_whole_file(name).bytes, "new bytes");
      EXPECT_EQ(mode_of(name), 0644u);
    } else {
      EXPECT_EQ(fs::symlink_status(name).type(), type_before);
    }
    EXPECT_EQ(read_whole_file(outside).bytes, c.outside_written ? "new bytes" : "outside content");
    if (!c.outside_written) {
      EXPECT_EQ(mode_of(outside), 0640u);
    }
    EXPECT_EQ(entries(name.parent_path()), 1u);  // no temporary file left behind
  }
}

// How the user set a file up decides how it is rewritten: each row checks
// the content, the inode and the link count afterwards.
enum class SetUp {
  ordinary,                  // 0644, one link, in a directory the user may write
  read_only,                 // 0444
  group_write_bit_only,      // 0464: the owner may not write it
  hard_linked,               // a second name in the same directory
  unwritable_directory,      // the directory is 0555
  link_into_locked_directory,  // a symbolic link to a 0644 file in a 0555 directory
};
enum class Account { root, user };

struct UserFileCase {
  const char* what;
  SetUp set_up;
  Account account;  // user: the account nobody, or whoever runs the tests when that is not root
  bool rewritten;   // holds the new bytes; otherwise the old ones, untouched
  bool same_inode;  // the file at the end of the links is the one that was there
  nlink_t links;
};

const UserFileCase kUserFileCases[] = {
    {"ordinary file", SetUp::ordinary, Account::user, true, false, 1},
    {"ordinary file, root", SetUp::ordinary, Account::root, true, false, 1},
    {"read-only file", SetUp::read_only, Account::user, false, true, 1},
    {"read-only file, root", SetUp::read_only, Account::root, false, true, 1},
    {"file its owner may not write", SetUp::group_write_bit_only, Account::user, false, true, 1},
    {"hard-linked file", SetUp::hard_linked, Account::user, true, true, 2},
    {"hard-linked file, root", SetUp::hard_linked, Account::root, true, true, 2},
    {"directory that cannot be written", SetUp::unwritable_directory, Account::user, true, true, 1},
    {"link into a directory that cannot be written", SetUp::link_into_locked_directory, Account::user, true, true,
     1},
};

constexpr uid_t kNobody = 65534;

// Runs `call` in a child process under the account nobody (no supplementary
// groups), so that permissions apply as they do to any user, and gives the
// text it returned; nothing when the system refuses the switch.
std::optional<std::string> run_as_nobody(const std::function<std::string()>& call) {
  const std::optional<testing::ChildOutcome> outcome = testing::run_in_child([&] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(2);
    }
    return call();
  });
  if (!outcome || outcome->exit_code != 0) return std::nullopt;
  return outcome->report;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

TEST_F(FilesTest, UserFilesAreRewrittenAsTheirOwnerSetThemUp) {
  const bool root = ::geteuid() == 0;
  for (const UserFileCase& c : kUserFileCases) {
    SCOPED_TRACE(c.what);
    if (c.account == Account::root && !root) continue;  // the user's rows cover it
    const bool as_nobody = c.account == Account::user && root;
    const fs::path home = dir_ / "home";
    const fs::path locked = dir_ / "locked";
    const fs::path name = home / "file";
    // The file the name leads to.
    const fs::path target = c.set_up == SetUp::link_into_locked_directory ? locked / "file" : name;
    fs::create_directories(home);
    fs::create_directories(locked);
    ASSERT_TRUE(write_whole_file(target, "old").ok());
    if (c.set_up == SetUp::link_into_locked_directory) fs::create_symlink(target, name);
    if (c.set_up == SetUp::hard_linked) fs::create_hard_link(name, home / "other");
    const mode_t mode = c.set_up == SetUp::read_only             ? 0444
                        : c.set_up == SetUp::group_write_bit_only ? 0464
                                                                  : 0644;
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    if (as_nobody) {
      for (const fs::path& owned : {home, locked, target}) ASSERT_EQ(::chown(owned.c_str(), kNobody, kNobody), 0);
    }
    if (c.set_up == SetUp::unwritable_directory) fs::permissions(home, fs::perms(0555));
    fs::permissions(locked, fs::perms(0555));
    const ino_t inode_before = inode_of(target);

    const auto rewrite = [name] {
      const Result<void> written = rewrite_user_file(name, "new bytes");
      return written ? std::string() : written.error();
    };
    const std::optional<std::string> outcome = as_nobody ? run_as_nobody(rewrite) : rewrite();
    if (!outcome) {
      fs::permissions(home, fs::perms(0755));
      fs::permissions(locked, fs::perms(0755));
      GTEST_SKIP() << "cannot switch to the account nobody here";
    }

    EXPECT_EQ(*outcome, c.rewritten ? "" : "Permission denied");
    EXPECT_EQ(read_whole_file(target).bytes, c.rewritten ? "new bytes" : "old");
    EXPECT_EQ(inode_of(target) == inode_before, c.same_inode);
    EXPECT_EQ(fs::hard_link_count(target), c.links);
    EXPECT_EQ(mode_of(target), mode);
    if (c.set_up == SetUp::hard_linked) {
      EXPECT_EQ(read_whole_file(home / "other").bytes, "new bytes");
    }
    if (c.set_up == SetUp::link_into_locked_directory) {
      EXPECT_TRUE(fs::is_symlink(name));
    }
    EXPECT_EQ(entries(home), c.set_up == SetUp::hard_linked ? 2u : 1u);  // no temporary file left behind
    fs::permissions(home, fs::perms(0755));
    fs::permissions(locked, fs::perms(0755));
    fs::remove_all(home);
    fs::remove_all(locked);
  }
}

// A missing file is created, and whatever is not a regular file refused, as
// for the atomic replacement.
TEST_F(FilesTest, RewritingAUserFileCreatesAMissingOneAndRefusesAFifo) {
  const mode_t old_umask = ::umask(022);
  const Result<void> created = rewrite_user_file(dir_ / "new", "x");
  ::umask(old_umask);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(read_whole_file(dir_ / "new").bytes, "x");
  EXPECT_EQ(mode_of(dir_ / "new"), 0644u);

  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  auto outcome = std::make_shared<std::string>();
  const fs::path fifo = dir_ / "fifo";
  ASSERT_TRUE(testing::finishes_within(testing::kHangDeadline, [outcome, fifo] {
    const Result<void> written = rewrite_user_file(fifo, "x");
    *outcome = written ? "" : written.error();
  }));
  EXPECT_EQ(*outcome, "Not a regular file (FIFO)");
  EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
}

}  // namespace
}  // namespace pixlatch
