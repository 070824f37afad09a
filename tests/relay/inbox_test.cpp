#include "relay/inbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "config/paths.hpp"
#include "support/child_process.hpp"
#include "support/scoped_home.hpp"
#include "support/watchdog.hpp"

namespace pixlatch::relay {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kBase = 1'700'000'000;  // seconds since the epoch, late 2023

// Works on the directory that config::inbox_dir() names, which is asked for only after
// scoped_home_ has been built. The directory does not exist at first; put() or the code under test
// creates it.
class InboxTest : public ::testing::Test {
 protected:
  void SetUp() override { inbox_ = config::inbox_dir(); }

  // A file in the inbox with `size` bytes and the given modification time.
  void put(const std::string& name, std::int64_t seconds, long nanoseconds = 0, std::size_t size = 1) {
    fs::create_directories(inbox_);
    // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling test
    // goes on.
    ASSERT_TRUE(write_whole_file(inbox_ / name, std::string(size, 'x')).ok());
    set_mtime(name, seconds, nanoseconds);
  }
  void set_mtime(const std::string& name, std::int64_t seconds, long nanoseconds = 0) {
    // Sets access and modification time alike. Not following links matters for the link test,
    // where the link's own time is meant and one link has no target at all.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (inbox_ / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  std::set<std::string> names_in_inbox() const {
    std::set<std::string> names;
    // The iterator throws if the inbox is missing, so this may only be called once the directory
    // exists.
    for (const fs::directory_entry& entry : fs::directory_iterator(inbox_)) names.insert(entry.path().filename());
    return names;
  }
  static std::vector<std::string> names_of(const std::vector<SnapItem>& items) {
    std::vector<std::string> names;
    for (const SnapItem& item : items) names.push_back(item.name);
    return names;
  }
  // The names in the order the directory listing gives them.
  std::vector<std::string> listing_order() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(inbox_)) names.push_back(entry.path().filename());
    return names;
  }

  // Must stay above home_, whose initialiser calls it: members are initialised in the order of
  // their declaration.
  testing::ScopedHome scoped_home_;
  const fs::path home_ = scoped_home_.path();
  fs::path inbox_;
};

TEST_F(InboxTest, MissingInboxListsNothingAndPrunesNothing) {
  EXPECT_TRUE(list_recent_snaps({}, 6).empty());
  prune_old_inbox_photos(0);
  // Neither listing nor pruning may create the directory as a side effect.
  EXPECT_FALSE(fs::exists(inbox_));
}

TEST_F(InboxTest, StoringWritesPhotoAndLatestUnchangedAndCreatesTheInbox) {
  constexpr char kNotAJpeg[] = "\x89PNG\r\n\x1A\n not a JPEG \0 at all";
  // The length is passed explicitly because the text contains a zero byte, at which a plain
  // conversion would stop. The subtraction leaves out the terminator the compiler adds.
  const std::string image(kNotAJpeg, sizeof kNotAJpeg - 1);
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string name = store_inbox_photo(as_bytes(image));
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();

  ASSERT_TRUE(name.starts_with("photo-") && name.ends_with(".jpg")) << name;
  // Removes the 6 characters of "photo-" and the 4 of ".jpg": a name of 23 characters leaves 13
  // digits.
  const std::string digits = name.substr(6, name.size() - 10);
  ASSERT_FALSE(digits.empty());
  ASSERT_TRUE(std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) << name;
  EXPECT_NE(digits[0], '0');
  const long long ms = std::stoll(digits);
  // Both bounds are cut to whole milliseconds like the name, so storing within a single
  // millisecond gives equal values and has to pass.
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  EXPECT_EQ(read_whole_file(inbox_ / name).bytes, image);
  EXPECT_EQ(read_whole_file(inbox_ / "latest.jpg").bytes, image);
  // Comparing the complete set also shows that no temporary file stays behind.
  EXPECT_EQ(names_in_inbox(), (std::set<std::string>{name, "latest.jpg"}));
}

