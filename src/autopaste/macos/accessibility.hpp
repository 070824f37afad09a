#pragma once

// The Accessibility permission, which posting synthetic keystrokes needs.

#include "platform/macos_input.hpp"

namespace pixlatch::autopaste::macos {

// Whether the process holds the permission. Never prompts, never blocks for
// the user; any thread, no lock (about a millisecond here: it opens and closes
// a display connection).
bool ax_is_trusted();
bool ax_is_trusted(const platform::MacInputCalls& calls);

// The same query, asking the system to show its own permission prompt when
// the process is not yet trusted; does not wait for the user's answer.
// Returns the status that the query reports.
bool ax_prompt_trust();
bool ax_prompt_trust(const platform::MacInputCalls& calls);

}  // namespace pixlatch::autopaste::macos
