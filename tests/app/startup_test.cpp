#include "app/startup.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/runtime_state.hpp"
#include "config/app_config.hpp"
#include "platform/opener.hpp"
#include "support/recording_app.hpp"
#include "support/sample_config.hpp"

namespace pixlatch::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pixlatch::testing::RecordingApp;
using pixlatch::testing::RecordingWindow;
using Calls = std::vector<std::string>;

// One temporary HOME and a PATH that holds only a recording xdg-open, for the
// whole program: the tray's "inbox" item must never start a real file manager.
class StartupEnvironment : public ::testing::Environment {
 public:
  // These paths derive from root_, so they mean something only after SetUp has run.
  static fs::path root() { return root_; }
  static fs::path home() { return root_ / "home"; }
  static fs::path opener_log() { return root_ / "opener.log"; }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pixlatch-startup-XXXXXX").string();
    // mkdtemp replaces the X's inside the string's own buffer, so pattern holds the real directory
    // name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(home());
    fs::create_directories(root_ / "bin");
    const fs::path tool = root_ / "bin" / std::string(platform::kOpenTool);
    // Appends its first argument to the log as one line. /bin/sh is named by its full path and
    // printf is a shell builtin, since PATH will hold no other program. The temporary stream
    // closes at the end of this statement, so the script is complete before it is made executable
    // and run.
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opener_log().string() << "'\n";
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    setenv("HOME", home().c_str(), 1);
    setenv("PATH", (root_ / "bin").c_str(), 1);
    // Snapshots then answer the Accessibility question at once.
    unsetenv("DISPLAY");
  }

  void TearDown() override {
    // The error code overload keeps a failed clean-up from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

 private:
  static inline fs::path root_;
};

// Initialising this constant registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new StartupEnvironment);