TEST_F(InboxTest, ATakenNameGetsACounterInsteadOfReplacingThePhoto) {
  // Occupy every name the next moments could give: the plain names with
  // directories (which pruning cannot delete, so they show they were not
  // replaced), the first counter with files.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  fs::create_directories(inbox_);
  // The window has to outlast the loop too: the photo must be stored less than 1500 ms after
  // `now`, or it would get a plain name.
  for (long long ms = now; ms < now + 1500; ++ms) {
    fs::create_directory(inbox_ / ("photo-" + std::to_string(ms) + ".jpg"));
    put("photo-" + std::to_string(ms) + "-1.jpg", kBase);  // old, so that pruning spares the new photo
  }
  const std::string name = store_inbox_photo(as_bytes("second"));
  ASSERT_TRUE(name.ends_with("-2.jpg")) << name;
  EXPECT_EQ(read_whole_file(inbox_ / name).bytes, "second");
  // Cuts off the 6 characters of "-2.jpg", which gives back the plain name that was already taken.
  const std::string stem = name.substr(0, name.size() - 6);
  EXPECT_TRUE(fs::is_directory(inbox_ / (stem + ".jpg"))) << stem;
}

TEST_F(InboxTest, TwoWorkersStoringAtOnceNeverShareAName) {
  // Together 24 photos, fewer than the thirty that storing keeps, so pruning cannot remove one
  // before it is read back below.
  constexpr int kPerWorker = 12;
  std::vector<std::string> names[2];
  {
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 2; ++worker) {
      // The worker number is captured by value since the loop goes on changing it. Each thread
      // appends only to its own vector, so no lock is needed, and the vectors are read after the
      // join.
      workers.emplace_back([&names, worker] {
        for (int i = 0; i < kPerWorker; ++i) {
          names[worker].push_back(store_inbox_photo(as_bytes("worker " + std::to_string(worker))));
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
  }
  std::set<std::string> all;
  for (int worker = 0; worker < 2; ++worker) {
    for (const std::string& name : names[worker]) {
      all.insert(name);
      EXPECT_EQ(read_whole_file(inbox_ / name).bytes, "worker " + std::to_string(worker)) << name;
    }
  }
  // The set merges equal names, so any name given out twice would make it smaller than 24.
  EXPECT_EQ(all.size(), 2u * kPerWorker);
}

// latest.jpg is ours: whatever stands at its name is replaced, so a link
// cannot send the photo over another file and a FIFO cannot stall the worker.
TEST_F(InboxTest, LatestJpgReplacesALinkOrAFifoInsteadOfWritingThroughIt) {
  const fs::path outside = inbox_.parent_path() / "elsewhere.txt";
  const fs::path latest = inbox_ / "latest.jpg";
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to an outside file");
    fs::remove_all(inbox_);
    fs::create_directories(inbox_);
    ASSERT_TRUE(write_whole_file(outside, "keep me").ok());
    fs::permissions(outside, fs::perms(0600));
    if (fifo) {
      ASSERT_EQ(::mkfifo(latest.c_str(), 0644), 0);
    } else {
      fs::create_symlink(outside, latest);
    }
    auto name = std::make_shared<std::string>();
    ASSERT_TRUE(testing::finishes_within(testing::kHangDeadline, [name] { *name = store_inbox_photo(as_bytes("jpeg")); }));
    EXPECT_EQ(read_whole_file(inbox_ / *name).bytes, "jpeg");
    EXPECT_EQ(fs::symlink_status(latest).type(), fs::file_type::regular);
    EXPECT_EQ(read_whole_file(latest).bytes, "jpeg");
    EXPECT_EQ(read_whole_file(outside).bytes, "keep me");
    EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0600));
    EXPECT_EQ(names_in_inbox(), (std::set<std::string>{*name, "latest.jpg"}));
  }
}

TEST_F(InboxTest, UnwritableInboxStillGivesAName) {
  fs::create_directories(inbox_.parent_path());
  // A regular file in the directory's place makes both creating the inbox and writing into it
  // fail, whatever rights the test runs with.
  ASSERT_TRUE(write_whole_file(inbox_, "a file where the inbox belongs").ok());
  const std::string name = store_inbox_photo(as_bytes("img"));
  EXPECT_TRUE(name.starts_with("photo-") && name.ends_with(".jpg")) << name;
  EXPECT_TRUE(list_recent_snaps({}, 6).empty());
}

struct PruneCase {
  const char* name;
  std::int64_t first_time;  // of the 30 earlier photos, "photo-0.jpg" ... "photo-29.jpg", a second apart
  bool photo_0_touched;     // "photo-0.jpg" changed later than all others
  const char* deleted;
};

