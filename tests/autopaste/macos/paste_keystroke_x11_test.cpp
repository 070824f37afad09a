/*
 * Posts the paste keystroke through the real platform layer and reads what a window on the X
 * server receives. The recorded key names, with the modifiers held at that moment, are compared as
 * a complete list, so a stray or missing key fails. Two more tests take away the V key or the
 * display and expect false and no key events at all.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "autopaste/macos/paste_keystroke.hpp"
#include "platform/x11_key_window.hpp"

namespace pixlatch::autopaste::macos {
namespace {

using Keys = std::vector<std::string>;
using namespace std::chrono_literals;

Keys names(const std::vector<test_support::KeyRecord>& keys) {
  Keys out;
  for (const auto& key : keys) out.push_back(key.what);
  return out;
}

// Returns the time of the first match. A missing event is reported as a failure, and 0 lets the
// caller carry on.
unsigned long time_of(const std::vector<test_support::KeyRecord>& keys, const std::string& what) {
  for (const auto& key : keys) {
    if (key.what == what) return key.time;
  }
  ADD_FAILURE() << "no " << what;
  return 0;
}

TEST(PasteKeystrokeX11, ArrivesAsThePasteChordWithItsPause) {
  struct Case {
    bool is_terminal;
    Keys keys;
    std::string v_press, v_release;
  };
  // An X key event carries the modifiers as they were just before it. So the press of Control_L
  // shows no ctrl while its release does. An application gets Ctrl+V, a terminal Ctrl+Shift+V.
  const Case cases[] = {
      {false,
       {"press Control_L", "press v +ctrl", "release v +ctrl", "release Control_L +ctrl"},
       "press v +ctrl",
       "release v +ctrl"},
      {true,
       {"press Control_L", "press Shift_L +ctrl", "press v +ctrl +shift", "release v +ctrl +shift",
        "release Shift_L +ctrl +shift", "release Control_L +ctrl"},
       "press v +ctrl +shift",
       "release v +ctrl +shift"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.is_terminal ? "terminal" : "application");
    test_support::X11KeyWindow window;
    ASSERT_TRUE(window.ok());
    EXPECT_TRUE(post_paste_keystroke(c.is_terminal));
    const auto keys = window.keys_until("release Control_L +ctrl", 2s);
    EXPECT_EQ(names(keys), c.keys);
    // X times are unsigned milliseconds; the casts make a release before the press negative (100 −
    // 105 = −5) instead of huge. There is no upper bound, as a busy machine may stretch the pause.
    EXPECT_GE(static_cast<long>(time_of(keys, c.v_release)) - static_cast<long>(time_of(keys, c.v_press)), 18);
  }
}

// The missing key has to be noticed before anything is sent, otherwise Control_L alone would reach
// the window.
TEST(PasteKeystrokeX11, LayoutWithoutLatinVPostsNothing) {
  test_support::X11KeyWindow window;
  ASSERT_TRUE(window.ok());
  window.remove_latin_v();
  EXPECT_FALSE(post_paste_keystroke(false));
  EXPECT_TRUE(window.keys_until("", 200ms).empty());
}

TEST(PasteKeystrokeX11, NoDisplayPostsNothing) {
  test_support::X11KeyWindow window;
  ASSERT_TRUE(window.ok());
  // The window connects while DISPLAY is still set, so it can go on watching. The value is copied
  // because a pointer from getenv may not outlast a change of the environment.
  const std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  EXPECT_FALSE(post_paste_keystroke(true));
  // Put back at once, since later tests in this process need the display too.
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_TRUE(window.keys_until("", 200ms).empty());
}

}  // namespace
}  // namespace pixlatch::autopaste::macos