// A log that does not exist yet cannot be opened, the first getline fails and the result is empty:
// no opener has run.
Calls opener_calls() {
  std::ifstream in(StartupEnvironment::opener_log());
  Calls calls;
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

// The opener's line may appear after the handler has returned, so the log is read again every 10
// ms for up to 5 s. True means at least count lines; a test that needs an exact number compares
// opener_calls() afterwards.
bool wait_for_opener_calls(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (opener_calls().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A window whose every call fails, after it has been recorded.
class FailingWindow : public RecordingWindow {
 public:
  // The base methods run first, so a failing call is recorded and still changes the recorded
  // visibility: hide on a visible FailingWindow returns an error, yet visible() is false
  // afterwards. Tests can therefore check which calls were tried and in what order, apart from how
  // the caller treats the errors.
  explicit FailingWindow(bool visible) : RecordingWindow(visible) {}
  Result<bool> is_visible() override {
    (void)RecordingWindow::is_visible();
    return fail("is_visible failed");
  }
  Result<void> show() override {
    (void)RecordingWindow::show();
    return fail("show failed");
  }
  Result<void> hide() override {
    (void)RecordingWindow::hide();
    return fail("hide failed");
  }
  Result<void> minimize() override {
    (void)RecordingWindow::minimize();
    return fail("minimize failed");
  }
  Result<void> set_focus() override {
    (void)RecordingWindow::set_focus();
    return fail("set_focus failed");
  }
};

// Gives each test an empty home, no opener log and an application without windows. A test that
// needs the main window adds it itself, because a missing window is one of the cases under test.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ignored;
    fs::remove_all(StartupEnvironment::home(), ignored);
    fs::create_directories(StartupEnvironment::home());
    // Without this, lines from an earlier test would satisfy wait_for_opener_calls at once.
    fs::remove(StartupEnvironment::opener_log(), ignored);
  }

  // The window goes to whatever recorder_ points at now, under the label the handlers look up. The
  // returned pointer shares ownership, so the test can read the window's records after the handler
  // is done.
  std::shared_ptr<RecordingWindow> add_main_window(bool visible) {
    auto window = std::make_shared<RecordingWindow>(visible);
    recorder_->add_window("main", window);
    return window;
  }

  // recorder_ and app_ name the same object, one for reading the records and one for passing to
  // the handlers. A test that replaces one must replace the other, or it would inspect an
  // application that was not used.
  std::shared_ptr<RecordingApp> recorder_ = std::make_shared<RecordingApp>();
  AppHandle app_ = recorder_;
};

// --- The tray menu and icon --------------------------------------------------

TEST_F(StartupTest, TheTrayMenuHasItsFourEntriesWithTheirExactTexts) {
  Result<shell::Menu> menu = make_tray_menu();
  ASSERT_TRUE(menu.ok()) << menu.error();
  ASSERT_EQ(menu->entries.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<shell::MenuSeparator>(menu->entries[2]));

  // bytes is the length in UTF-8, where each of these Chinese characters takes three. For "show":
  // 2 * 3 + 1 + 8 + 1 + 4 * 3 = 28. Index 2 is absent because the separator stands there.
  struct Expected {
    std::size_t index;
    std::string id;
    std::string text;
    std::size_t bytes;
  };
  const Expected items[] = {
      {0, "show", "打开 Pixlatch 配对面板", 28},
      {1, "inbox", "打开本地收图目录 (~/.pixlatch/inbox)", 44},
      {3, "quit", "退出 Pixlatch", 15},
  };
  for (const Expected& expected : items) {
    // get_if gives null when the entry is a separator, and the assertion then stops the test
    // before item is dereferenced.
    const auto* item = std::get_if<shell::MenuItem>(&menu->entries[expected.index]);
    ASSERT_NE(item, nullptr) << expected.id;
    EXPECT_EQ(item->id, expected.id);
    EXPECT_EQ(item->text, expected.text);
    EXPECT_EQ(item->text.size(), expected.bytes) << expected.id;
    EXPECT_TRUE(item->enabled) << expected.id;
    EXPECT_EQ(item->shortcut, "") << expected.id;
  }
}

TEST_F(StartupTest, TheTrayIconCarriesTheImageTooltipAndMenuAndNeverOpensTheMenuOnALeftClick) {
  Result<shell::TrayIconSpec> spec = make_tray_icon_spec(app_);
  ASSERT_TRUE(spec.ok()) << spec.error();
  EXPECT_EQ(spec->image.width, 44);
  EXPECT_EQ(spec->image.height, 44);
  EXPECT_EQ(spec->tooltip, "Pixlatch · 手机拍照直贴电脑 Agent");
  // Again UTF-8 bytes: 8 for the name, 4 for the dot with its spaces, 8 * 3 = 24 for the Chinese
  // text and 6 for " Agent" make 42.
  EXPECT_EQ(spec->tooltip.size(), 42u);
  EXPECT_EQ(spec->title, "Pixlatch");
  // A left click already toggles the window through on_event, so it must not open the menu as
  // well.
  EXPECT_EQ(spec->left_click_menu, shell::LeftClickMenu::never);
  ASSERT_TRUE(spec->menu.has_value());
  EXPECT_EQ(spec->menu->entries.size(), make_tray_menu()->entries.size());

  // Both handlers act on the application they were built for.
  auto window = add_main_window(true);
  ASSERT_TRUE(spec->on_event);
  // The window starts visible, so one left release has to hide it; this shows that on_event
  // reaches the window of app_.
  spec->on_event({shell::TrayEventKind::click, shell::MouseButton::left, shell::ButtonState::released});
  EXPECT_FALSE(window->visible());
  ASSERT_TRUE(spec->on_menu_item);
  spec->on_menu_item("quit");
  EXPECT_EQ(recorder_->exit_requests(), std::vector<int>{0});
}

// --- The tray menu handler ---------------------------------------------------

TEST_F(StartupTest, ShowShowsAndFocusesTheWindowAlsoWhenItIsVisible) {
  for (bool visible : {true, false}) {
    // A fresh application for each round keeps the lookup list at exactly one "main". app_ has to
    // follow, since it still holds the previous one.
    recorder_ = std::make_shared<RecordingApp>();
    app_ = recorder_;
    auto window = add_main_window(visible);
    handle_tray_menu_item(app_, "show");
    EXPECT_EQ(window->calls(), (Calls{"show", "set_focus"})) << "visible: " << visible;
    EXPECT_TRUE(window->visible());
    EXPECT_EQ(recorder_->window_lookups(), Calls{"main"});
  }
}

TEST_F(StartupTest, ShowIgnoresFailuresAndAMissingWindow) {
  // show fails here and set_focus is tried all the same: an error from the first call must not cut
  // the second one short.
  auto failing = std::make_shared<FailingWindow>(false);
  recorder_->add_window("main", failing);
  handle_tray_menu_item(app_, "show");
  EXPECT_EQ(failing->calls(), (Calls{"show", "set_focus"}));

  auto without_window = std::make_shared<RecordingApp>();
  handle_tray_menu_item(without_window, "show");
  EXPECT_EQ(without_window->window_lookups(), Calls{"main"});
  EXPECT_TRUE(without_window->exit_requests().empty());
}

TEST_F(StartupTest, QuitAsksForExitStatusZero) {
  auto window = add_main_window(true);
  // Quitting goes through the application's exit request alone; the window is neither hidden nor
  // asked anything.
  handle_tray_menu_item(app_, "quit");
  EXPECT_EQ(recorder_->exit_requests(), std::vector<int>{0});
  EXPECT_TRUE(window->calls().empty());
}

TEST_F(StartupTest, OnlyTheExactIdentifiersDoAnything) {
  auto window = add_main_window(false);
  // Near misses in case, surrounding blanks, a trailing newline, a longer and a shorter word, and
  // "main", which is a window label and not a menu identifier. A comparison that trimmed, folded
  // case or matched prefixes would fail on one of them.
  for (const char* id : {"", "Show", "SHOW", "show ", " quit", "quit\n", "Quit", "inbox2", "inbo", "main", "hide"}) {
    handle_tray_menu_item(app_, id);
  }
  EXPECT_TRUE(window->calls().empty());
  EXPECT_TRUE(recorder_->window_lookups().empty());
  EXPECT_TRUE(recorder_->exit_requests().empty());
  // "inbox" would have created the inbox before it started the opener.
  EXPECT_FALSE(fs::exists(StartupEnvironment::home() / ".pixlatch"));
}

TEST_F(StartupTest, InboxCreatesTheMissingInboxAndOpensIt) {
  const fs::path inbox = StartupEnvironment::home() / ".pixlatch" / "inbox";
  // The fixture left the home empty, so the handler has to create both .pixlatch and inbox below
  // it.
  handle_tray_menu_item(app_, "inbox");
  EXPECT_TRUE(fs::is_directory(inbox));
  // The directory is there when the handler returns, but the opener's log line may come later,
  // hence the wait before the comparison.
  ASSERT_TRUE(wait_for_opener_calls(1));
  EXPECT_EQ(opener_calls(), Calls{inbox.string()});
  EXPECT_TRUE(recorder_->window_lookups().empty());
  EXPECT_TRUE(recorder_->exit_requests().empty());
}

TEST_F(StartupTest, InboxThatCannotBeCreatedIsQuietlyLeftAlone) {
  // A plain file where the data directory belongs.
  std::ofstream(StartupEnvironment::home() / ".pixlatch") << "not a directory";
  // .pixlatch is a file, so inbox cannot be made below it. The handler gives up before it starts
  // the opener, leaves the file in place and does not end the application.
  handle_tray_menu_item(app_, "inbox");
  EXPECT_TRUE(fs::is_regular_file(StartupEnvironment::home() / ".pixlatch"));
  EXPECT_TRUE(opener_calls().empty());
  EXPECT_TRUE(recorder_->exit_requests().empty());
}

// --- Leftovers of an earlier run ------------------------------------------------

// A run killed in the middle of writing (a logout while an 11 MB photo is
// stored) leaves its temporary files; the next start removes them, but not
// those that a second instance is writing at this moment.
TEST_F(StartupTest, LeftoverTemporaryFilesAreRemovedButThoseOfARunningInstanceStay) {
  const fs::path data = StartupEnvironment::home() / ".pixlatch";
  const fs::path inbox = data / "inbox";
  fs::create_directories(inbox);
  const pid_t ended = ::fork();
  // _exit leaves the child without running exit handlers or flushing the stream buffers it copied
  // from the test program, which could print output twice.
  if (ended == 0) ::_exit(0);
  // A failed fork gives -1, which would make waitpid wait for any child and put "-1" into a file
  // name. After the waitpid the child is reaped, so its number no longer belongs to a process, not
  // even a zombie.
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  // This test program plays the running instance: its number belongs to a live process.
  const std::string self = std::to_string(::getpid());
  // Creates a file and sets its access and modification times back by age_seconds, so that an age
  // of 120 needs no two minutes of waiting.
  const auto put = [](const fs::path& path, std::time_t age_seconds) {
    std::ofstream(path) << "partly written";
    const std::time_t when = std::time(nullptr) - age_seconds;
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  };
  // The owner has ended, so this one must go although it is brand new.
  put(data / (".config.json.tmp-" + std::to_string(ended) + "-9f3c2a1b0d4e5f60"), 0);
  // The owner is alive, but at 120 s the file is too old to be a write in progress, so it must go
  // as well.
  put(inbox / (".photo-1798000000000.jpg.tmp-" + self + "-0a1b2c3d4e5f6071"), 120);
  // A live owner and a fresh time: the one temporary file that must stay.
  put(inbox / (".latest.jpg.tmp-" + self + "-8293a4b5c6d7e8f9"), 0);
  // As old as the removed one above but without the temporary name, so a finished photo must stay
  // whatever its age.
  put(inbox / "photo-1797999999999.jpg", 120);

  remove_leftover_temporary_files();
  std::vector<std::string> left;
  for (const fs::path& directory : {data, inbox}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      // data also contains the inbox directory itself, which this test leaves out of the list.
      if (entry.is_regular_file()) left.push_back(entry.path().filename());
    }
  }
  // directory_iterator gives no fixed order. Sorted, the name with the leading dot comes before
  // "photo".
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".latest.jpg.tmp-" + self + "-8293a4b5c6d7e8f9", "photo-1797999999999.jpg"}));
}