TEST_F(InboxTest, StoringPrunesToThirtyByModificationTimeAndKeepsTheNewPhoto) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const PruneCase cases[] = {
      // Which photo is oldest is a matter of modification time, not of name.
      {"the oldest by time", kBase, true, "photo-1.jpg"},
      // A clock that ran ahead and was set right: the new photo is older
      // than all 30, yet it is the one the user just took.
      {"earlier photos dated in the future", now + 86400, false, "photo-0.jpg"},
  };
  for (const PruneCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(inbox_);
    for (int i = 0; i < 30; ++i) put("photo-" + std::to_string(i) + ".jpg", c.first_time + i);
    if (c.photo_0_touched) set_mtime("photo-0.jpg", c.first_time + 100);
    const std::string name = store_inbox_photo(as_bytes("new"));
    std::set<std::string> expected = {name, "latest.jpg"};
    for (int i = 0; i < 30; ++i) expected.insert("photo-" + std::to_string(i) + ".jpg");
    expected.erase(c.deleted);
    EXPECT_EQ(names_in_inbox(), expected);
    EXPECT_EQ(read_whole_file(inbox_ / name).bytes, "new");
  }
}

TEST_F(InboxTest, PruneKeepsTheFirstListedOfTwoEqualTimesAtTheCutOff) {
  for (int i = 0; i < 29; ++i) put("photo-new" + std::to_string(i) + ".jpg", kBase + 10 + i);
  put("photo-tie-a.jpg", kBase, 123'000'000);
  // Times are compared in whole milliseconds: 123'000'000 ns and 123'999'999 ns both become 123
  // ms, so neither file is newer.
  put("photo-tie-b.jpg", kBase, 123'999'999);  // same millisecond
  // Has to be read before pruning, since the file system decides the order and one of the two
  // names will be gone afterwards. With 29 newer photos only one place is left for the pair.
  std::vector<std::string> order = listing_order();
  std::erase_if(order, [](const std::string& name) { return !name.starts_with("photo-tie-"); });
  ASSERT_EQ(order.size(), 2u);

  prune_old_inbox_photos(30);
  const std::set<std::string> names = names_in_inbox();
  EXPECT_EQ(names.size(), 30u);
  EXPECT_TRUE(names.contains(order[0]));
  EXPECT_FALSE(names.contains(order[1]));
}

TEST_F(InboxTest, OnlyThePhotoPatternIsListedAndPruned) {
  // Some of these names differ only in case, so the test needs a file system that tells them
  // apart.
  const std::vector<std::string> others = {"PHOTO-1.jpg", "photo-1.JPG", "Photo-1.jpg", "photo-1.jpeg", "photo-1.png",
                                           "latest.jpg",  "xphoto-1.jpg", "photo-1.jpg.bak", "photo.jpg"};
  // The part between "photo-" and ".jpg" may be anything, even empty or a byte that is not valid
  // UTF-8.
  const std::vector<std::string> matching = {"photo-.jpg", "photo-abc.jpg", "photo-1-1.jpg", "photo-\xFF.jpg"};
  for (const std::string& name : others) put(name, kBase - 1000);
  for (const std::string& name : matching) put(name, kBase - 1000);
  fs::create_directory(inbox_ / "photo-dir.jpg");
  set_mtime("photo-dir.jpg", kBase - 2000);
  put("photo-newest.jpg", kBase);

  const std::vector<SnapItem> listed = list_recent_snaps({}, 100);
  const std::vector<std::string> listed_names = names_of(listed);
  // The four matching names plus the newest photo and the directory make six.
  EXPECT_EQ(listed_names.size(), matching.size() + 2);
  EXPECT_EQ(listed_names.front(), "photo-newest.jpg");
  EXPECT_EQ(listed_names.back(), "photo-dir.jpg");
  // The invalid byte is listed as the replacement character, so this listed name no longer opens
  // the file. Pruning still has to delete it under its real name.
  EXPECT_NE(std::find(listed_names.begin(), listed_names.end(), "photo-\xEF\xBF\xBD.jpg"), listed_names.end());

  prune_old_inbox_photos(1);
  std::set<std::string> expected(others.begin(), others.end());
  expected.insert("photo-newest.jpg");
  expected.insert("photo-dir.jpg");  // counts as a photo but is no file to delete
  EXPECT_EQ(names_in_inbox(), expected);
}

