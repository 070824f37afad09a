/*
 * Exercises the macOS-style input calls where they act on an X display. Control runs from an event
 * source to the key events made from it and on to posting them, with X11KeyWindow at the far end
 * recording what arrived. Whatever a Create call returns is given back with CFRelease, and DISPLAY
 * decides whether there is a source at all.
 */
#include "platform/macos_input.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/x11_key_window.hpp"

namespace pixlatch::platform {
namespace {

using namespace std::chrono_literals;

// DISPLAY unset for the scope.
class NoDisplay {
 public:
  NoDisplay() : saved_(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") { unsetenv("DISPLAY"); }
  ~NoDisplay() {
    // A DISPLAY that was unset or empty before stays unset.
    if (!saved_.empty()) setenv("DISPLAY", saved_.c_str(), 1);
  }

 private:
  std::string saved_;
};

TEST(MacInputX11, TrustedMeansTheDisplayTakesSyntheticInput) {
  EXPECT_TRUE(AXIsProcessTrusted());
  const void* keys[] = {kAXTrustedCheckOptionPrompt};
  const void* values[] = {kCFBooleanTrue};
  CFDictionaryRef options = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, nullptr, nullptr);
  ASSERT_NE(options, nullptr);
  EXPECT_TRUE(AXIsProcessTrustedWithOptions(options));
  CFRelease(options);

  // Lasts until the end of the test and restores DISPLAY even when an assertion leaves early. The
  // calls that were true above must now be false, so the answer may not be remembered from the
  // first call.
  NoDisplay no_display;
  EXPECT_FALSE(AXIsProcessTrusted());
  EXPECT_FALSE(AXIsProcessTrustedWithOptions(nullptr));
  EXPECT_EQ(CGEventSourceCreate(kCGEventSourceStateHIDSystemState), nullptr);
}

TEST(MacInputX11, DictionaryCreationChecksItsArguments) {
  const void* keys[] = {kAXTrustedCheckOptionPrompt};
  const void* values[] = {kCFBooleanTrue};
  EXPECT_EQ(CFDictionaryCreate(kCFAllocatorDefault, keys, values, -1, nullptr, nullptr), nullptr);
  // One entry is promised but there is no key array. Further down, null arrays are accepted
  // because the count is 0.
  EXPECT_EQ(CFDictionaryCreate(kCFAllocatorDefault, nullptr, values, 1, nullptr, nullptr), nullptr);
  // Releasing nothing, or a process-wide constant, does nothing.
  CFRelease(nullptr);
  CFRelease(kCFBooleanTrue);
  CFRelease(kAXTrustedCheckOptionPrompt);
  CFDictionaryRef empty = CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_NE(empty, nullptr);
  CFRelease(empty);
}

TEST(MacInputX11, KeyboardEventsNeedASourceAndTheVKey) {
  // Each refusal has a single cause: first a good key without a source, then a good source with
  // another key.
  EXPECT_EQ(CGEventCreateKeyboardEvent(nullptr, kVK_ANSI_V, true), nullptr);
  CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(CGEventCreateKeyboardEvent(source, 0, true), nullptr);  // kVK_ANSI_A: unknown here
  CGEventRef event = CGEventCreateKeyboardEvent(source, kVK_ANSI_V, true);
  EXPECT_NE(event, nullptr);
  CFRelease(event);
  CFRelease(source);
}

TEST(MacInputX11, EventsKeepTheirSourceAlive) {
  test_support::X11KeyWindow window;
  ASSERT_TRUE(window.ok());
  CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  ASSERT_NE(source, nullptr);
  CGEventRef down = CGEventCreateKeyboardEvent(source, kVK_ANSI_V, true);
  CGEventRef up = CGEventCreateKeyboardEvent(source, kVK_ANSI_V, false);
  // Released before posting, so the events fail here if they merely borrow the source.
  CFRelease(source);  // the events still hold it
  ASSERT_NE(down, nullptr);
  ASSERT_NE(up, nullptr);
  CGEventPost(kCGHIDEventTap, down);
  CGEventPost(kCGHIDEventTap, up);
  CFRelease(down);
  CFRelease(up);
  // No flags: the bare key.
  std::vector<std::string> keys;
  // Returns as soon as the release arrives; two seconds is only the limit. A modifier would show
  // up as a suffix such as "+ctrl".
  for (const auto& key : window.keys_until("release v", 2s)) keys.push_back(key.what);
  EXPECT_EQ(keys, (std::vector<std::string>{"press v", "release v"}));
}

TEST(MacInputX11, LayoutWithoutLatinVGivesNoEvent) {
  test_support::X11KeyWindow window;
  ASSERT_TRUE(window.ok());
  // The mapping belongs to the X server and is not restored here, so tests that need the v key
  // have to run before this one on the same server.
  window.remove_latin_v();
  CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(CGEventCreateKeyboardEvent(source, kVK_ANSI_V, true), nullptr);
  CFRelease(source);
}

}  // namespace
}  // namespace pixlatch::platform