// --- The tray icon handler and toggle_main_window ------------------------------

TEST_F(StartupTest, OnlyALeftButtonReleaseTogglesTheWindow) {
  using shell::ButtonState;
  using shell::MouseButton;
  using shell::TrayEventKind;
  // A full click brings a press and a release; acting on both would toggle twice and leave the
  // window as it was. Double-click events are ignored in either button state, so they add no
  // toggle of their own.
  const shell::TrayEvent ignored[] = {
      {TrayEventKind::click, MouseButton::left, ButtonState::pressed},
      {TrayEventKind::click, MouseButton::right, ButtonState::pressed},
      {TrayEventKind::click, MouseButton::right, ButtonState::released},
      {TrayEventKind::click, MouseButton::middle, ButtonState::pressed},
      {TrayEventKind::click, MouseButton::middle, ButtonState::released},
      {TrayEventKind::double_click, MouseButton::left, ButtonState::pressed},
      {TrayEventKind::double_click, MouseButton::left, ButtonState::released},
      {TrayEventKind::double_click, MouseButton::right, ButtonState::pressed},
  };
  auto window = add_main_window(true);
  for (const shell::TrayEvent& event : ignored) handle_tray_icon_event(app_, event);
  EXPECT_TRUE(window->calls().empty());
  EXPECT_TRUE(recorder_->window_lookups().empty());

  const shell::TrayEvent left_release{TrayEventKind::click, MouseButton::left, ButtonState::released};
  handle_tray_icon_event(app_, left_release);
  // Calls pile up in the window's list: the first release adds two entries and the second three
  // more, which is why the next expectation repeats these two.
  EXPECT_EQ(window->calls(), (Calls{"is_visible", "hide"}));
  handle_tray_icon_event(app_, left_release);
  EXPECT_EQ(window->calls(), (Calls{"is_visible", "hide", "is_visible", "show", "set_focus"}));
  EXPECT_TRUE(window->visible());
}

