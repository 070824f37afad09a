/*
 * Checks the system calls behind one paste keystroke, in order. A source and two key events are
 * created, both events get the modifier flag, the press and the release are posted with a pause
 * between them, and then everything is released. The second test lets creations fail and expects
 * no post and no object left over.
 */
#include "autopaste/macos/paste_keystroke.hpp"

#include <gtest/gtest.h>

#include "autopaste/macos/recording_input_calls.hpp"

namespace pixlatch::autopaste::macos {
namespace {

using Calls = std::vector<std::string>;

// Also the start of the log when an event cannot be created: after a failed key-down the key-up is
// still attempted. Only a missing source stops earlier.
const Calls CREATE_ALL = {"create source state 1", "create down key 9 of source", "create up key 9 of source"};

Calls created_then(const Calls& rest) {
  Calls calls = CREATE_ALL;
  calls.insert(calls.end(), rest.begin(), rest.end());
  return calls;
}

TEST(PasteKeystroke, PostsVWithTheModifierFlagOnlyAndReleasesInOrder) {
  struct Case {
    bool is_terminal;
    const char* flag;
  };
  // The whole flag value is compared, so an additional modifier bit would fail. Both events carry
  // it, the key-up included.
  for (const Case& c : {Case{false, "0x100000"}, Case{true, "0x40000"}}) {
    SCOPED_TRACE(c.flag);
    test_support::RecordingInputCalls recorder;
    EXPECT_TRUE(post_paste_keystroke(c.is_terminal, recorder.calls_table()));
    const std::string flag = c.flag;
    EXPECT_EQ(recorder.calls, created_then({"flags down " + flag, "flags up " + flag, "post down at tap 0", "sleep 18",
                                            "post up at tap 0", "release down", "release up", "release source"}));
    EXPECT_EQ(recorder.live_objects(), 0u);
  }
}

TEST(PasteKeystroke, FailedCreationReleasesWhatWasMadeAndPostsNothing) {
  struct Case {
    const char* name;
    bool source_fails, down_fails, up_fails;
    Calls calls;
  };
  // Only what was really made is released, an event ahead of the source it was created from. With
  // both events missing, just the source remains to release.
  const Case cases[] = {
      {"source", true, false, false, {"create source state 1"}},
      {"key-down", false, true, false, created_then({"release up", "release source"})},
      {"key-up", false, false, true, created_then({"release down", "release source"})},
      {"both events", false, true, true, created_then({"release source"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::RecordingInputCalls recorder;
    recorder.source_fails = c.source_fails;
    recorder.key_down_fails = c.down_fails;
    recorder.key_up_fails = c.up_fails;
    EXPECT_FALSE(post_paste_keystroke(false, recorder.calls_table()));
    EXPECT_EQ(recorder.calls, c.calls);
    EXPECT_EQ(recorder.live_objects(), 0u);
  }
}

}  // namespace
}  // namespace pixlatch::autopaste::macos
