#pragma once

// The step that puts a received photo on the clipboard and, when allowed,
// pastes it into the frontmost application.

#include <chrono>
#include <functional>
#include <string>

#include "autopaste/macos/frontmost_app.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "platform/clipboard.hpp"

namespace pixlatch::autopaste {

// What the step uses of the system; tests pass recording fakes.
struct PasteServices {
  platform::ClipboardWriter* clipboard = nullptr;  // must outlive the call
  std::function<bool()> ax_is_trusted;
  std::function<macos::FrontmostApp()> frontmost_app;
  std::function<bool(bool is_terminal)> post_paste_keystroke;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The system clipboard, the macOS input calls and sleeping on this thread.
PasteServices system_paste_services();

// Decodes `image` as a JPEG, puts it on the clipboard and, when `auto_paste`,
// hands over to synthesize_frontmost_paste. The value is the status text shown
// to the user (the photo is on the clipboard); the error is "JPEG decode
// failed: ...", "Clipboard open failed: ..." or "Clipboard write failed: ..."
// (it is not, and after a decode or open failure the clipboard is untouched).
//
// The photo goes to the clipboard as an opaque RGB PNG. Blocks the calling
// thread: the decode (about 130 ms for 12 megapixels), the clipboard write
// with its hand-over to the main thread, and a paste (two lsappinfo runs and
// 63 ms of pauses). Call it from a worker thread without holding a lock that
// the main thread may wait for; two calls may run at once, and the later
// clipboard write stays.
Result<std::string> copy_and_autopaste(ByteView image, bool auto_paste);
Result<std::string> copy_and_autopaste(ByteView image, bool auto_paste, const PasteServices& services);

// Decides whether and how to paste the clipboard into the frontmost
// application, does it, and returns the status text: not without the
// Accessibility permission or into an application on PASTE_SKIP_BUNDLE_IDS,
// Control+V into one on TERMINAL_BUNDLE_IDS, Command+V otherwise. Never fails.
std::string synthesize_frontmost_paste();
std::string synthesize_frontmost_paste(const PasteServices& services);

}  // namespace pixlatch::autopaste