TEST_F(StartupTest, ToggleHidesAVisibleWindowAndShowsAndFocusesAHiddenOne) {
  struct Case {
    const char* name;
    std::shared_ptr<RecordingWindow> window;
    Calls calls;
  };
  const Case cases[] = {
      {"visible", std::make_shared<RecordingWindow>(true), {"is_visible", "hide"}},
      {"hidden", std::make_shared<RecordingWindow>(false), {"is_visible", "show", "set_focus"}},
      // A visibility question that fails counts as hidden, and failing show
      // and focus calls are each ignored.
      {"failing", std::make_shared<FailingWindow>(true), {"is_visible", "show", "set_focus"}},
  };
  for (const Case& c : cases) {
    // The failing window is really visible, yet it must get show and set_focus. Each case has its
    // own application, so a single lookup of "main" can be checked.
    auto recorder = std::make_shared<RecordingApp>();
    recorder->add_window("main", c.window);
    toggle_main_window(recorder);
    EXPECT_EQ(c.window->calls(), c.calls) << c.name;
    EXPECT_EQ(recorder->window_lookups(), Calls{"main"}) << c.name;
    EXPECT_TRUE(recorder->exit_requests().empty()) << c.name;
  }
}

// With only a "settings" window present, the lookup of "main" finds nothing, and the handler must
// not fall back to the window that does exist.
TEST_F(StartupTest, ToggleWithoutTheMainWindowDoesNothing) {
  auto other = std::make_shared<RecordingWindow>(true);
  recorder_->add_window("settings", other);
  toggle_main_window(app_);
  EXPECT_EQ(recorder_->window_lookups(), Calls{"main"});
  EXPECT_TRUE(other->calls().empty());
}

