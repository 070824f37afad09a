#pragma once

// Posting the paste keystroke into the frontmost application.

#include "platform/macos_input.hpp"

namespace pixlatch::autopaste::macos {

// Posts V with Command, or with Control when `is_terminal`: key-down, 18 ms,
// key-up, each event carrying only that one modifier flag. True when both
// events were created and posted, which says nothing about whether an
// application took them. Blocks the calling thread for the pause; any
// thread, no lock.
bool post_paste_keystroke(bool is_terminal);
bool post_paste_keystroke(bool is_terminal, const platform::MacInputCalls& calls);

}  // namespace pixlatch::autopaste::macos
