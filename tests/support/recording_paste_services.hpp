#pragma once

// Recording fakes for the clipboard step: a clipboard writer that can be told
// to fail, and input services that answer as configured. Every call lands in
// one ordered log, so a test sees the order of clipboard and input calls.
// Configure before the step runs; the step may run on another thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "autopaste/copy_and_autopaste.hpp"
#include "autopaste/macos/frontmost_app.hpp"
#include "common/bytes.hpp"
#include "platform/clipboard.hpp"

namespace pixlatch::test_support {

// Entries: "clipboard open", "clipboard write WxH", "clipboard close",
// "ax_is_trusted", "frontmost_app", "sleep N ms", "post Cmd+V", "post Ctrl+V".
class PasteCallLog {
 public:
  void add(std::string call);
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A written image as RGBA, whichever way it was written (a PNG's rows are
// read back, with alpha 255 when it has none).
struct WrittenImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
};

class RecordingClipboardWriter final : public platform::ClipboardWriter {
 public:
  explicit RecordingClipboardWriter(PasteCallLog& log) : log_(log) {}

  // Makes every later open or write fail with `error` (nothing: succeed).
  void set_open_error(std::optional<std::string> error);
  void set_write_error(std::optional<std::string> error);

  // The images of the successful writes, oldest first.
  std::vector<WrittenImage> images() const;

  Result<std::unique_ptr<platform::ClipboardConnection>> open() override;

 private:
  class Connection;

  PasteCallLog& log_;
  mutable std::mutex mutex_;
  std::optional<std::string> open_error_;
  std::optional<std::string> write_error_;
  std::vector<WrittenImage> images_;
};

// The clipboard writer above plus the input services, sharing one log.
class RecordingPasteServices {
 public:
  PasteCallLog log;
  RecordingClipboardWriter clipboard{log};

  bool trusted = true;                      // what ax_is_trusted answers
  autopaste::macos::FrontmostApp front;     // what frontmost_app answers
  bool keystroke_posted = true;             // what post_paste_keystroke answers

  // Services that call into this object; it must outlive them.
  autopaste::PasteServices services();
};

}  // namespace pixlatch::test_support
