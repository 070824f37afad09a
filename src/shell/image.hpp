#pragma once

// Decoded images for the tray and the windows. Plain data: pixels are held as
// tight 8-bit RGBA, rows top to bottom.

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace pixlatch::shell {

struct Image {
  int width = 0;
  int height = 0;
  Bytes rgba{};  // width * height * 4 bytes
};

// Decodes PNG bytes; an image without alpha gets an opaque one. Any thread;
// needs no display. Fails with the decoder's text for anything that is not a
// complete PNG image.
Result<Image> image_from_png(ByteView png);

// Copies raw RGBA pixels; fails when the byte count is not width * height * 4
// or a side is not positive.
Result<Image> image_from_rgba(int width, int height, ByteView rgba);

}  // namespace pixlatch::shell
