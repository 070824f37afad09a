// Running the application: start-up failures, managed state, exit requests
// from every kind of caller, and events from other threads.
#include "shell/application.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell_harness.hpp"

namespace pixlatch::shell {
namespace {

using testing::run_js;
using testing::toplevel_window_count;
using testing::TestPages;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Has no script of its own, so whatever happens in a test that uses it is started by the C++ side.
constexpr const char* plain_page = "<!doctype html><meta charset=utf-8><p>plain</p>";

TEST(Application, StartUpFailuresComeBackAsTexts) {
  struct Case {
    const char* display;  // null: unset
    const char* message;
  };
  // Copied into a string because the pointer from getenv may stop being valid once setenv or
  // unsetenv changes the variable.
  const std::string saved = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  const Case cases[] = {
      {nullptr, "cannot open display: DISPLAY is not set"},
      {":12345", "cannot open display: :12345"},
  };
  TestPages pages("/index.html", plain_page);
  for (const Case& c : cases) {
    if (c.display == nullptr) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", c.display, 1);
    }
    // Reset for each case; it must stay false, which shows that the display error is returned
    // before the set-up callback is reached.
    bool set_up = false;
    Builder builder;
    builder.on_setup([&](App&) -> Result<void> {
      set_up = true;
      return success();
    });
    Result<int> code = builder.run(pages.settings());
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error(), c.message);
    EXPECT_FALSE(set_up);
  }
  setenv("DISPLAY", saved.c_str(), 1);
}

TEST(Application, UnusableSettingsAreRefusedBeforeAnyWindowOpens) {
  // The settings ask for /index.html while the asset table holds only /other.html, so the page
  // lookup has to fail.
  TestPages wrong_key("/other.html", plain_page);
  TestPages right_key("/index.html", plain_page);
  // Both entries are the same valid window, so the repeated label "main" is the only thing left to
  // refuse.
  const WindowSettings two_mains[] = {right_key.settings().windows[0], right_key.settings().windows[0]};
  ShellSettings twice = right_key.settings();
  twice.windows = two_mains;

  struct Case {
    const ShellSettings* settings;
    const char* message;
  };
  const Case cases[] = {
      {&wrong_key.settings(), "window main: page /index.html is not in the asset table"},
      {&twice, "window main: the label is used twice"},
  };
  for (const Case& c : cases) {
    Builder builder;
    Result<int> code = builder.run(*c.settings);
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error(), c.message);
    EXPECT_EQ(toplevel_window_count(), 0);
  }
}

TEST(Application, ASetUpFailureEndsTheRunAndTakesTheWindowDown) {
  TestPages pages("/index.html", plain_page);
  bool window_was_shown = false;
  Builder builder;
  builder.on_setup([&](App& app) -> Result<void> {
    auto window = app.get_window("main");
    // The order of the checks matters: the pointer is tested first, then ok(), and only then is
    // value() read. A true result means the window was already up during set-up, so the zero
    // window count after the run shows a real teardown.
    window_was_shown = window != nullptr && window->is_visible().ok() && window->is_visible().value();
    // The run hands this text back with "set-up failed: " in front of it.
    return fail("no tray today");
  });
  Result<int> code = builder.run(pages.settings());
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error(), "set-up failed: no tray today");
  EXPECT_TRUE(window_was_shown);
  EXPECT_EQ(toplevel_window_count(), 0);
}