TEST_F(InboxTest, ListsNewestFirstWithSizesAndDimensions) {
  for (int i = 0; i < 30; ++i) put("photo-" + std::to_string(i) + ".jpg", kBase + i, 250'000'000);
  // photo-29.jpg appears twice to show which entry wins, and photo-99.jpg has no file, so it must
  // not show up in the list.
  const SnapDimension history[] = {
      {"photo-29.jpg", 4032, 3024}, {"photo-28.jpg", 1080, 1920}, {"photo-29.jpg", 1, 1}, {"photo-99.jpg", 5, 5}};
  const std::vector<SnapItem> items = list_recent_snaps(history, 6);
  ASSERT_EQ(names_of(items), (std::vector<std::string>{"photo-29.jpg", "photo-28.jpg", "photo-27.jpg", "photo-26.jpg",
                                                       "photo-25.jpg", "photo-24.jpg"}));
  EXPECT_EQ(items[0].path, (inbox_ / "photo-29.jpg").string());
  // Seconds and nanoseconds are combined: 1700000029 s and 250'000'000 ns give 1700000029250 ms.
  EXPECT_EQ(items[0].timestamp_ms, static_cast<std::uint64_t>(kBase + 29) * 1000 + 250);
  EXPECT_EQ(items[0].width, 4032u);  // the first history entry of that name
  EXPECT_EQ(items[0].height, 3024u);
  EXPECT_EQ(items[1].width, 1080u);
  EXPECT_EQ(items[1].height, 1920u);
  EXPECT_EQ(items[2].width, 0u);  // from an earlier run
  EXPECT_EQ(items[2].height, 0u);
  EXPECT_TRUE(list_recent_snaps(history, 0).empty());
}

TEST_F(InboxTest, SizeIsRoundedToTheNearestKibibyte) {
  // Halves round up: 512 bytes are 0.5 and become 1, 1535 are just under 1.5 and stay at 1, 1536
  // become 2.
  const std::pair<std::size_t, std::uint64_t> cases[] = {{0, 0}, {511, 0}, {512, 1}, {1535, 1}, {1536, 2}, {1048576, 1024}};
  for (const auto& [bytes, kb] : cases) {
    // Clears the file of the previous pass; put() creates the directory again.
    fs::remove_all(inbox_);
    put("photo-1.jpg", kBase, 0, bytes);
    const std::vector<SnapItem> items = list_recent_snaps({}, 6);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].size_kb, kb) << bytes << " bytes";
  }
}

TEST_F(InboxTest, TimeBeforeTheEpochIsListedLastAndNeverPruned) {
  put("photo-ancient.jpg", -86400);
  put("photo-old.jpg", kBase);
  put("photo-new.jpg", kBase + 1);
  const std::vector<SnapItem> items = list_recent_snaps({}, 6);
  ASSERT_EQ(names_of(items), (std::vector<std::string>{"photo-new.jpg", "photo-old.jpg", "photo-ancient.jpg"}));
  // The timestamp is unsigned, so a time before 1970 is reported as 0 instead of wrapping round to
  // a huge value that would sort first.
  EXPECT_EQ(items[2].timestamp_ms, 0u);

  // Keeps one photo by time, so photo-old.jpg goes, while the even older photo-ancient.jpg is
  // spared.
  prune_old_inbox_photos(1);
  EXPECT_EQ(names_in_inbox(), (std::set<std::string>{"photo-ancient.jpg", "photo-new.jpg"}));
}

