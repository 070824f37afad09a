/*
 * Runs relay workers against a loopback relay and checks what they leave behind: files in the
 * inbox, clipboard calls, acknowledgements, the shared state and the emitted events. The fixture
 * supplies scripted services, which return a fixed relay choice, record pauses instead of waiting
 * them out and count the workers that have ended. Because a worker runs on its own thread, a test
 * waits for a visible sign such as a pull, an acknowledgement, an event or an end before it
 * compares results. Worker and test share one locked state; raising relay_generation in it makes a
 * running worker outdated, and poisoning its lock makes the worker give up. The fixture's
 * destructor ends and awaits all workers, since they call back into its members.
 */
#include "relay/relay_worker.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime_state.hpp"
#include "support/jpeg_fixtures.hpp"
#include "common/files.hpp"
#include "config/paths.hpp"
#include "relay/relay_worker_texts.hpp"
#include "support/frame_maker.hpp"
#include "support/loopback_server.hpp"
#include "support/recording_app.hpp"
#include "support/recording_paste_services.hpp"
#include "support/scoped_home.hpp"

namespace pixlatch::relay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::Answer;
using test::FakeRelay;
using test::make_frame;

constexpr char kRoom[] = "0123456789abcdef0123456789abcdef";
// A second room, for the change of room under a running worker.
constexpr char kOtherRoom[] = "fedcba9876543210fedcba9876543210";
constexpr char kDevice[] = "dev_0123456789abcdef0123";
// Bytes 0..31 as base64url, and another valid key.
constexpr char kKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr char kOtherKey[] = "__79_Pv6-fj39vX08_Lx8O_u7ezr6uno5-bl5OPi4eA";
// The first part of a delivered photo's line when auto-paste is off; the dimensions and size
// follow it.
constexpr char kManualPaste[] = "已写入剪贴板（手动粘贴模式）";
// The limit for waiting on a worker. It is used up only when something goes wrong, so it can be
// generous without slowing a passing run.
constexpr auto kPatience = 10s;

// One home directory for the whole program: a worker reads HOME (the inbox,
// the agent tools' files) at any moment, so it never changes while one runs.
class TestHome : public ::testing::Environment {
 public:
  void SetUp() override { home_ = std::make_unique<testing::ScopedHome>(); }
  // Runs after the last test, when the fixtures have already waited for their workers, so none
  // still reads the directory.
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<testing::ScopedHome> home_;
};
// Registered during static initialisation, so the home exists before the first test. GoogleTest
// takes ownership of the object, hence no delete.
[[maybe_unused]] ::testing::Environment* const kTestHome = ::testing::AddGlobalTestEnvironment(new TestHome);

// A JPEG of exactly `size` bytes: a small one padded after its end marker,
// which the decoder never reads.
Bytes jpeg_of_size(std::size_t size) {
  // An exact size makes the rounded figure in the status line predictable: 1536 bytes show as 2 KB
  // and 700 as 1 KB.
  Bytes jpeg = test_support::make_jpeg(16, 8);
  // resize would otherwise cut the image and take its end marker away.
  if (jpeg.size() > size) throw std::logic_error("the JPEG is already larger");
  jpeg.resize(size, 0);
  return jpeg;
}

// Leaves out latest.jpg, so the count is the number of photos stored. Before the first photo there
// may be no inbox; the error code then turns that into an empty list instead of an exception. The
// order is the directory's, so an index is meaningful only when there is a single photo.
std::vector<fs::path> inbox_photos() {
  std::vector<fs::path> photos;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(config::inbox_dir(), ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("photo-")) photos.push_back(entry.path());
  }
  return photos;
}

Bytes file_bytes(const fs::path& path) {
  const FileRead read = read_whole_file(path);
  return Bytes(read.bytes.begin(), read.bytes.end());
}

// Polls once a millisecond until `done` holds or kPatience has passed. The condition is tested
// before the deadline, so it is tried at least once. It runs on the test's thread and has to do
// its own locking.
template <class Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Poisons the lock the way a failing holder would: the exception leaves the scope while the guard
// is held, so the guard is destroyed during unwinding. A plain return would release the lock
// normally. If the lock is already poisoned, nothing is thrown and nothing changes.
void poison(app::StateCell& cell) {
  try {
    Result<app::StateGuard> locked = cell.lock();
    if (locked) throw std::runtime_error("a holder of the lock fails halfway");
  } catch (const std::runtime_error&) {
  }
}

// Owns all that a worker touches. The service callbacks capture `this` and run on the worker's
// thread, so no worker may outlive the fixture.
class RelayWorkerTest : public ::testing::Test {
 protected:
  // The member initialisers have run by now, so the relay already has the address that make_config
  // reads.
  RelayWorkerTest() { reset_state(make_config()); }

  // The order matters: a worker still running could write another photo after the inbox was
  // removed, and the next test would count it.
  ~RelayWorkerTest() override {
    end_workers();
    std::error_code ignored;
    fs::remove_all(config::inbox_dir(), ignored);
  }

  config::AppConfig make_config() const {
    config::AppConfig config;
    config.room_id = kRoom;
    config.key_b64 = kKey;
    config.device_hash = kDevice;
    config.auto_paste = false;
    config.region_mode = "auto";
    // The trailing slash is what sets the configured address apart from the one in `choice`: it
    // tells a test whether active_relay_url is still the initial value or came from the selection.
    config.cn_url = relay.base_url() + "/";
    config.global_url = relay.base_url() + "/";
    return config;
  }