TEST(Application, ManagedStateAndWindowsAreFoundByTypeAndLabel) {
  struct Counter {
    int value = 7;
  };
  auto counter = std::make_shared<Counter>();
  Builder builder;
  builder.manage(counter);
  bool found_from_other_thread = true;
  Result<int> code = testing::run_with_page(builder, plain_page, [&](App& app, app::Window&) {
    // Compares pointers, so the lookup must return the very object given to manage, not an equal
    // copy. A type that was never managed, like int below, gives null.
    EXPECT_EQ(app.state<Counter>(), counter);
    EXPECT_EQ(app.state<int>(), nullptr);
    EXPECT_NE(app.get_window("main"), nullptr);
    // Labels match exactly: neither a different case nor a trailing space finds "main".
    EXPECT_EQ(app.get_window("Main"), nullptr);
    EXPECT_EQ(app.get_window("main "), nullptr);
    // Window lookup gives null off the main thread. The immediate join makes the write visible
    // before the flag is read, and because the flag starts as true, the test also fails if this
    // line never runs.
    std::thread([&] { found_from_other_thread = app.get_window("main") != nullptr; }).join();
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_FALSE(found_from_other_thread);
}

TEST(Application, AnExitRequestedInsideACommandEndsTheRunAfterItReturns) {
  // The page calls 'resolved' only once 'stop' has been answered, so a loop that kept running
  // would add a third entry to steps.
  TestPages pages("/index.html",
                  "<!doctype html><script>window.__SHELL__.invoke('stop', {}).then(v => window.__SHELL__"
                  ".invoke('resolved', {value: v}));</script>");
  std::vector<std::string> steps;
  testing::Watchdog watchdog;
  Builder builder;
  builder.on_setup([&](App& app) -> Result<void> {
    watchdog.watch(app.handle());
    return success();
  });
  builder.on_command([&](App& app, Invocation& call) {
    steps.push_back(call.command);
    if (call.command == "stop") {
      // Only records the request and returns: the handler carries on, adds its second step and
      // still answers the call.
      app.request_exit(3);
      steps.push_back("still running");
      call.reply.resolve("null");
    }
    return Dispatch::handled;
  });
  Result<int> code = builder.run(pages.settings());
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 3);
  // The loop ended before the page could make its next call.
  EXPECT_EQ(steps, (std::vector<std::string>{"stop", "still running"}));
}

TEST(Application, AnExitRequestedFromAnotherThreadEndsTheRunAndTheFirstCodeWins) {
  TestPages pages("/index.html", plain_page);
  // Lives outside the callback because the thread may outlast set-up; it is joined once the run
  // has ended.
  std::thread requester;
  testing::Watchdog watchdog;
  Builder builder;
  builder.on_setup([&](App& app) -> Result<void> {
    watchdog.watch(app.handle());
    // The handle is captured by value, so the thread does not depend on the callback's App
    // reference. Both requests come from one thread, which fixes their order: 3 is first and must
    // be the result, and 5 is ignored.
    requester = std::thread([handle = app.handle()] {
      handle->request_exit(3);
      handle->request_exit(5);
    });
    return success();
  });
  Result<int> code = builder.run(pages.settings());
  // Joined before the assertion, since a failed ASSERT returns at once and destroying a joinable
  // thread terminates the process.
  requester.join();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 3);
}

TEST(Application, EventsFromAnotherThreadArriveInOrderWithoutWaitingForTheMainLoop) {
  constexpr int event_count = 300;
  Builder builder;
  Result<int> code = testing::run_with_page(
      builder,
      "<!doctype html><script>window.got = [];"
      "window.__SHELL__.listen('tick', e => window.got.push(e.payload.n)).then(() => window.listening = true);"
      "</script>",
      [&](App& app, app::Window& window) {
        // Waits until listen has resolved; events emitted before that could be missed and leave
        // gaps in the sequence.
        ASSERT_TRUE(testing::spin_until([&] { return run_js(window, "return window.listening === true;") == true; }));
        std::atomic<bool> emitted_all{false};
        std::thread emitter([&, handle = app.handle()] {
          for (int n = 0; n < event_count; ++n) {
            // For n = 0 the payload is {"n":0,"text":"ü · 你好"}. The page keeps only n, so the
            // non-ASCII text travels along but is not compared.
            handle->emit("tick", R"({"n":)" + std::to_string(n) + R"(,"text":"ü · 你好"})");
          }
          emitted_all = true;
        });
        // The main thread is busy and serves nothing meanwhile; the emitter
        // still gets through all of its events.
        const auto busy_until = std::chrono::steady_clock::now() + 3s;
        while (!emitted_all && std::chrono::steady_clock::now() < busy_until) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(emitted_all.load());
        emitter.join();

        // Delivery needs the main loop, which was idle until now, so the count is polled up to 300
        // before the contents are compared with 0 to 299 in order.
        EXPECT_TRUE(testing::spin_until(
            [&] { return run_js(window, "return window.got.length;") == Json(event_count); }));
        Json expected = Json::array();
        for (int n = 0; n < event_count; ++n) expected.push_back(n);
        EXPECT_EQ(run_js(window, "return window.got;"), expected);
      });
  ASSERT_TRUE(code.ok()) << code.error();
}