TEST_F(InboxTest, LinksAreJudgedByThemselves) {
  // Large enough to show whose size is listed: following the link would give 98 KB, as 100'000 /
  // 1024 is about 97.7.
  put("target.bin", kBase, 0, 100'000);
  fs::create_symlink(inbox_ / "target.bin", inbox_ / "photo-link.jpg");
  fs::create_symlink(inbox_ / "gone", inbox_ / "photo-dangling.jpg");
  set_mtime("photo-link.jpg", kBase + 2);
  set_mtime("photo-dangling.jpg", kBase + 1);
  const std::vector<SnapItem> items = list_recent_snaps({}, 6);
  ASSERT_EQ(names_of(items), (std::vector<std::string>{"photo-link.jpg", "photo-dangling.jpg"}));
  EXPECT_EQ(items[0].size_kb, 0u);  // the link's own size, not the target's
  EXPECT_EQ(items[0].timestamp_ms, static_cast<std::uint64_t>(kBase + 2) * 1000);

  prune_old_inbox_photos(0);
  // Pruning removes the links themselves, the dangling one included, and leaves the target alone.
  EXPECT_EQ(names_in_inbox(), (std::set<std::string>{"target.bin"}));
}

// A disk that fills up while a photo is stored: the photo's own write fails,
// and so does latest.jpg's. Nothing may be left of the new photo, and since
// it was not stored it must not push out the oldest of the 30 earlier ones.
// Each fault is made in a child process, which reports what its inbox then
// holds: the small file system lives in the child's own mount namespace.
enum class DiskFault {
  full_file_system,  // a 256 KiB tmpfs over the inbox; skipped where mounting is refused
  file_size_limit,   // RLIMIT_FSIZE: every write past 64 KiB fails
};

struct FullDiskCase {
  const char* name;
  DiskFault fault;
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

constexpr int kChildSkipped = 77;

bool write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// A mount namespace of this process's own, also without root where user
// namespaces are allowed.
bool enter_private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool make_disk_fault(DiskFault fault, const fs::path& inbox) {
  switch (fault) {
    case DiskFault::full_file_system:
      return enter_private_mount_namespace() &&
             ::mount("tmpfs", inbox.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") == 0;
    case DiskFault::file_size_limit: {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{64 << 10, 64 << 10};
      return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
  }
  return false;
}

class InboxFullDisk : public InboxTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(InboxFullDisk, LeavesNoPhotoFileAndKeepsTheThirtyEarlierPhotos) {
  fs::create_directories(inbox_);
  const std::optional<testing::ChildOutcome> child = testing::run_in_child([&] {
    if (!make_disk_fault(GetParam().fault, inbox_)) ::_exit(kChildSkipped);
    for (int i = 0; i < 30; ++i) {
      const fs::path photo = inbox_ / ("photo-" + std::to_string(i) + ".jpg");
      const timespec times[2] = {{kBase + i, 0}, {kBase + i, 0}};
      if (!write_whole_file(photo, std::string(1024, 'e')).ok() ||
          ::utimensat(AT_FDCWD, photo.c_str(), times, 0) != 0) {
        ::_exit(2);
      }
    }
    if (!write_whole_file(inbox_ / "latest.jpg", "the previous photo").ok()) ::_exit(2);
    store_inbox_photo(as_bytes(std::string(1 << 20, 'j')));
    std::string inbox_after;
    for (const std::string& name : names_in_inbox()) inbox_after += name + "\n";
    inbox_after += "latest.jpg holds " + read_whole_file(inbox_ / "latest.jpg").bytes;
    return inbox_after;
  });
  ASSERT_TRUE(child.has_value());
  ASSERT_NE(child->exit_code, -1) << "the child did not exit normally";
  if (child->exit_code == kChildSkipped) GTEST_SKIP() << "this system refuses to mount a tmpfs here";
  ASSERT_EQ(child->exit_code, 0);
  const std::string& inbox_after = child->report;

  std::set<std::string> names = {"latest.jpg"};
  for (int i = 0; i < 30; ++i) names.insert("photo-" + std::to_string(i) + ".jpg");
  std::string expected;
  for (const std::string& name : names) expected += name + "\n";
  expected += "latest.jpg holds the previous photo";
  EXPECT_EQ(inbox_after, expected);
}

INSTANTIATE_TEST_SUITE_P(Faults, InboxFullDisk,
                         ::testing::Values(FullDiskCase{"FullFileSystem", DiskFault::full_file_system},
                                           FullDiskCase{"FileSizeLimit", DiskFault::file_size_limit}),
                         [](const auto& info) { return std::string(info.param.name); });

// The MCP script may read the inbox at any moment: under a photo's name (and
// under latest.jpg) it must only ever find the whole photo.
TEST_F(InboxTest, APhotoNameNeverShowsAPartlyWrittenFile) {
  const std::string image(24 << 20, 'p');  // writing it takes several milliseconds
  fs::create_directories(inbox_);
  std::atomic<bool> storing{true};
  std::vector<std::string> partial;
  std::size_t whole_seen = 0;
  std::thread reader([&] {
    while (storing.load()) {
      const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(inbox_.c_str()), ::closedir);
      if (!listing) continue;
      while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (!(name.starts_with("photo-") || name == "latest.jpg")) continue;
        struct stat status {};
        if (::fstatat(::dirfd(listing.get()), entry->d_name, &status, 0) != 0) continue;
        if (static_cast<std::size_t>(status.st_size) == image.size()) {
          ++whole_seen;
        } else {
          partial.push_back(name + " with " + std::to_string(status.st_size) + " bytes");
        }
      }
    }
  });
  for (int i = 0; i < 3; ++i) store_inbox_photo(as_bytes(image));
  storing.store(false);
  reader.join();
  EXPECT_TRUE(partial.empty()) << partial.size() << " sightings, the first: " << partial.front();
  EXPECT_GT(whole_seen, 0u);
}

}  // namespace
}  // namespace pixlatch::relay