  // Puts a new state, with a new lock, in place of the old one. Tests that run several cases rely
  // on this after poisoning the lock, and after raising the generation, because it starts again at
  // the 1 that spawn passes by default.
  void reset_state(config::AppConfig config) { state = app::make_shared_state(app::make_initial_state(config)); }

  WorkerServices services() {
    WorkerServices services;
    services.paste = paste.services();
    // Records the configuration first and runs the hook with mutex_ released, so the hook may call
    // the fixture's own methods. For the worker, the hook falls between asking for a relay and
    // recording the choice, which is the gap that the generation and poison tests aim at.
    services.select_relay = [this](const config::AppConfig& config) {
      {
        std::lock_guard lock(mutex_);
        selected_configs_.push_back(config);
      }
      if (during_selection) during_selection();
      return choice;
    };
    // Notes the requested pause but waits only 1 ms, so tests check the durations without spending
    // them, and a worker that keeps failing does not spin.
    services.sleep = [this](std::chrono::milliseconds pause) {
      {
        std::lock_guard lock(mutex_);
        pauses_.push_back(pause);
      }
      std::this_thread::sleep_for(1ms);
    };
    // Notifies while still holding mutex_. A waiting destructor cannot get past wait_until_ended,
    // and so cannot destroy the condition variable, until notify_all has returned.
    services.ended = [this] {
      std::lock_guard lock(mutex_);
      ++ended_;
      changed_.notify_all();
    };
    return services;
  }

  // Counted before the start, so end_workers cannot wait for too few workers.
  void spawn(std::uint64_t generation = 1) {
    {
      std::lock_guard lock(mutex_);
      ++spawned_;
    }
    spawn_relay_worker(app, state, generation, services());
  }

  // `count` is the total since the fixture was made, not the number of further ends. The predicate
  // also covers a worker that ended before the wait began.
  bool wait_until_ended(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return ended_ >= count; });
  }

  std::size_t ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // Raises the generation and releases every held pull, so that each worker
  // ends at its next check; waits until all have ended.
  void end_workers() {
    // A poisoned lock is passed over: a worker that meets one ends without a new generation.
    if (Result<app::StateGuard> locked = state->lock()) ++(*locked)->relay_generation;
    // Copied out so that mutex_ is free when wait_until_ended takes it; std::mutex cannot be
    // locked twice by one thread.
    std::size_t spawned = 0;
    {
      std::lock_guard lock(mutex_);
      spawned = spawned_;
    }
    // A worker sitting in an open pull would not look at the generation until the relay's hold of
    // 20 s ran out, which is longer than kPatience. Any answer brings it to its next check.
    relay.queue_pull(FakeRelay::no_frame_answer());
    for (const std::string& path : other_pull_paths) relay.server().enqueue(path, FakeRelay::no_frame_answer());
    if (!wait_until_ended(spawned)) ADD_FAILURE() << "a relay worker did not end";
  }

  // Makes the current worker outdated without starting a successor, so what the old one still does
  // can be seen alone.
  void raise_generation() {
    Result<app::StateGuard> locked = state->lock();
    ASSERT_TRUE(locked.ok());
    ++(*locked)->relay_generation;
  }

  // A copy made under the lock, so several fields can be compared as they were at one moment while
  // the worker goes on. It throws on a poisoned lock because an ASSERT cannot be used in a
  // function that returns a value.
  app::RuntimeState copy_state() {
    Result<app::StateGuard> locked = state->lock();
    if (!locked) throw std::runtime_error("state lock: " + locked.error());
    return **locked;
  }

  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

  std::size_t selections() {
    std::lock_guard lock(mutex_);
    return selected_configs_.size();
  }

  // Counts all events since the fixture was made, the one from the worker's start included.
  bool wait_for_events(std::size_t count) {
    return eventually([&] { return app->events().size() >= count; });
  }

  // In the order of the events, so an index here matches the same index in app->events(). A
  // payload that is not JSON throws and fails the test.
  std::vector<Json> payloads() {
    std::vector<Json> parsed;
    for (const testing::EmittedEvent& event : app->events()) parsed.push_back(Json::parse(event.payload));
    return parsed;
  }

  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const testing::EmittedEvent& event : app->events()) names.push_back(event.name);
    return names;
  }

  // The line as each event carried it, which gives its history; copy_state shows only the latest
  // one.
  std::vector<std::string> last_events() {
    std::vector<std::string> lines;
    for (const Json& payload : payloads()) lines.push_back(payload["lastEvent"]);
    return lines;
  }

  // Nothing the worker writes has changed since make_initial_state.
  void expect_untouched() {
    // Compares with the initial values for make_config. The slash after the address matters: a
    // recorded selection would have replaced it with an address without one.
    const app::RuntimeState now = copy_state();
    EXPECT_EQ(now.active_region, "cn");
    EXPECT_EQ(now.active_relay_url, relay.base_url() + "/");
    EXPECT_FALSE(now.relay_connected);
    EXPECT_EQ(now.rtt_ms, std::nullopt);
    EXPECT_EQ(now.last_event, app::kInitialLastEvent);
    EXPECT_TRUE(now.snap_dimensions.empty());
  }

  // The hold exceeds kPatience, so a pull with nothing queued stays open and no unplanned no-frame
  // answer falls into a test. It has to be declared before `choice`, whose initialiser asks it for
  // its address.
  FakeRelay relay{kRoom, 20s};
  // Pull paths of rooms other than kRoom, which end_workers has to release as well.
  std::vector<std::string> other_pull_paths;
  test_support::RecordingPasteServices paste;
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
  app::SharedState state;
  // What the scripted selection gives; set before spawning.
  RelayChoice choice{"cn", relay.base_url(), 37};
  // Runs on the worker's thread during the selection; empty means that nothing happens there. It
  // is set before spawning, as it is read without a lock.
  std::function<void()> during_selection;

 private:
  // Guards the lists and counters below, which worker threads write and the test's thread reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<config::AppConfig> selected_configs_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::size_t spawned_ = 0;
  std::size_t ended_ = 0;
};

