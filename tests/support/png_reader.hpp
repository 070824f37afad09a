#pragma once

// PNG files read with libpng, a decoder that is not ours: it checks every
// chunk's CRC and the image data's Adler-32, and any complaint is a failure.

#include <cstdint>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace pixlatch::test_support {

struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_alpha = false;
  Bytes rgba;  // RGBA rows without gaps, alpha 255 when the file has none
};

// The image in `png`, or libpng's warning or error text.
Result<PngImage> read_png(ByteView png);

}  // namespace pixlatch::test_support
