#pragma once

// Decoding a received photo for the clipboard.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "common/stored_png.hpp"

namespace pixlatch::autopaste {

inline constexpr std::uint32_t kJpegMaxWidth = 8192;
inline constexpr std::uint32_t kJpegMaxHeight = 8192;
// Counted in the decoder's own output form: 3 bytes per pixel for colour,
// 1 for greyscale.
inline constexpr std::size_t kJpegMaxDecodedBytes = 134'217'728;
// Each scan of a progressive JPEG costs a pass over the whole image, and the
// decoder sets no bound of its own: a small file that repeats one scan
// thousands of times would hold the calling thread for minutes. Real photos
// have one scan (baseline) or about ten (progressive); 500 is the bound that
// libjpeg-turbo's own tools apply.
inline constexpr std::size_t kJpegMaxScans = 500;

// 8-bit RGBA, rows from top to bottom without gaps.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::unique_ptr<std::uint8_t[]> pixels;  // width × height × 4 bytes

  std::size_t size() const { return std::size_t{width} * height * 4; }
  ByteView bytes() const { return {pixels.get(), size()}; }
};

// Decodes `jpeg` (always as a JPEG: the bytes are not sniffed) to RGBA with
// alpha 255 everywhere; greyscale repeats its value in red, green and blue.
// No orientation tag is applied. The header and the number of scans are
// checked against the limits above before anything is allocated. The first
// warning (a truncated file, corrupt data) ends the decode as a failure with
// the warning's text. Fails with the decoder's description, or ours for a header without
// dimensions or over a limit. Any thread; about 130 ms and 48 MB for a
// 12-megapixel photo. The clipboard step uses decode_jpeg_to_png below;
// this form serves callers that need the pixels themselves.
Result<RgbaImage> decode_jpeg_to_rgba(ByteView jpeg);

// Decodes `jpeg` as above, but as RGB (a JPEG is always opaque) straight into
// the rows of a finished stored PNG, with the same limits and failure texts.
// Any thread; for a 12-megapixel photo the decode plus a few milliseconds of
// checksums, in 36.6 MB that the previous photo's PNG usually leaves mapped.
Result<StoredPng> decode_jpeg_to_png(ByteView jpeg);

}  // namespace pixlatch::autopaste