// --- Texts ----------------------------------------------------------------------

TEST(RelayWorkerTexts, FillTheirPlaceholders) {
  struct Case {
    std::string actual;
    std::string expected;
  };
  // Only the exact text "cn" gives the wording for the direct line; "CN" is treated like the
  // global one. A measured 0 ms is still a measurement and differs from none. Braces in an
  // inserted error stay as they are. Sizes round to the nearest KB with halves going up: 511 bytes
  // give 0, 512 give 1, 1535 give 1 and 1536 give 2.
  const Case cases[] = {
      {start_text("cn", 37), "线路已就绪 (国内直连 · 37ms) · 等待手机扫码拍图"},
      {start_text("global", 0), "线路已就绪 (海外节点 · 0ms) · 等待手机扫码拍图"},
      {start_text("global", std::nullopt), "正在连接海外节点..."},
      {start_text("CN", std::nullopt), "正在连接海外节点..."},
      {start_text("cn", std::nullopt), "正在连接国内直连..."},
      {ready_text("global"), "线路已就绪 (海外节点) · 等待手机扫码拍图"},
      {ready_text("cn"), "线路已就绪 (国内直连) · 等待手机扫码拍图"},
      {decryption_failed_text("Encrypted packet too short"), "端到端解密失败: Encrypted packet too short"},
      {clipboard_failed_text("JPEG decode failed: {}"), "剪贴板写入失败: JPEG decode failed: {}"},
      {delivered_text(kManualPaste, {3024, 4032}, 1536), "已写入剪贴板（手动粘贴模式） · 3024×4032 (2 KB)"},
      {delivered_text("s", {0, 0}, 511), "s · 0×0 (0 KB)"},
      {delivered_text("s", {1, 2}, 512), "s · 1×2 (1 KB)"},
      {delivered_text("s", {4294967295u, 1000000}, 1535), "s · 4294967295×1000000 (1 KB)"},
      {delivered_text("s", {1, 1}, 12 * 1024 * 1024), "s · 1×1 (12288 KB)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
  // The prefix has to match the connecting text and not the ready text, or the two could not be
  // told apart by it.
  EXPECT_TRUE(start_text("global", std::nullopt).starts_with(kConnectingPrefix));
  EXPECT_FALSE(ready_text("global").starts_with(kConnectingPrefix));
}

// --- The road of one photo ------------------------------------------------------

TEST_F(RelayWorkerTest, DeliversAPhotoAlongTheWholeRoad) {
  // The announced 3024×4032 differs from the 16×8 of the image on purpose: the clipboard must work
  // with the decoded size, while the line and the history show the announced one. 1536 bytes are
  // 1.5 KB, shown as 2 KB.
  const Bytes jpeg = jpeg_of_size(1536);
  relay.queue_pull(FakeRelay::frame_answer(make_frame(R"({"w":3024,"h":4032})", jpeg, kKey), "blob-1"));
  spawn();

  // Three waits because the signs come at different moments: the acknowledgement, then the start
  // event plus two for the photo, then a second pull. The second pull shows that the first pass is
  // over, so a pause would already be on record.
  ASSERT_TRUE(relay.wait_for_acks(1, kPatience));
  ASSERT_TRUE(wait_for_events(3));
  ASSERT_TRUE(relay.wait_for_pulls(2, kPatience));

  // Stored as a photo and as latest.jpg.
  const std::vector<fs::path> photos = inbox_photos();
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(file_bytes(photos[0]), jpeg);
  EXPECT_EQ(file_bytes(config::inbox_dir() / "latest.jpg"), jpeg);

  // Copied with the pass's flag (off: the permission is not even asked).
  ASSERT_EQ(paste.clipboard.images().size(), 1u);
  EXPECT_EQ(paste.clipboard.images()[0].width, 16u);
  EXPECT_EQ(paste.log.calls(), (std::vector<std::string>{"clipboard open", "clipboard write 16x8", "clipboard close"}));

  // Acknowledged with success and nothing else.
  const test::RecordedRequest ack = relay.acks().at(0);
  EXPECT_EQ(ack.method, "POST");
  EXPECT_EQ(ack.path, relay.ack_path_prefix() + "blob-1");
  EXPECT_EQ(ack.body, R"({"ack":true})");

  // Pulled from the selected relay, for the room, with the device hash.
  const test::RecordedRequest pull = relay.pulls().at(0);
  ASSERT_NE(pull.header("X-Device-Hash"), nullptr);
  EXPECT_EQ(*pull.header("X-Device-Hash"), kDevice);

  // Recorded, and shown twice with one snapshot.
  const std::string line = "已写入剪贴板（手动粘贴模式） · 3024×4032 (2 KB)";
  const app::RuntimeState now = copy_state();
  EXPECT_TRUE(now.relay_connected);
  EXPECT_EQ(now.last_event, line);
  ASSERT_EQ(now.snap_dimensions.size(), 1u);
  EXPECT_EQ(now.snap_dimensions[0].name, photos[0].filename().string());
  EXPECT_EQ(now.snap_dimensions[0].width, 3024u);
  EXPECT_EQ(now.snap_dimensions[0].height, 4032u);

  const std::vector<testing::EmittedEvent> events = app->events();
  ASSERT_EQ(event_names(), (std::vector<std::string>{"state-updated", "state-updated", "snap-received"}));
  EXPECT_EQ(events[1].payload, events[2].payload);
  const Json delivered = Json::parse(events[2].payload);
  EXPECT_EQ(delivered["lastEvent"], line);
  EXPECT_EQ(delivered["relayConnected"], true);
  ASSERT_EQ(delivered["recentSnaps"].size(), 1u);
  EXPECT_EQ(delivered["recentSnaps"][0]["name"], photos[0].filename().string());
  EXPECT_EQ(delivered["recentSnaps"][0]["width"], 3024);
  EXPECT_EQ(delivered["recentSnaps"][0]["height"], 4032);

  // Pulled again at once: no pause.
  EXPECT_TRUE(pauses().empty());
}

TEST_F(RelayWorkerTest, StartOnAMeasuredRelayRecordsTheSelection) {
  // No answer is queued, so the pull stays open and the state remains as the start left it.
  spawn();
  ASSERT_TRUE(wait_for_events(1));
  ASSERT_TRUE(relay.wait_for_pulls(1, kPatience));

  EXPECT_EQ(selections(), 1u);
  const app::RuntimeState now = copy_state();
  EXPECT_EQ(now.active_region, "cn");
  EXPECT_EQ(now.active_relay_url, relay.base_url());
  EXPECT_EQ(now.rtt_ms, 37u);
  // With a measured round trip the relay counts as connected before a pull has been answered;
  // without one it starts as not connected, as the next test shows.
  EXPECT_TRUE(now.relay_connected);
  EXPECT_EQ(now.last_event, "线路已就绪 (国内直连 · 37ms) · 等待手机扫码拍图");

  const Json started = payloads().at(0);
  EXPECT_EQ(app->events().at(0).name, "state-updated");
  EXPECT_EQ(started["rttMs"], 37);
  EXPECT_EQ(started["activeRelayUrl"], relay.base_url());
  EXPECT_EQ(started["lastEvent"], now.last_event);
}

TEST_F(RelayWorkerTest, ConnectingTextGivesWayToTheFirstNoFrameAnswerOnly) {
  // No measurement, so the worker starts with the connecting text and a cleared flag. The first
  // no-frame answer sets the flag and brings the ready text, the second finds nothing to replace.
  // The photo writes its line and emits twice, and the last no-frame answer leaves that line
  // alone. That makes 1 + 1 + 1 + 2 + 1 = 6 events.
  choice = {"global", relay.base_url(), std::nullopt};
  relay.queue_pull(FakeRelay::no_frame_answer());
  relay.queue_pull(FakeRelay::no_frame_answer());
  // Empty metadata gives the dimensions 0×0, and 700 bytes round to 1 KB.
  relay.queue_pull(FakeRelay::frame_answer(make_frame("{}", jpeg_of_size(700), kKey), "blob-1"));
  relay.queue_pull(FakeRelay::no_frame_answer());
  spawn();
  ASSERT_TRUE(wait_for_events(6));
  ASSERT_TRUE(relay.wait_for_pulls(5, kPatience));

  const std::string ready = "线路已就绪 (海外节点) · 等待手机扫码拍图";
  const std::string photo = "已写入剪贴板（手动粘贴模式） · 0×0 (1 KB)";
  EXPECT_EQ(last_events(), (std::vector<std::string>{"正在连接海外节点...", ready, ready, photo, photo, photo}));
  std::vector<bool> connected;
  for (const Json& payload : payloads()) connected.push_back(payload["relayConnected"]);
  EXPECT_EQ(connected, (std::vector<bool>{false, true, true, true, true, true}));
  EXPECT_TRUE(payloads().at(0)["rttMs"].is_null());
  EXPECT_EQ(event_names().at(4), "snap-received");
  EXPECT_EQ(copy_state().active_region, "global");
}

TEST_F(RelayWorkerTest, PausesOnlyAfterAFailedPullOrAnotherStatus) {
  relay.queue_pull(Answer::status_only(404));
  relay.queue_pull(Answer::status_only(202));
  relay.queue_pull(FakeRelay::no_frame_answer());
  spawn();
  // The fourth pull shows that all three answers have been dealt with, their pauses included.
  ASSERT_TRUE(relay.wait_for_pulls(4, kPatience));
  ASSERT_TRUE(wait_for_events(3));

  // 1800 ms belongs to the failed pull (404) and 1200 ms to the other status (202); the 204 is
  // followed by the next pull at once.
  EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{1800ms, 1200ms}));
  // The failed pull clears the flag and keeps the line; 202 emits nothing; 204 sets the flag again.
  std::vector<bool> connected;
  for (const Json& payload : payloads()) connected.push_back(payload["relayConnected"]);
  EXPECT_EQ(connected, (std::vector<bool>{true, false, true}));
  const std::string started = "线路已就绪 (国内直连 · 37ms) · 等待手机扫码拍图";
  EXPECT_EQ(last_events(), (std::vector<std::string>(3, started)));
  EXPECT_EQ(event_names(), (std::vector<std::string>(3, "state-updated")));
  EXPECT_TRUE(relay.acks().empty());
}