// --- The window-event hook -----------------------------------------------------

TEST_F(StartupTest, ACloseRequestIsPreventedAndHidesTheWindowOnlyWhileTheTrayIconIsShown) {
  struct Case {
    const char* name;
    bool tray_icon_embedded;
    bool window_fails;
    Calls calls;
  };
  // Without a tray icon on screen a hidden window could never come back, so
  // it is minimised instead. A failing call must not let the window close.
  const Case cases[] = {
      {"tray shown", true, false, {"hide"}},
      {"no tray", false, false, {"minimize"}},
      {"tray shown, failing window", true, true, {"hide"}},
      {"no tray, failing window", false, true, {"minimize"}},
  };
  for (const Case& c : cases) {
    auto recorder = std::make_shared<RecordingApp>();
    recorder->set_tray_icon_embedded(c.tray_icon_embedded);
    std::shared_ptr<RecordingWindow> window =
        c.window_fails ? std::make_shared<FailingWindow>(true) : std::make_shared<RecordingWindow>(true);
    // The handler answers through the event itself: it sets close_prevented, and the window stays
    // open only if that flag is set, whatever hide or minimize returned.
    shell::WindowEvent close{.kind = shell::WindowEventKind::close_requested};
    handle_window_event(recorder, *window, close);
    EXPECT_TRUE(close.close_prevented) << c.name;
    EXPECT_EQ(window->calls(), c.calls) << c.name;
    // Holds for the minimised cases as well, because the recording window counts minimised as not
    // visible, and for the failing ones, because their base call still takes effect.
    EXPECT_FALSE(window->visible()) << c.name;
    EXPECT_TRUE(recorder->exit_requests().empty()) << c.name;
  }

  // A window whose application has ended has no tray either.
  RecordingWindow orphan(true);
  shell::WindowEvent close{.kind = shell::WindowEventKind::close_requested};
  // With a null application the handler cannot ask about the tray, so it must test the handle
  // first and take the path without a tray.
  handle_window_event(nullptr, orphan, close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_EQ(orphan.calls(), Calls{"minimize"});
}

TEST_F(StartupTest, OtherWindowEventsAreIgnored) {
  using shell::WindowEventKind;
  RecordingWindow window(true);
  for (bool embedded : {true, false}) {
    recorder_->set_tray_icon_embedded(embedded);
    for (WindowEventKind kind : {WindowEventKind::focused, WindowEventKind::unfocused, WindowEventKind::moved,
                                 WindowEventKind::resized, WindowEventKind::destroyed}) {
      // A new event for each kind, so a close_prevented set in one round cannot carry over into
      // the next.
      shell::WindowEvent event{.kind = kind};
      handle_window_event(app_, window, event);
      EXPECT_FALSE(event.close_prevented);
    }
  }
  EXPECT_TRUE(window.calls().empty());
}

TEST_F(StartupTest, OnlyATrayIconThatNoHostTookWritesTheLineOnStandardError) {
  Result<shell::TrayIconSpec> spec = make_tray_icon_spec(app_);
  ASSERT_TRUE(spec.ok()) << spec.error();
  // An unset handler stops the test here instead of being called below.
  ASSERT_TRUE(spec->on_start_placement);

  ::testing::internal::CaptureStderr();
  // GetCapturedStderr also ends the capture, so each placement needs a capture of its own, begun
  // before the call.
  spec->on_start_placement(shell::TrayPlacement::embedded);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  spec->on_start_placement(shell::TrayPlacement::not_embedded);
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(line,
            "Pixlatch: no system tray took the tray icon; closing the window minimises it instead of hiding it\n");
  EXPECT_TRUE(recorder_->exit_requests().empty());
}

// --- A tray host that goes away or comes back ----------------------------------

TEST_F(StartupTest, ATrayThatLetsGoOfTheIconBringsBackAHiddenWindowAndSaysWhy) {
  // line tells whether kNoTrayLine is expected on standard error. It goes with bringing the window
  // back: a window that is visible already gets neither show nor the message.
  struct Case {
    const char* name;
    shell::TrayPlacement placement;
    std::shared_ptr<RecordingWindow> window;
    Calls calls;
    bool line;
  };
  const Case cases[] = {
      {"hidden, tray gone", shell::TrayPlacement::not_embedded, std::make_shared<RecordingWindow>(false),
       {"is_visible", "show"}, true},
      {"visible, tray gone", shell::TrayPlacement::not_embedded, std::make_shared<RecordingWindow>(true),
       {"is_visible"}, false},
      // The question failing counts as hidden: better a window too many on screen than none.
      {"failing, tray gone", shell::TrayPlacement::not_embedded, std::make_shared<FailingWindow>(true),
       {"is_visible", "show"}, true},
      {"hidden, tray back", shell::TrayPlacement::embedded, std::make_shared<RecordingWindow>(false), {}, false},
  };
  for (const Case& c : cases) {
    auto recorder = std::make_shared<RecordingApp>();
    recorder->add_window("main", c.window);
    // Built for this round's application, so the handler it carries finds this round's window.
    Result<shell::TrayIconSpec> spec = make_tray_icon_spec(recorder);
    ASSERT_TRUE(spec.ok()) << spec.error();
    ASSERT_TRUE(spec->on_placement_change);
    ::testing::internal::CaptureStderr();
    spec->on_placement_change(c.placement);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line ? std::string(kNoTrayLine) : "") << c.name;
    // Unlike toggling, bringing the window back calls show without set_focus. When the icon is
    // embedded again the window is not even asked whether it is visible, and a hidden one stays
    // hidden.
    EXPECT_EQ(c.window->calls(), c.calls) << c.name;
    EXPECT_TRUE(recorder->exit_requests().empty()) << c.name;
  }

  auto without_window = std::make_shared<RecordingApp>();
  ::testing::internal::CaptureStderr();
  // The lookup is made, but with no window to bring back nothing is printed.
  handle_tray_placement_change(without_window, shell::TrayPlacement::not_embedded);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(without_window->window_lookups(), Calls{"main"});
}

