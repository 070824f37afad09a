#pragma once

// What the application shell asks about the Accessibility permission.

#include <string_view>

namespace pixlatch::autopaste {

// Opens System Settings at the Accessibility list of Privacy & Security.
inline constexpr std::string_view kAccessibilityPaneUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// Whether the automatic paste may post keystrokes. A non-blocking query
// without a prompt that takes no lock: safe under the state lock, on any
// thread (about a millisecond here). False when no X display can be opened.
bool is_accessibility_trusted();

// Asks the system for its permission prompt, then starts the opener tool on
// kAccessibilityPaneUrl. Returns at once, waits for neither, and reports
// nothing: a tool that cannot be started is ignored. Main thread (from the
// page's command), though any thread would do.
void open_accessibility_settings();

}  // namespace pixlatch::autopaste