TEST_F(RelayWorkerTest, FailedStepsShowInTheLineAndTheAcknowledgement) {
  struct Case {
    const char* name;
    std::string frame;
    std::optional<std::string> clipboard_error;
    std::string error;  // as the acknowledgement carries it
    std::string line;
    bool stored;
  };
  const std::string quoted = "no \"display\" \\ 无显示";
  // 12 scans plus 600 repeats make the 612 that the error names. The image decrypts properly, so
  // it is stored first and fails only when it is decoded for the clipboard.
  const Bytes scan_bomb = test_support::with_repeated_scan(
      test_support::as_twelve_scan_progressive(test_support::make_jpeg(64, 64)), test_support::kSparseAcScan, 600);
  // The two decryption failures leave no file, whereas the two clipboard failures come after the
  // photo was stored. The acknowledgement carries the bare error, and the line puts the failed
  // stage in front of it.
  const Case cases[] = {
      {"another key", make_frame("{}", jpeg_of_size(700), kOtherKey), std::nullopt,
       "AES-256-GCM authentication tag mismatch", "端到端解密失败: AES-256-GCM authentication tag mismatch", false},
      {"empty body", "", std::nullopt, "Encrypted packet too short", "端到端解密失败: Encrypted packet too short",
       false},
      {"clipboard write", make_frame("{}", jpeg_of_size(700), kKey), quoted, "Clipboard write failed: " + quoted,
       "剪贴板写入失败: Clipboard write failed: " + quoted, true},
      {"too many scans", make_frame("{}", scan_bomb, kKey), std::nullopt,
       "JPEG decode failed: image has 612 scans, more than the limit of 500",
       "剪贴板写入失败: JPEG decode failed: image has 612 scans, more than the limit of 500", true},
  };
  // One worker goes through all cases, so the positions add up: case i is acknowledgement i, but
  // event i + 1, because event 0 is the start.
  spawn();
  ASSERT_TRUE(wait_for_events(1));

  std::size_t photos = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Set before the frame is queued, since the worker may process it at once. A case without an
    // error clears the one before it.
    paste.clipboard.set_write_error(c.clipboard_error);
    relay.queue_pull(FakeRelay::frame_answer(c.frame, "blob-" + std::to_string(i)));
    ASSERT_TRUE(relay.wait_for_acks(i + 1, kPatience));
    ASSERT_TRUE(wait_for_events(i + 2));

    const test::RecordedRequest ack = relay.acks().at(i);
    EXPECT_EQ(ack.path, relay.ack_path_prefix() + "blob-" + std::to_string(i));
    EXPECT_EQ(Json::parse(ack.body), (Json{{"ack", false}, {"error", c.error}}));
    // Comparing parsed JSON ignores the order of the keys; this pins "ack" as the first.
    EXPECT_TRUE(ack.body.starts_with(R"({"ack":false,"error":)")) << ack.body;
    EXPECT_EQ(app->events().at(i + 1).name, "state-updated");
    EXPECT_EQ(last_events().at(i + 1), c.line);
    EXPECT_EQ(copy_state().last_event, c.line);
    // The inbox is not emptied between cases, so the expected number is a running total.
    if (c.stored) ++photos;
    EXPECT_EQ(inbox_photos().size(), photos);
  }
  // The escaping of the error text, byte for byte.
  EXPECT_EQ(relay.acks().at(2).body,
            R"({"ack":false,"error":"Clipboard write failed: no \"display\" \\ 无显示"})");

  // Once the next pull has arrived the last case is complete, and the exact number of events can
  // be checked: one per failure plus the start, so no snap-received among them.
  ASSERT_TRUE(relay.wait_for_pulls(std::size(cases) + 1, kPatience));
  EXPECT_EQ(app->events().size(), std::size(cases) + 1);
  EXPECT_TRUE(copy_state().snap_dimensions.empty());
  // A photo that cannot be used is not a connection failure: the relay did answer, so the flag
  // stays set and no pause follows.
  EXPECT_TRUE(copy_state().relay_connected);
  EXPECT_TRUE(pauses().empty());
}