// --- The command hook ----------------------------------------------------------

struct RecordedReply {
  // Collects the answers in the order they come. The reply made below holds a pointer to this
  // object, so a RecordedReply must outlive its invocations and must not be moved while one is
  // open.
  std::vector<Result<std::string>> answers;

  shell::Invocation invocation(std::string command, nlohmann::ordered_json args) {
    return shell::Invocation{
        .command = std::move(command),
        .args = std::move(args),
        .reply = shell::Reply("test", [this](Result<std::string> answer) { answers.push_back(std::move(answer)); }),
    };
  }
};

class CommandHookTest : public StartupTest {
 protected:
  // The base SetUp runs first to empty the home. The configuration is finished before the state is
  // made from it, and config_ is kept so that tests can derive the expected room and key from it.
  void SetUp() override {
    StartupTest::SetUp();
    config_ = testing::sample_config("http://127.0.0.1:9");
    config_.region_mode = "cn";
    // Ends in a slash, while the pairing URL expected later has one slash before "r": the join
    // must not double it.
    config_.cn_url = "http://127.0.0.1:9/";
    state_ = make_shared_state(make_initial_state(config_));
  }

  config::AppConfig config_;
  SharedState state_;
};

TEST_F(CommandHookTest, AResultResolvesTheCallWithItsJsonText) {
  RecordedReply recorded;
  shell::Invocation call = recorded.invocation("get_app_state", nlohmann::ordered_json::object());
  EXPECT_EQ(handle_command(app_, state_, call), shell::Dispatch::handled);
  // Read straight after the call without waiting, so the reply has to be given before
  // handle_command returns, and exactly once.
  ASSERT_EQ(recorded.answers.size(), 1u);
  ASSERT_TRUE(recorded.answers[0].ok()) << recorded.answers[0].error();
  // ordered_json keeps the members as they stand in the text. The plain json type sorts them by
  // key, and the check for roomId in first place would then say nothing about the command's
  // output.
  const auto snapshot = nlohmann::ordered_json::parse(recorded.answers[0].value());
  EXPECT_EQ(snapshot.begin().key(), "roomId");
  EXPECT_EQ(snapshot["roomId"], config_.room_id);
  EXPECT_EQ(snapshot["pairingUrl"], "http://127.0.0.1:9/r/" + config_.room_id + "#k=" + config_.key_b64);

  RecordedReply quit;
  shell::Invocation quit_call = quit.invocation("quit_app", nlohmann::ordered_json::object());
  EXPECT_EQ(handle_command(app_, state_, quit_call), shell::Dispatch::handled);
  ASSERT_EQ(quit.answers.size(), 1u);
  ASSERT_TRUE(quit.answers[0].ok());
  // A command without a result still resolves with JSON text, the literal null, rather than with
  // an empty string.
  EXPECT_EQ(quit.answers[0].value(), "null");
  EXPECT_EQ(recorder_->exit_requests(), std::vector<int>{0});
}

