/*
 * Gives command tests a private home directory, a recording opener and two local relays in place
 * of the real surroundings. The environment is prepared once for the process, and SetUp then
 * empties the home and builds a new state and recording app for each test. Every emit on the test
 * thread probes whether the state lock is free, and TearDown evaluates the probes before it ends
 * the relay workers. Workers are counted through the reference count of state_, so another lasting
 * copy of that pointer would upset the waits.
 */
#include "app/command_fixture.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/files.hpp"
#include "platform/opener.hpp"

namespace pixlatch::app {
namespace {

namespace fs = std::filesystem;

const std::string kRoom = "0123456789abcdef0123456789abcdef";
const std::string kKey = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE";

// Built on first use and empty until the environment's SetUp assigns it. The paths derived from it
// are computed at each call, so they are valid only after that.
fs::path& environment_root() {
  static fs::path root;
  return root;
}

fs::path opener_log() { return environment_root() / "opener.log"; }

// Set once, before the first test and any worker thread.
class CommandEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pixlatch-commands-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern holds
    // the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    environment_root() = pattern;
    fs::create_directories(environment_root() / "home");
    fs::create_directories(environment_root() / "bin");
    std::ofstream(opener_tool()) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opener_log().string() << "'\n";
    ASSERT_EQ(chmod(opener_tool().c_str(), 0755), 0);

    setenv("HOME", test_home().c_str(), 1);
    // Only the recording tool can be found, never a real one.
    setenv("PATH", (environment_root() / "bin").c_str(), 1);
    // The Accessibility answer is a quick false without a display.
    unsetenv("DISPLAY");
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(environment_root(), ignored);
  }
};

// The registration happens during static initialization, before the tests are run. GoogleTest owns
// the object and deletes it, so the pointer must not be freed here.
[[maybe_unused]] const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new CommandEnvironment);

}  // namespace

fs::path test_home() { return environment_root() / "home"; }

// Carries the name that the platform code looks for, so the search through PATH ends at this
// script.
fs::path opener_tool() { return environment_root() / "bin" / std::string(platform::kOpenTool); }

// A log that does not exist yet cannot be opened and gives an empty list, which means no calls.
std::vector<std::string> opener_calls() {
  std::ifstream in(opener_log());
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

bool wait_for_opener_calls(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count is a minimum and is tested before the deadline, so even a zero timeout looks once.
  while (opener_calls().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Emits from other threads are recorded without a probe, since only a command called by the test
// is under examination.
void LockProbingApp::emit(std::string_view event, std::string payload_json) {
  if (cell_ != nullptr && std::this_thread::get_id() == test_thread_) {
    // Shared with the probe because a blocked probe outlives this call and still needs the promise
    // when it gets the lock.
    auto acquired = std::make_shared<std::promise<void>>();
    std::future<void> done = acquired->get_future();
    // The attempt needs its own thread: a command that holds the lock would block itself here for
    // good.
    std::thread probe([cell = cell_, acquired] {
      (void)cell->lock();
      acquired->set_value();
    });
    // A worker may hold the lock for a moment while it records; the calling
    // command holding it would keep the probe waiting for good.
    const bool free = done.wait_for(2s) == std::future_status::ready;
    std::lock_guard lock(mutex_);
    if (!free) held_at_emit_ = true;
    // Kept for joining later. Joining now would deadlock if the command holds the lock, as it can
    // release it only after emit returns.
    probes_.push_back(std::move(probe));
  }
  RecordingApp::emit(event, std::move(payload_json));
}

// Call this after the commands have returned. A probe that was blocked can then take the lock and
// end, so the joins finish.
bool LockProbingApp::lock_was_free_at_every_emit() {
  std::vector<std::thread> probes;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out under the mutex and joined without it, so a worker that emits
    // meanwhile is not held up.
    probes.swap(probes_);
  }
  for (std::thread& probe : probes) probe.join();
  std::lock_guard lock(mutex_);
  return !held_at_emit_;
}

CommandTest::CommandTest() : cn_relay_(kRoom, kIdleHold), global_relay_(kRoom, kIdleHold) {
  // Pulls for any room, so that a worker for a new room idles too.
  for (test::FakeRelay* relay : {&cn_relay_, &global_relay_}) {
    relay->server().set_fallback("/api/relay/", test::FakeRelay::no_frame_answer(), kIdleHold);
  }
  config_.room_id = kRoom;
  config_.key_b64 = kKey;
  config_.device_hash = "dev_0123456789abcdef0123";
  config_.auto_paste = true;
  config_.region_mode = "auto";
  // The relays are members and already running here, so their addresses can go into the
  // configuration.
  config_.cn_url = cn_relay_.base_url();
  config_.global_url = global_relay_.base_url();
}

void CommandTest::SetUp() {
  std::error_code ignored;
  fs::remove_all(test_home(), ignored);
  fs::create_directories(test_home());
  // The log lies outside the home directory and has to be removed separately, or calls from an
  // earlier test would count.
  fs::remove(opener_log(), ignored);
  ASSERT_EQ(chmod(opener_tool().c_str(), 0755), 0);
  // Saved before the state is made from the same values, so the file and the memory agree at the
  // start.
  ASSERT_TRUE(config::save_config(config_).ok());

  state_ = make_shared_state(make_initial_state(config_));
  auto recorder = std::make_shared<LockProbingApp>();
  // The raw pointer leaves the reference count alone, which the worker counting depends on.
  recorder->watch(state_.get());
  // Taken before the move below, which leaves the local pointer empty; app_ then keeps the object
  // alive.
  recorder_ = recorder.get();
  app_ = std::move(recorder);
}

void CommandTest::TearDown() {
  EXPECT_TRUE(recorder_->lock_was_free_at_every_emit()) << "a command emitted while holding the state lock";
  // A poisoned lock ends every worker at its next pass by itself.
  if (auto guard = state_->lock()) ++(*guard)->relay_generation;
  // The guard ended with the if statement above, so workers can take the lock, see the changed
  // generation and stop.
  EXPECT_TRUE(workers_ended()) << "a relay worker is still running";
}

RuntimeState CommandTest::peek() {
  auto guard = state_->lock();
  EXPECT_TRUE(guard.ok());
  // A poisoned lock fails the test and gives a default state, so no value is read through a
  // missing guard.
  if (!guard) return {};
  return **guard;
}

void CommandTest::poison_lock() {
  try {
    auto guard = state_->lock();
    throw std::runtime_error("unwound while holding the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(state_->lock().ok());
}

bool CommandTest::workers_ended(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!no_worker_running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool CommandTest::wait_for_workers(long count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The fixture holds one reference and each worker one more, so waiting for 2 workers means
  // waiting for a count of 3. The match is exact: surplus workers keep the wait going as well.
  while (state_.use_count() != 1 + count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::size_t CommandTest::pulls_for(const std::string& room) {
  const std::string path = "/api/relay/" + room + "/pull";
  // Adds up both relays, so a test need not know which one the worker chose: 1 pull on one and 2
  // on the other give 3.
  return cn_relay_.server().requests_under(path).size() + global_relay_.server().requests_under(path).size();
}

bool CommandTest::wait_for_pulls(const std::string& room, std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pulls_for(room) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string CommandTest::config_file_bytes() const { return read_whole_file(config_file()).bytes; }

}  // namespace pixlatch::app
