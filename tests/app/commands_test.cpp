/*
 * Calls the commands directly on the fixture's shared state and checks the traces they leave: the
 * state under its lock, config.json, the recorded events and the pulls that reach two loopback
 * relays. The tests fix an order of effects: the new configuration goes into memory, then to the
 * file, and only a successful save leads on to the status text, the event and, where needed, a
 * higher generation with its own worker. Generation 1 is in force at the start, and a worker whose
 * number is outdated stops at its next check. Pulls are therefore counted per room to tell an old
 * worker from its successor.
 */
#include "app/commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_fixture.hpp"
#include "app/page_events.hpp"
#include "autopaste/accessibility.hpp"
#include "common/files.hpp"
#include "config/identity.hpp"
#include "relay/relay_worker.hpp"

namespace pixlatch::app {
namespace {

namespace fs = std::filesystem;
using pixlatch::testing::EmittedEvent;

// Both texts are compared byte for byte with the last_event of a returned snapshot, so a change of
// wording in the commands has to be made here too.
constexpr std::string_view kSwitching = "正在切换中转节点...";
constexpr std::string_view kRotated = "已轮换全新 E2EE 配对密钥，请重新扫码";

// An empty text passes as well, since no foreign character is found in it; the caller checks the
// length separately.
bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Builds the expected event from the snapshot a command returned, which ties the emitted payload
// to the return value: a command that emitted one state and returned another would fail.
EmittedEvent state_updated(const UiState& ui) { return {std::string(kStateUpdatedEvent), serialize_ui_state(ui)}; }

// Workers emit beside the commands, so a command's event is looked for.
std::size_t count_of(const std::vector<EmittedEvent>& events, const EmittedEvent& event) {
  return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
}

// --- get_app_state -----------------------------------------------------------

TEST_F(CommandTest, GetAppStateGivesTheSnapshotAndChangesNothing) {
  // Differs from the initial text, so a command that reset the line to its default would be
  // noticed.
  change([](RuntimeState& state) { state.last_event = "earlier line"; });
  const RuntimeState before = peek();
  const std::string file_before = config_file_bytes();

  // Later rounds are compared with the same earlier copy, so a side effect of one call would show
  // in the next.
  for (int call = 0; call < 3; ++call) {
    Result<UiState> ui = get_app_state(state_);
    ASSERT_TRUE(ui.ok()) << ui.error();
    EXPECT_EQ(serialize_ui_state(*ui), serialize_ui_state(build_ui_state(before)));
  }

  const RuntimeState after = peek();
  EXPECT_EQ(after.config, before.config);
  EXPECT_EQ(after.last_event, "earlier line");
  EXPECT_EQ(after.relay_generation, before.relay_generation);
  EXPECT_TRUE(recorder_->events().empty());
  EXPECT_EQ(config_file_bytes(), file_before);
  EXPECT_TRUE(no_worker_running());
}

// --- set_preferences ---------------------------------------------------------

// Only the exact texts name a fixed region; with "auto" in force these are no
// change of mode at all.
TEST_F(CommandTest, SetPreferencesTakesAnyOtherModeTextAsAuto) {
  struct Case {
    std::string requested;
    bool auto_paste;
  };
  // The cases share one state. auto_paste alternates from case to case, so from the second on each
  // call has to flip the value the previous one left: " cn" turns false into true, the empty text
  // turns it back.
  for (const auto& [requested, auto_paste] :
       {Case{"CN", false}, Case{" cn", true}, Case{"", false}, Case{"Global", true}, Case{"auto ", false}}) {
    SCOPED_TRACE("regionMode \"" + requested + "\"");
    // Without the stale bytes, a file left by an earlier save could hide a call that writes
    // nothing.
    ASSERT_TRUE(write_whole_file(config_file(), "stale").ok());
    // The recorder keeps the events of earlier cases, so exactly one more than this count is
    // expected.
    const std::size_t events_before = recorder_->events().size();

    Result<UiState> ui = set_preferences(auto_paste, requested, app_, state_);
    ASSERT_TRUE(ui.ok()) << ui.error();

    EXPECT_EQ(ui->region_mode, "auto");
    EXPECT_EQ(ui->auto_paste, auto_paste);
    EXPECT_EQ(ui->last_event, kInitialLastEvent);
    const RuntimeState after = peek();
    EXPECT_EQ(after.config.region_mode, "auto");
    EXPECT_EQ(after.config.auto_paste, auto_paste);
    // Stays 1 through all five calls: "auto" replaces "auto", which is no reason to restart a
    // worker.
    EXPECT_EQ(after.relay_generation, 1u);
    EXPECT_EQ(after.last_event, kInitialLastEvent);
    EXPECT_EQ(config_file_bytes(), config::serialize_config_json(after.config));

    const std::vector<EmittedEvent> events = recorder_->events();
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back(), state_updated(*ui));
    EXPECT_TRUE(no_worker_running());
  }
}

TEST_F(CommandTest, SetPreferencesWithTheValuesInForceStillSavesAndEmits) {
  // A line such as a connected worker leaves; it must survive, because only a change of mode
  // replaces it with the switching text.
  change([](RuntimeState& state) { state.last_event = "线路已就绪 (国内直连) · 等待手机扫码拍图"; });
  ASSERT_TRUE(write_whole_file(config_file(), "{}").ok());

  Result<UiState> ui = set_preferences(config_.auto_paste, config_.region_mode, app_, state_);
  ASSERT_TRUE(ui.ok()) << ui.error();

  EXPECT_EQ(config_file_bytes(), config::serialize_config_json(config_));
  EXPECT_EQ(peek().config, config_);
  EXPECT_EQ(peek().relay_generation, 1u);
  EXPECT_EQ(ui->last_event, "线路已就绪 (国内直连) · 等待手机扫码拍图");
  EXPECT_EQ(recorder_->events(), std::vector<EmittedEvent>{state_updated(*ui)});
  // A worker started by mistake would need a moment to reach a relay. Three idle holds, 450 ms,
  // give it that time before the request lists are expected to be empty.
  std::this_thread::sleep_for(3 * kIdleHold);
  EXPECT_TRUE(no_worker_running());
  EXPECT_TRUE(cn_relay_.server().requests().empty());
  EXPECT_TRUE(global_relay_.server().requests().empty());
}

TEST_F(CommandTest, SetPreferencesChangingTheModeStartsAWorkerForTheNewRegion) {
  // As if the first worker had chosen the global relay.
  change([&](RuntimeState& state) {
    state.active_region = "global";
    state.active_relay_url = config_.global_url;
    state.relay_connected = true;
    state.rtt_ms = 12;
  });

  Result<UiState> ui = set_preferences(false, "cn", app_, state_);
  ASSERT_TRUE(ui.ok()) << ui.error();

  // The snapshot shows the new mode, still beside what the old worker found.
  EXPECT_EQ(ui->region_mode, "cn");
  EXPECT_FALSE(ui->auto_paste);
  EXPECT_EQ(ui->last_event, kSwitching);
  EXPECT_EQ(ui->active_region, "global");
  EXPECT_EQ(ui->active_relay_url, config_.global_url);
  EXPECT_TRUE(ui->relay_connected);
  EXPECT_EQ(ui->rtt_ms, 12u);
  EXPECT_EQ(count_of(recorder_->events(), state_updated(*ui)), 1u);

  config::AppConfig saved = config_;
  saved.auto_paste = false;
  saved.region_mode = "cn";
  EXPECT_EQ(config_file_bytes(), config::serialize_config_json(saved));

  // The new worker of generation 2 selects the mainland relay and polls it.
  EXPECT_TRUE(cn_relay_.wait_for_pulls(1, 5s));
  // With a fixed region the other relay gets no request at all, not even one to measure it.
  EXPECT_TRUE(global_relay_.server().requests().empty());
  // Read only after the first pull: the worker stores its region on its own thread, so an earlier
  // copy could still show "global".
  const RuntimeState after = peek();
  EXPECT_EQ(after.relay_generation, 2u);
  EXPECT_EQ(after.active_region, "cn");
  EXPECT_EQ(after.active_relay_url, config_.cn_url);
}

// A failed save keeps the new values in memory and nothing else happens.
TEST_F(CommandTest, SetPreferencesWhoseSaveFailsKeepsTheChangeInMemoryOnly) {
  change([](RuntimeState& state) { state.last_event = "before"; });
  fs::remove(config_file());
  fs::create_directory(config_file());  // nothing can be renamed over it
  // Saving directly hits the same obstacle and yields the text the command must pass on unchanged,
  // so no system message is spelled out here.
  const std::string expected_error = config::save_config(config_).error();
  ASSERT_FALSE(expected_error.empty());

  Result<UiState> ui = set_preferences(false, "global", app_, state_);
  ASSERT_FALSE(ui.ok());
  EXPECT_EQ(ui.error(), expected_error);

  RuntimeState after = peek();
  EXPECT_FALSE(after.config.auto_paste);
  EXPECT_EQ(after.config.region_mode, "global");
  EXPECT_EQ(after.relay_generation, 1u);
  EXPECT_EQ(after.last_event, "before");
  EXPECT_TRUE(recorder_->events().empty());
  EXPECT_TRUE(no_worker_running());

  // The mode in memory is already "global": once saving works again, asking
  // for it once more is no change and starts no worker.
  fs::remove(config_file());
  Result<UiState> again = set_preferences(false, "global", app_, state_);
  ASSERT_TRUE(again.ok()) << again.error();
  after = peek();
  EXPECT_EQ(after.relay_generation, 1u);
  EXPECT_EQ(after.last_event, "before");
  // The file catches up here with the values the failed call had left in memory.
  EXPECT_EQ(config_file_bytes(), config::serialize_config_json(after.config));
  EXPECT_EQ(recorder_->events(), std::vector<EmittedEvent>{state_updated(*again)});
  EXPECT_TRUE(no_worker_running());
}

// --- rotate_pairing_key ------------------------------------------------------

TEST_F(CommandTest, RotatingTheKeyMovesTheRunningWorkerToANewRoom) {
  // The number must equal the generation in force, or the worker would end at once. Waiting for
  // its first pull makes sure that the rotation meets a worker already busy in the old room.
  relay::spawn_relay_worker(app_, state_, 1);
  ASSERT_TRUE(wait_for_pulls(config_.room_id, 1));
  const std::string old_fingerprint = config::compute_key_fingerprint(config_.key_b64);

  Result<UiState> ui = rotate_pairing_key(app_, state_);
  ASSERT_TRUE(ui.ok()) << ui.error();

  EXPECT_NE(ui->room_id, config_.room_id);
  EXPECT_EQ(ui->room_id.size(), 32u);
  EXPECT_TRUE(is_lower_hex(ui->room_id));
  EXPECT_EQ(ui->device_hash, config_.device_hash);
  EXPECT_NE(ui->key_fingerprint, old_fingerprint);
  EXPECT_EQ(ui->last_event, kRotated);
  const RuntimeState rotated = peek();
  EXPECT_EQ(rotated.config.room_id, ui->room_id);
  EXPECT_EQ(rotated.config.key_b64.size(), 43u);
  EXPECT_NE(rotated.config.key_b64, config_.key_b64);
  EXPECT_EQ(ui->key_fingerprint, config::compute_key_fingerprint(rotated.config.key_b64));
  EXPECT_EQ(ui->pairing_url, make_pairing_url(rotated.active_relay_url, ui->room_id, rotated.config.key_b64));
  EXPECT_EQ(rotated.relay_generation, 2u);

  // Starts from the original configuration and replaces just the room and the key, so the
  // comparisons below also prove that the rotation left the other fields alone.
  config::AppConfig saved = config_;
  saved.room_id = rotated.config.room_id;
  saved.key_b64 = rotated.config.key_b64;
  EXPECT_EQ(rotated.config, saved);
  EXPECT_EQ(config_file_bytes(), config::serialize_config_json(saved));

  EXPECT_EQ(count_of(recorder_->events(), state_updated(*ui)), 1u);

  // The new worker pulls for the new room; the old one stops after its pull.
  EXPECT_TRUE(wait_for_pulls(ui->room_id, 1));
  // The old worker may still sit in a pull held for 150 ms. After 300 ms that pull is over and the
  // count is final; another 450 ms must add nothing to it.
  std::this_thread::sleep_for(2 * kIdleHold);
  const std::size_t old_room_pulls = pulls_for(config_.room_id);
  std::this_thread::sleep_for(3 * kIdleHold);
  EXPECT_EQ(pulls_for(config_.room_id), old_room_pulls);
  EXPECT_TRUE(wait_for_workers(1)) << "exactly one worker should be left";
}

TEST_F(CommandTest, TwoQuickRotationsLeaveOnlyTheNewestWorker) {
  Result<UiState> first = rotate_pairing_key(app_, state_);
  Result<UiState> second = rotate_pairing_key(app_, state_);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();

  EXPECT_NE(first->room_id, second->room_id);
  // One step per rotation, 1 to 2 to 3, although nothing waits for the first new worker before the
  // second rotation.
  EXPECT_EQ(peek().relay_generation, 3u);
  EXPECT_EQ(peek().config.room_id, second->room_id);
  const std::vector<EmittedEvent> events = recorder_->events();
  EXPECT_EQ(count_of(events, state_updated(*first)), 1u);
  EXPECT_EQ(count_of(events, state_updated(*second)), 1u);

  // A second pull shows that the newest worker goes on polling after its first idle answer.
  EXPECT_TRUE(wait_for_pulls(second->room_id, 2));
  // The worker of the first rotation ended at its first generation check.
  EXPECT_TRUE(wait_for_workers(1));
  const std::size_t first_room_pulls = pulls_for(first->room_id);
  // Zero or one, depending on timing: the second rotation may come before the first worker's pull
  // or while it is held.
  EXPECT_LE(first_room_pulls, 1u);
  std::this_thread::sleep_for(3 * kIdleHold);
  EXPECT_EQ(pulls_for(first->room_id), first_room_pulls);
}

TEST_F(CommandTest, RotationWhoseSaveFailsKeepsTheNewPairInMemoryOnly) {
  change([](RuntimeState& state) { state.last_event = "before"; });
  fs::remove(config_file());
  fs::create_directory(config_file());
  const std::string expected_error = config::save_config(config_).error();

  Result<UiState> ui = rotate_pairing_key(app_, state_);
  ASSERT_FALSE(ui.ok());
  EXPECT_EQ(ui.error(), expected_error);

  // The new pair is not rolled back when the file cannot be written, but the generation stays 1,
  // so no worker is told to move to the new room.
  const RuntimeState after = peek();
  EXPECT_NE(after.config.room_id, config_.room_id);
  EXPECT_NE(after.config.key_b64, config_.key_b64);
  EXPECT_EQ(after.config.device_hash, config_.device_hash);
  EXPECT_EQ(after.relay_generation, 1u);
  EXPECT_EQ(after.last_event, "before");
  EXPECT_TRUE(recorder_->events().empty());
  EXPECT_TRUE(no_worker_running());
}

// --- a poisoned lock ---------------------------------------------------------

// The other three commands never take the lock, so they keep working.
TEST_F(CommandTest, CommandsThatTakeTheLockFailOnceItIsPoisoned) {
  poison_lock();
  const std::string file_before = config_file_bytes();

  // The second round shows that a failed attempt does not clear the poisoning.
  for (int round = 0; round < 2; ++round) {
    Result<UiState> state = get_app_state(state_);
    Result<UiState> preferences = set_preferences(false, "cn", app_, state_);
    Result<UiState> rotation = rotate_pairing_key(app_, state_);
    for (const Result<UiState>* result : {&state, &preferences, &rotation}) {
      ASSERT_FALSE(result->ok());
      EXPECT_EQ(result->error(), "State lock poisoned");
    }
  }
  // The "cn" request and the rotation would both have changed the file, so the lock must fail
  // before anything is saved.
  EXPECT_EQ(config_file_bytes(), file_before);
  EXPECT_TRUE(recorder_->events().empty());
  EXPECT_TRUE(no_worker_running());

  EXPECT_TRUE(open_inbox_folder().ok());
  open_accessibility_prompt();
  EXPECT_TRUE(wait_for_opener_calls(2, 5s));
  quit_app(app_);
  EXPECT_EQ(recorder_->exit_requests(), std::vector<int>{0});
}

// --- open_inbox_folder, open_accessibility_prompt, quit_app -------------------

TEST_F(CommandTest, OpenInboxFolderCreatesTheMissingDirectoriesAndStartsTheOpener) {
  // Takes config.json and the data directory along, so the command has to create two levels.
  fs::remove_all(data_dir());

  Result<void> opened = open_inbox_folder();
  ASSERT_TRUE(opened.ok()) << opened.error();

  EXPECT_TRUE(fs::is_directory(data_dir() / "inbox"));
  // The opener runs as a process of its own and records its argument some time after the command
  // has returned, so the list is read only after this wait.
  ASSERT_TRUE(wait_for_opener_calls(1, 5s));
  EXPECT_EQ(opener_calls(), std::vector<std::string>{(data_dir() / "inbox").string()});

  // An inbox that exists already is no error.
  ASSERT_TRUE(open_inbox_folder().ok());
  EXPECT_TRUE(wait_for_opener_calls(2, 5s));
}

TEST_F(CommandTest, OpenInboxFolderFailsWithTheSystemsTextAndOpensNothing) {
  struct Case {
    const char* what;
    fs::path plain_file;
  };
  for (const Case& blocked : {Case{"a file instead of the data directory", ".pixlatch"},
                              Case{"a file instead of the inbox", ".pixlatch/inbox"}}) {
    SCOPED_TRACE(blocked.what);
    fs::remove_all(data_dir());
    // Creates what lies above the blocking file: just HOME for ".pixlatch", but also the data
    // directory for ".pixlatch/inbox". Either way a plain file stands where a directory is needed,
    // hence ENOTDIR in both cases.
    fs::create_directories((test_home() / blocked.plain_file).parent_path());
    ASSERT_TRUE(write_whole_file(test_home() / blocked.plain_file, "not a folder").ok());

    Result<void> opened = open_inbox_folder();
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), error_text(ENOTDIR));
  }
  // The absence of a call cannot be waited for, so a wrongly started opener gets 300 ms to record
  // itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(opener_calls().empty());
}