TEST_F(CommandHookTest, AnErrorRejectsTheCallWithItsText) {
  RecordedReply recorded;
  // "yes" is a string where a boolean is expected. The call still counts as handled, because the
  // command is known and its reply carries the error; regionMode is acceptable, yet no event may
  // go out.
  shell::Invocation call = recorded.invocation("set_preferences", {{"autoPaste", "yes"}, {"regionMode", "cn"}});
  EXPECT_EQ(handle_command(app_, state_, call), shell::Dispatch::handled);
  ASSERT_EQ(recorded.answers.size(), 1u);
  ASSERT_FALSE(recorded.answers[0].ok());
  EXPECT_EQ(recorded.answers[0].error(), "invalid args `autoPaste` for command `set_preferences`: expected a boolean");
  EXPECT_TRUE(recorder_->events().empty());
}

TEST_F(CommandHookTest, AnUnknownCommandIsLeftToTheShell) {
  RecordedReply recorded;
  // A trailing blank, another case, the empty name and a name this hook does not serve: commands
  // too are matched exactly.
  for (const char* name : {"get_app_state ", "Get_App_State", "", "set_window_size"}) {
    shell::Invocation call = recorded.invocation(name, nlohmann::ordered_json::object());
    EXPECT_EQ(handle_command(app_, state_, call), shell::Dispatch::not_handled) << name;
    EXPECT_FALSE(call.reply.answered()) << name;
    // Plays the shell's part. handle_command left the reply open, so it can still be answered
    // here, and the four answers below are all from this line.
    call.reply.resolve("answered by the shell");
  }
  ASSERT_EQ(recorded.answers.size(), 4u);
  for (const Result<std::string>& answer : recorded.answers) EXPECT_EQ(answer.value(), "answered by the shell");
}

}  // namespace
}  // namespace pixlatch::app