TEST_F(RelayWorkerTest, UnreadableFrameIsOnlyAcknowledged) {
  // The connection drops after 16 of 4096 bytes. The blob identifier came with the head, so the
  // relay can still be told, while the user sees nothing of it.
  Answer cut = FakeRelay::frame_answer(std::string(4096, 'x'), "blob-u");
  cut.close_after = 16;
  relay.queue_pull(cut);
  spawn();
  ASSERT_TRUE(relay.wait_for_acks(1, kPatience));
  // This pass emits no event, so the next pull is the sign that it is over and that nothing more
  // will come of it.
  ASSERT_TRUE(relay.wait_for_pulls(2, kPatience));

  EXPECT_EQ(relay.acks().at(0).body, R"({"ack":false,"error":"Read stream failed"})");
  EXPECT_EQ(app->events().size(), 1u);
  EXPECT_TRUE(paste.log.calls().empty());
  EXPECT_TRUE(inbox_photos().empty());
  EXPECT_EQ(copy_state().last_event, "线路已就绪 (国内直连 · 37ms) · 等待手机扫码拍图");
  EXPECT_TRUE(pauses().empty());
}

TEST_F(RelayWorkerTest, FrameWithoutBlobIdIsRecordedButNotAcknowledged) {
  // Metadata may also be an array, width first and then height.
  relay.queue_pull(FakeRelay::frame_answer(make_frame("[1080,1920]", jpeg_of_size(700), kKey), ""));
  spawn();
  ASSERT_TRUE(wait_for_events(3));
  // There is no acknowledgement to wait for; the second pull shows that the time for one has
  // passed.
  ASSERT_TRUE(relay.wait_for_pulls(2, kPatience));

  EXPECT_TRUE(relay.acks().empty());
  EXPECT_EQ(copy_state().last_event, "已写入剪贴板（手动粘贴模式） · 1080×1920 (1 KB)");
  EXPECT_EQ(copy_state().snap_dimensions.size(), 1u);
}

