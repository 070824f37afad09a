/*
 * Generates pixel patterns, compresses them with TurboJPEG, and patches the bytes of finished
 * files. Both generators fill a tightly packed buffer and hand it to one shared helper that owns
 * the library's handle and memory. The two editing functions work on marker segments alone and
 * never decode the picture: one overwrites a size in place, the other returns a longer copy.
 * Failures of the compressor or a missing frame header surface as std::runtime_error.
 */
#include "support/jpeg_fixtures.hpp"

#include <turbojpeg.h>

#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>

namespace pixlatch::test_support {
namespace {

// Rows are tightly packed, which the pitch of 0 says. The null `jpeg` pointer makes the library
// allocate the output, so it is copied into `out` and released with tjFree.
Bytes compress(const Bytes& pixels, std::uint32_t width, std::uint32_t height, int pixel_format,
               int subsampling) {
  tjhandle compressor = tjInitCompress();
  if (compressor == nullptr) throw std::runtime_error("tjInitCompress failed");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(compressor, pixels.data(), static_cast<int>(width), 0, static_cast<int>(height),
                             pixel_format, &jpeg, &size, subsampling, 90, 0);
  // The message belongs to the handle, so it is copied before tjDestroy.
  const std::string error = rc == 0 ? "" : tjGetErrorStr2(compressor);
  tjDestroy(compressor);
  if (rc != 0) throw std::runtime_error("tjCompress2: " + error);
  Bytes out(jpeg, jpeg + size);
  tjFree(jpeg);
  return out;
}

}  // namespace

Bytes make_jpeg(std::uint32_t width, std::uint32_t height, JpegColour colour) {
  const bool grey = colour == JpegColour::grey;
  const std::size_t channels = grey ? 1 : 3;
  Bytes pixels(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * channels];
      // Spreads 0 to 255 over the full width: for a width of 5 the values are 0, 63, 127, 191 and
      // 255. The divisor falls back to 1 so that a one-pixel side does not divide by zero.
      p[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      if (!grey) {
        p[1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
        p[2] = static_cast<std::uint8_t>((x * 3 + y * 7) % 256);
      }
    }
  }
  return compress(pixels, width, height, grey ? TJPF_GRAY : TJPF_RGB, grey ? TJSAMP_GRAY : TJSAMP_420);
}

Bytes make_photo_jpeg(std::uint32_t width, std::uint32_t height) {
  Bytes pixels(std::size_t{width} * height * 3);
  // A fixed seed, so the same size gives the same pixels on every call.
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Unsigned arithmetic wraps by definition. The grain is taken from the upper bits because
      // the low bits of such a generator repeat after short periods.
      noise = noise * 1103515245u + 12345u;
      const int grain = static_cast<int>((noise >> 16) % 12) - 6;
      std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 3];
      auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      // The gradient adds 0 to 199 and the grain -6 to 5, so red runs from 24 to 234.
      p[0] = clamp(static_cast<int>(x * 200 / width) + 30 + grain);
      p[1] = clamp(static_cast<int>(y * 180 / height) + 40 + grain);
      p[2] = clamp(static_cast<int>((x + y) * 120 / (width + height)) + 80 + grain);
    }
  }
  return compress(pixels, width, height, TJPF_RGB, TJSAMP_420);
}

void set_frame_size(Bytes& jpeg, std::uint16_t width, std::uint16_t height) {
  // Walk the marker segments after SOI up to the first start-of-frame.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    // The length counts its own two bytes but not the marker. A segment of length 16 at offset 2
    // therefore puts the next marker at 2 + 2 + 16 = 20.
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    // C4, C8 and CC lie inside the start-of-frame range but mean Huffman tables, a reserved code
    // and arithmetic-coding conditions.
    const bool start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (start_of_frame) {
      // length(2) precision(1) height(2) width(2)
      jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[at + 6] = static_cast<std::uint8_t>(height);
      jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[at + 8] = static_cast<std::uint8_t>(width);
      return;
    }
    at += 2 + length;
  }
  throw std::runtime_error("no start-of-frame marker");
}

Bytes with_exif_orientation(const Bytes& jpeg, std::uint16_t orientation) {
  const std::uint8_t segment[] = {
      0xFF, 0xE1, 0x00, 0x00, 'E', 'x', 'i', 'f', 0x00, 0x00,  // APP1, length filled in below
      'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,          // big-endian TIFF header, IFD0 at offset 8
      0x00, 0x01,                                            // one entry
      0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,        // Orientation, SHORT, count 1
      static_cast<std::uint8_t>(orientation >> 8), static_cast<std::uint8_t>(orientation), 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00,  // no next IFD
  };
  Bytes out = jpeg;
  // Goes in at offset 2, straight after the two-byte start marker, which moves the rest of the
  // file back.
  out.insert(out.begin() + 2, std::begin(segment), std::end(segment));
  // The segment has 36 bytes and its marker does not count, so the length is 34. In `out` the
  // marker sits at offsets 2 and 3, hence the length at 4 and 5.
  const std::size_t length = sizeof segment - 2;
  out[4] = static_cast<std::uint8_t>(length >> 8);
  out[5] = static_cast<std::uint8_t>(length);
  return out;
}

}  // namespace pixlatch::test_support
