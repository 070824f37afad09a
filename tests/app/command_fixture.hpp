#pragma once

// What the command tests share: one temporary HOME and a PATH holding only a
// recording `xdg-open` for the whole test program (a relay worker may run
// while a test does, so the environment never changes once tests start), two
// loopback relays that any worker the commands start talks to, and the
// shared state with a recording application.
//
// Every test ends the workers it started before its fixtures go away: the
// teardown raises the generation and waits until no worker holds the state
// or the application any more.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_handle.hpp"
#include "app/shared_state.hpp"
#include "config/app_config.hpp"
#include "support/loopback_server.hpp"
#include "support/recording_app.hpp"

namespace pixlatch::app {

using namespace std::chrono_literals;

// The process-wide HOME, and what the recording opener has been started on.
std::filesystem::path test_home();
std::filesystem::path opener_tool();
std::vector<std::string> opener_calls();
bool wait_for_opener_calls(std::size_t count, std::chrono::milliseconds timeout);

// A recording application that also notes, for every event emitted on the
// test's own thread (where the commands run), whether the state lock was free
// at that moment: a command must never emit while holding it.
class LockProbingApp : public pixlatch::testing::RecordingApp {
 public:
  // Probes the emits made on the calling thread from now on.
  void watch(StateCell* cell) {
    cell_ = cell;
    test_thread_ = std::this_thread::get_id();
  }
  void emit(std::string_view event, std::string payload_json) override;

  // Joins the probes; true when every probed emit found the lock free.
  bool lock_was_free_at_every_emit();

 private:
  StateCell* cell_ = nullptr;
  std::thread::id test_thread_;
  std::mutex mutex_;
  std::vector<std::thread> probes_;
  bool held_at_emit_ = false;
};

class CommandTest : public ::testing::Test {
 protected:
  CommandTest();
  void SetUp() override;
  void TearDown() override;

  // A copy of the runtime state (the lock must not be poisoned).
  RuntimeState peek();
  // Changes the state under the lock.
  template <class Change>
  void change(Change&& change_state) {
    auto guard = state_->lock();
    ASSERT_TRUE(guard.ok());
    change_state(**guard);
  }
  // Makes every later lock attempt fail.
  void poison_lock();

  // True once no relay worker holds the state or the application any more.
  bool workers_ended(std::chrono::milliseconds timeout = 10s) const;
  bool no_worker_running() const { return state_.use_count() == 1 && app_.use_count() == 1; }
  // True once exactly `count` workers hold the state.
  bool wait_for_workers(long count, std::chrono::milliseconds timeout = 5s) const;

  // Pulls for `room` received by either relay.
  std::size_t pulls_for(const std::string& room);
  bool wait_for_pulls(const std::string& room, std::size_t count, std::chrono::milliseconds timeout = 5s);

  std::filesystem::path data_dir() const { return test_home() / ".pixlatch"; }
  std::filesystem::path config_file() const { return data_dir() / "config.json"; }
  std::string config_file_bytes() const;

  // Idle pulls are held this long and answered "no frame", so a worker
  // reaches its next generation check soon.
  static constexpr std::chrono::milliseconds kIdleHold{150};

  test::FakeRelay cn_relay_;
  test::FakeRelay global_relay_;
  config::AppConfig config_;  // the configuration in force at the start, also in config.json
  SharedState state_;
  AppHandle app_;
  LockProbingApp* recorder_ = nullptr;  // app_, for its records
};

}  // namespace pixlatch::app