TEST_F(RelayWorkerTest, FortyFirstPhotoDropsTheOldestHistoryEntry) {
  {
    // The enclosing block gives the lock back before the worker starts, which needs it for its
    // first step.
    Result<app::StateGuard> locked = state->lock();
    ASSERT_TRUE(locked.ok());
    // Fills the history to its limit with old-0 to old-39. One more entry pushes old-0 out, so
    // old-1 is then the oldest.
    for (int i = 0; i < 40; ++i) (*locked)->snap_dimensions.push_back({"old-" + std::to_string(i), 1, 1});
  }
  // Metadata with neither dimension is no error: the photo is delivered and recorded as 0×0.
  relay.queue_pull(FakeRelay::frame_answer(make_frame(R"({"x":1})", jpeg_of_size(700), kKey), "blob-41"));
  spawn();
  ASSERT_TRUE(wait_for_events(3));

  const std::vector<SnapDimension> history = copy_state().snap_dimensions;
  ASSERT_EQ(history.size(), 40u);
  EXPECT_EQ(history.front().name, "old-1");
  EXPECT_EQ(history.back().name, inbox_photos().at(0).filename().string());
  EXPECT_EQ(history.back().width, 0u);
  EXPECT_EQ(history.back().height, 0u);
}

// --- Generations ----------------------------------------------------------------

TEST_F(RelayWorkerTest, StaleWorkerAtStartSelectsNothingAndTouchesNothing) {
  // The generation is 2 before a worker with generation 1 starts, so its very first check ends it,
  // before it asks for a relay.
  raise_generation();
  spawn(1);
  ASSERT_TRUE(wait_until_ended(1));

  EXPECT_EQ(selections(), 0u);
  EXPECT_TRUE(relay.pulls().empty());
  EXPECT_TRUE(app->events().empty());
  expect_untouched();
}

TEST_F(RelayWorkerTest, GenerationRaisedDuringSelectionDiscardsIt) {
  // The worker passes its first check and becomes outdated while it selects. It has to check again
  // before it records the choice, or it would overwrite what a successor has set.
  during_selection = [this] { raise_generation(); };
  spawn(1);
  ASSERT_TRUE(wait_until_ended(1));

  EXPECT_EQ(selections(), 1u);
  EXPECT_TRUE(relay.pulls().empty());
  EXPECT_TRUE(app->events().empty());
  expect_untouched();
}

TEST_F(RelayWorkerTest, PhotoForAWorkerNoLongerCurrentIsDeliveredButNotRecorded) {
  // Starts with the connecting text and a cleared flag, so recording the photo would change both
  // the line and the flag.
  choice = {"global", relay.base_url(), std::nullopt};
  spawn();
  ASSERT_TRUE(relay.wait_for_pulls(1, kPatience));
  ASSERT_TRUE(wait_for_events(1));
  // Raised while the pull is open, past this pass's check. The photo that arrives then is still
  // stored, copied and acknowledged, because the relay has already handed it out; only the state
  // and the events are left alone.
  raise_generation();
  const Bytes jpeg = jpeg_of_size(700);
  relay.queue_pull(FakeRelay::frame_answer(make_frame(R"({"w":2,"h":1})", jpeg, kKey), "blob-late"));
  ASSERT_TRUE(wait_until_ended(1));

  ASSERT_EQ(inbox_photos().size(), 1u);
  EXPECT_EQ(file_bytes(inbox_photos()[0]), jpeg);
  EXPECT_EQ(paste.clipboard.images().size(), 1u);
  ASSERT_EQ(relay.acks().size(), 1u);
  EXPECT_EQ(relay.acks()[0].body, R"({"ack":true})");

  EXPECT_EQ(app->events().size(), 1u);
  const app::RuntimeState now = copy_state();
  EXPECT_EQ(now.last_event, "正在连接海外节点...");
  EXPECT_FALSE(now.relay_connected);
  EXPECT_TRUE(now.snap_dimensions.empty());
  EXPECT_EQ(relay.pulls().size(), 1u);
}

