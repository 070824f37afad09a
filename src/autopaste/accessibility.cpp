/*
 * Passes the shell's permission query to the macOS layer, and for the settings request prompts
 * before starting the opener tool.
 */
#include "autopaste/accessibility.hpp"

#include "autopaste/macos/accessibility.hpp"
#include "platform/opener.hpp"

namespace pixlatch::autopaste {

bool is_accessibility_trusted() { return macos::ax_is_trusted(); }

void open_accessibility_settings() {
  (void)macos::ax_prompt_trust();
  (void)platform::start_open_tool(kAccessibilityPaneUrl);
}

}  // namespace pixlatch::autopaste