TEST_F(CommandTest, OpenInboxFolderReportsAnOpenerThatCannotStart) {
  // Mode 0644 has no execute bit, so the tool is found but cannot be started, which gives EACCES.
  // The inbox exists afterwards because it is created before the opener is tried.
  ASSERT_EQ(chmod(opener_tool().c_str(), 0644), 0);

  Result<void> opened = open_inbox_folder();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), error_text(EACCES));
  EXPECT_TRUE(fs::is_directory(data_dir() / "inbox"));
}

TEST_F(CommandTest, OpenAccessibilityPromptStartsTheOpenerOnTheSettingsPane) {
  open_accessibility_prompt();
  ASSERT_TRUE(wait_for_opener_calls(1, 5s));
  EXPECT_EQ(opener_calls(), std::vector<std::string>{std::string(autopaste::kAccessibilityPaneUrl)});

  // Without a tool that starts it still returns quietly.
  ASSERT_EQ(chmod(opener_tool().c_str(), 0644), 0);
  open_accessibility_prompt();
  EXPECT_TRUE(recorder_->events().empty());
}

TEST_F(CommandTest, QuitAppRequestsExitZeroAndTouchesNothing) {
  const std::string file_before = config_file_bytes();
  // Rewriting the file with equal contents would pass the comparison of bytes; the modification
  // time reveals it.
  const auto modified_before = fs::last_write_time(config_file());

  quit_app(app_);

  EXPECT_EQ(recorder_->exit_requests(), std::vector<int>{0});
  EXPECT_EQ(config_file_bytes(), file_before);
  EXPECT_EQ(fs::last_write_time(config_file()), modified_before);
  EXPECT_TRUE(recorder_->events().empty());
  EXPECT_EQ(peek().relay_generation, 1u);
}

}  // namespace
}  // namespace pixlatch::app