// Replaced while its pull is open, a worker ends on that pull's answer, a
// failed pull or no frame, without recording, emitting or pausing. Each start
// is chosen so that recording the answer would change the state: a failed
// pull would clear the connection flag, a no-frame answer would set it and
// replace the connecting text.
TEST_F(RelayWorkerTest, WorkerNoLongerCurrentEndsOnAFailedPullOrANoFrameAnswerRecordingNothing) {
  struct Case {
    const char* name;
    RelayChoice start;
    Answer answer;
  };
  const Case cases[] = {
      {"failed pull", {"cn", relay.base_url(), 37}, Answer::status_only(404)},
      {"no frame", {"global", relay.base_url(), std::nullopt}, FakeRelay::no_frame_answer()},
  };
  // Relay, app and counters live through both cases, so the expected numbers are running totals.
  std::size_t ended_so_far = 0;
  std::size_t pulls_so_far = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also brings the generation back to 1; otherwise the second worker would be outdated from its
    // start.
    reset_state(make_config());
    choice = c.start;
    const std::size_t events_before = app->events().size();
    spawn();
    ASSERT_TRUE(relay.wait_for_pulls(++pulls_so_far, kPatience));
    ASSERT_TRUE(wait_for_events(events_before + 1));
    const app::RuntimeState started = copy_state();
    raise_generation();
    relay.queue_pull(c.answer);
    ASSERT_TRUE(wait_until_ended(++ended_so_far));

    const app::RuntimeState now = copy_state();
    EXPECT_EQ(now.relay_connected, started.relay_connected);
    EXPECT_EQ(now.last_event, started.last_event);
    EXPECT_EQ(app->events().size(), events_before + 1);
    // A failed pull is normally followed by 1800 ms of pause; an outdated worker ends without it.
    EXPECT_TRUE(pauses().empty());
    EXPECT_EQ(relay.pulls().size(), pulls_so_far);
  }
  EXPECT_TRUE(relay.acks().empty());
}

TEST_F(RelayWorkerTest, DecryptionFailureInAWorkerNoLongerCurrentStillWritesItsLine) {
  spawn();
  ASSERT_TRUE(relay.wait_for_pulls(1, kPatience));
  ASSERT_TRUE(wait_for_events(1));
  // Unlike a delivered photo, a decryption failure is shown whatever the generation: the line and
  // its event appear although the worker is outdated.
  raise_generation();
  relay.queue_pull(FakeRelay::frame_answer(make_frame("{}", jpeg_of_size(700), kOtherKey), "blob-bad"));
  ASSERT_TRUE(wait_until_ended(1));

  const std::string line = "端到端解密失败: AES-256-GCM authentication tag mismatch";
  EXPECT_EQ(event_names(), (std::vector<std::string>{"state-updated", "state-updated"}));
  EXPECT_EQ(last_events().back(), line);
  EXPECT_EQ(copy_state().last_event, line);
  ASSERT_EQ(relay.acks().size(), 1u);
  EXPECT_EQ(Json::parse(relay.acks()[0].body)["ack"], false);
  // Ended at the top of its next pass.
  EXPECT_EQ(relay.pulls().size(), 1u);
}

TEST_F(RelayWorkerTest, NewRoomAndKeyWithoutANewGenerationTakeEffectNextPass) {
  // The relay object serves only kRoom, so the other room's paths are set up on its underlying
  // server. The fallback applies when nothing is enqueued, and its 20 s hold matches the relay's
  // own.
  const std::string other_pull = std::string("/api/relay/") + kOtherRoom + "/pull";
  const std::string other_ack = std::string("/api/relay/") + kOtherRoom + "/ack/";
  relay.server().set_fallback(other_pull, FakeRelay::no_frame_answer(), 20s);
  relay.server().set_fallback(other_ack, Answer::status_only(200));
  // Without this the worker would still be waiting in the other room's pull when the fixture tries
  // to end it.
  other_pull_paths.push_back(other_pull);

  spawn();
  // The first pull must be open before the configuration changes, so that this pass still runs
  // with the old room and key.
  ASSERT_TRUE(relay.wait_for_pulls(1, kPatience));
  {
    Result<app::StateGuard> locked = state->lock();
    ASSERT_TRUE(locked.ok());
    (*locked)->config.room_id = kOtherRoom;
    (*locked)->config.key_b64 = kOtherKey;
  }
  // Ends the pass with the old room; the next one reads the configuration again and turns to the
  // other path.
  relay.queue_pull(FakeRelay::no_frame_answer());
  ASSERT_TRUE(relay.server().wait_for_requests(other_pull, 1, kPatience));
  // Encrypted with the other key, so a delivery proves that room and key were both taken over.
  relay.server().enqueue(other_pull,
                         FakeRelay::frame_answer(make_frame(R"({"w":5,"h":6})", jpeg_of_size(700), kOtherKey), "b"));
  ASSERT_TRUE(relay.server().wait_for_requests(other_ack, 1, kPatience));
  // The start, the no-frame answer and two for the photo.
  ASSERT_TRUE(wait_for_events(4));

  const test::RecordedRequest ack = relay.server().requests_under(other_ack).at(0);
  EXPECT_EQ(ack.path, other_ack + "b");
  EXPECT_EQ(ack.body, R"({"ack":true})");
  EXPECT_EQ(copy_state().last_event, "已写入剪贴板（手动粘贴模式） · 5×6 (1 KB)");
  // The same relay as before, still pulled through by the first worker.
  EXPECT_EQ(relay.pulls().size(), 1u);
  EXPECT_EQ(selections(), 1u);
  // Nobody raised the generation, so the same worker is still running: the change took neither a
  // new worker nor a new selection.
  EXPECT_EQ(ended(), 0u);
}