TEST(Application, RepliesMayBeAnsweredOrDroppedOnAnotherThread) {
  std::vector<std::thread> workers;
  Builder builder;
  builder.on_command([&](App&, Invocation& call) {
    // The thread outlives this call, so it takes a copy of the command and ownership of the reply.
    // Captures are const unless the lambda is mutable, and resolve is called on the captured
    // reply.
    workers.emplace_back([command = call.command, reply = std::move(call.reply)]() mutable {
      if (command == "later") reply.resolve(R"({"y":1,"x":2})");
      // "dropped": the reply goes with the thread, unanswered.
    });
    // Returned while the reply may still be pending; handled does not mean answered.
    return Dispatch::handled;
  });
  Result<int> code = testing::run_with_page(builder, plain_page, [&](App&, app::Window& window) {
    // The catch turns the rejection of 'dropped' into its message, so both outcomes fit in one
    // array. Json is an ordered type whose objects compare in key order, so {"x":2,"y":1} would
    // not match the first element.
    EXPECT_EQ(run_js(window,
                     "const later = await window.__SHELL__.invoke('later', {});"
                     "const dropped = await window.__SHELL__.invoke('dropped', {}).catch(e => e.message);"
                     "return [later, dropped];"),
              Json::parse(R"([{"y":1,"x":2}, "Command dropped returned without an answer"])"));
  });
  for (std::thread& worker : workers) worker.join();
  ASSERT_TRUE(code.ok()) << code.error();
}

// An ephemeral web context and GTK together leave no trace in the user's
// cache and data directories.
TEST(Application, WritesNothingUnderTheUsersCacheOrDataDirectories) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path home = fs::temp_directory_path() / ("pixlatch-shell-home-" + std::to_string(getpid()));
  fs::create_directories(home);
  // With both XDG variables unset, the defaults fall under HOME as .cache and .local/share, the
  // two directories searched after the run. This has to be in place before the run starts.
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  unsetenv("XDG_DATA_HOME");

  Builder builder;
  builder.on_command([](App&, Invocation& call) {
    call.reply.resolve("{}");
    return Dispatch::handled;
  });
  // Local storage, a cookie, a command and an event are all used, so the run has something it
  // could have written to disk.
  Result<int> code = testing::run_with_page(
      builder,
      "<!doctype html><script>localStorage.setItem('k', 'v'); document.cookie = 'c=1';"
      "window.__SHELL__.listen('e', () => window.heard = true);</script>",
      [&](App& app, app::Window& window) {
        EXPECT_EQ(run_js(window, "return await window.__SHELL__.invoke('x', {});"), Json::object());
        app.emit("e", "1");
        EXPECT_TRUE(testing::spin_until([&] { return run_js(window, "return window.heard === true;") == true; }));
      });
  ASSERT_TRUE(code.ok()) << code.error();

  // Collects paths instead of counting them, so a failure prints what was left behind.
  std::vector<std::string> written;
  for (const char* under : {".cache", ".local/share"}) {
    // A missing directory is a pass, and the iterator would throw on it. Subdirectories are listed
    // too, so even an empty one counts as a trace.
    if (!fs::exists(home / under)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(home / under)) written.push_back(entry.path());
  }
  EXPECT_EQ(written, std::vector<std::string>{});
  fs::remove_all(home);
}

}  // namespace
}  // namespace pixlatch::shell
