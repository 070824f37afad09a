/*
 * Creates both key events before posting either, so that a failed creation never leaves a key-down
 * without its key-up. The source and the events belong to this function and are released on each
 * path that obtained them.
 */
#include "autopaste/macos/paste_keystroke.hpp"

#include <chrono>

namespace pixlatch::autopaste::macos {

namespace {
constexpr std::chrono::milliseconds kKeyDownToUp{18};
}  // namespace

bool post_paste_keystroke(bool is_terminal) {
  return post_paste_keystroke(is_terminal, platform::system_mac_input_calls());
}

bool post_paste_keystroke(bool is_terminal, const platform::MacInputCalls& calls) {
  platform::CGEventSourceRef source = calls.cg_event_source_create(platform::kCGEventSourceStateHIDSystemState);
  if (source == nullptr) return false;
  platform::CGEventRef key_down = calls.cg_event_create_keyboard_event(source, platform::kVK_ANSI_V, true);
  platform::CGEventRef key_up = calls.cg_event_create_keyboard_event(source, platform::kVK_ANSI_V, false);
  // One event may exist although the other failed. Each is tested before its release because
  // CFRelease must not be given null.
  if (key_down == nullptr || key_up == nullptr) {
    if (key_down != nullptr) calls.cf_release(key_down);
    if (key_up != nullptr) calls.cf_release(key_up);
    calls.cf_release(source);
    return false;
  }
  // Setting replaces the events' flags: each carries exactly this modifier,
  // and no event for the modifier key itself is posted.
  const platform::CGEventFlags flag =
      is_terminal ? platform::kCGEventFlagMaskControl : platform::kCGEventFlagMaskCommand;
  calls.cg_event_set_flags(key_down, flag);
  calls.cg_event_set_flags(key_up, flag);
  calls.cg_event_post(platform::kCGHIDEventTap, key_down);
  calls.sleep(kKeyDownToUp);
  calls.cg_event_post(platform::kCGHIDEventTap, key_up);
  // Posting does not take over the events, so they are still owned here and released after the
  // key-up.
  calls.cf_release(key_down);
  calls.cf_release(key_up);
  calls.cf_release(source);
  return true;
}

}  // namespace pixlatch::autopaste::macos
