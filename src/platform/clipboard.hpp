#pragma once

// Putting an image on the system clipboard.

#include <cstdint>
#include <memory>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "common/stored_png.hpp"

namespace pixlatch::platform {

// One open connection to the system clipboard, released when destroyed. What
// it wrote stays on the clipboard after it is gone.
class ClipboardConnection {
 public:
  virtual ~ClipboardConnection() = default;

  // Replaces the clipboard's content with the image in `png` (finished),
  // whose bytes the clipboard then serves as they are and releases when its
  // content changes again. Fails with a description text.
  virtual Result<void> write_png_image(StoredPng png) = 0;

  // Replaces the clipboard's content with the image: `rgba` holds `width` ×
  // `height` pixels of four bytes (red, green, blue, alpha), rows from top to
  // bottom without gaps. Fails with a description text.
  virtual Result<void> write_rgba_image(std::uint32_t width, std::uint32_t height, ByteView rgba) = 0;
};

class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;

  // Opens a connection; fails with a description text.
  virtual Result<std::unique_ptr<ClipboardConnection>> open() = 0;
};

// The desktop's clipboard through GTK, which the application shell has
// initialised and whose main loop it runs. Offers a written image to other
// applications as "image/png" for as long as the process runs (or until
// something else takes the clipboard).
//
// Any thread may call; the GTK work is handed to the main thread and waited
// for, so never call while holding a lock that the main thread may wait for,
// nor before the main loop runs. `open` and `write_png_image` cost one
// hand-over each (under a millisecond); the image that a write replaces is
// released then, on the main thread (a StoredPng keeps its buffer for the
// next photo). `write_rgba_image` first copies the pixels into a stored PNG
// on the calling thread, as RGB when every pixel is opaque. Each paste costs
// the main thread one copy of the PNG's bytes (36.6 MB, some 20 ms, for 12
// megapixels). Opening fails with "cannot open display: ..." when GTK has no
// display.
ClipboardWriter& system_clipboard_writer();

}  // namespace pixlatch::platform