TEST_F(RelayWorkerTest, AutoPasteFlagIsTheOneCopiedBeforeThePull) {
  {
    Result<app::StateGuard> locked = state->lock();
    ASSERT_TRUE(locked.ok());
    (*locked)->config.auto_paste = true;
  }
  paste.front = {"com.example.editor", "Editor"};
  spawn();
  // The open pull shows that the worker has copied its settings for this pass, with auto-paste on.
  // Switching it off now must not affect the photo that this pull brings, only the one after it.
  ASSERT_TRUE(relay.wait_for_pulls(1, kPatience));
  {
    Result<app::StateGuard> locked = state->lock();
    ASSERT_TRUE(locked.ok());
    (*locked)->config.auto_paste = false;
  }
  relay.queue_pull(FakeRelay::frame_answer(make_frame("[7,8]", jpeg_of_size(700), kKey), "blob-1"));
  // The start plus two events per photo: 3 after the first and 5 after the second.
  ASSERT_TRUE(wait_for_events(3));
  EXPECT_EQ(last_events().back(), "已自动秒贴 (Cmd+V) → Editor · 7×8 (1 KB)");

  relay.queue_pull(FakeRelay::frame_answer(make_frame("[7,8]", jpeg_of_size(700), kKey), "blob-2"));
  ASSERT_TRUE(wait_for_events(5));
  EXPECT_EQ(last_events().back(), "已写入剪贴板（手动粘贴模式） · 7×8 (1 KB)");

  // The log covers both photos, so a count of 1 means that the second neither pasted nor asked for
  // the permission.
  const std::vector<std::string> calls = paste.log.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "post Cmd+V"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ax_is_trusted"), 1);
}

// --- A poisoned lock ------------------------------------------------------------

TEST_F(RelayWorkerTest, PoisonedLockAtStartOrAfterTheSelectionEndsTheWorker) {
  struct Case {
    const char* name;
    bool poison_before_start;
    std::size_t selections;
  };
  // Poisoned at the start, the worker cannot read its configuration and never selects. Poisoned by
  // the hook, it has selected once but cannot record the choice. In both cases it ends without a
  // pull or an event.
  const Case cases[] = {{"at start", true, 0}, {"after the selection", false, 1}};
  std::size_t ended_so_far = 0;
  std::size_t selected_so_far = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_state(make_config());
    if (c.poison_before_start) {
      poison(*state);
      during_selection = nullptr;
    } else {
      // Holds its own handle to this case's state, since the hook runs later on the worker's
      // thread.
      during_selection = [cell = state] { poison(*cell); };
    }
    spawn();
    ASSERT_TRUE(wait_until_ended(++ended_so_far));
    selected_so_far += c.selections;
    EXPECT_EQ(selections(), selected_so_far);
    EXPECT_TRUE(relay.pulls().empty());
    EXPECT_TRUE(app->events().empty());
  }
}

TEST_F(RelayWorkerTest, PoisonedLockWithinAPassEndsTheWorkerAtTheNextPass) {
  // Storing, copying and acknowledging need no state, so they still happen with a poisoned lock;
  // recording and emitting do not. The pause after a failed pull is kept too, and the worker ends
  // at the lock at the top of its next pass.
  struct Case {
    const char* name;
    Answer answer;
    std::vector<std::chrono::milliseconds> pauses;
    std::size_t acks;
  };
  const Case cases[] = {
      {"delivered photo", FakeRelay::frame_answer(make_frame("{}", jpeg_of_size(700), kKey), "blob-p"), {}, 1},
      {"failed pull", Answer::status_only(404), {1800ms}, 0},
  };
  std::size_t ended_so_far = 0;
  std::size_t pulls_so_far = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_state(make_config());
    // Events, acknowledgements and pauses carry over from the case before, so each case is
    // measured from these starting points.
    const std::size_t events_before = app->events().size();
    const std::size_t acks_before = relay.acks().size();
    const std::size_t pauses_before = pauses().size();
    spawn();
    ASSERT_TRUE(relay.wait_for_pulls(++pulls_so_far, kPatience));
    // The start has to be recorded before the lock is poisoned, or the worker would end there and
    // not within a pass.
    ASSERT_TRUE(wait_for_events(events_before + 1));
    poison(*state);
    relay.queue_pull(c.answer);
    ASSERT_TRUE(wait_until_ended(++ended_so_far));

    EXPECT_EQ(app->events().size(), events_before + 1);
    EXPECT_EQ(relay.acks().size(), acks_before + c.acks);
    EXPECT_EQ(relay.pulls().size(), pulls_so_far);
    const std::vector<std::chrono::milliseconds> all = pauses();
    // Compares only the pauses added by this case. The parentheses matter: with braces the vector
    // would hold the two iterators themselves.
    EXPECT_EQ(std::vector(all.begin() + static_cast<std::ptrdiff_t>(pauses_before), all.end()), c.pauses);
  }
  // Only the first case brings a photo, and it reached the clipboard in spite of the poisoned
  // lock.
  EXPECT_EQ(paste.clipboard.images().size(), 1u);
}

}  // namespace
}  // namespace pixlatch::relay
