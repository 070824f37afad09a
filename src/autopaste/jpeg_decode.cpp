#include "autopaste/jpeg_decode.hpp"

#include <turbojpeg.h>

#include <new>
#include <string>

#include "autopaste/jpeg_scans.hpp"

namespace pixlatch::autopaste {
namespace {

struct DecompressorCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Decompressor = std::unique_ptr<void, DecompressorCloser>;

// A warning already makes the decode fail (a truncated file would otherwise
// come out with its missing rows filled in grey), so it may as well stop
// there: without the flag TurboJPEG decodes on to the end first, and a
// corrupt file that makes the decoder resynchronise costs a pass over the
// image for every scan it then finds. The text is the same either way: that
// of the first warning.
constexpr int kDecodeFlags = TJFLAG_STOPONWARNING;

// TurboJPEG keeps the error text with the handle, so it must be read while the handle is still
// alive. Where no handle could be created, the null handle is asked instead.
Error decoder_error(const Decompressor& decompressor) {
  return fail(tjGetErrorStr2(decompressor.get()));
}

struct CheckedHeader {
  int width = 0;
  int height = 0;
};

// The header of `jpeg`, checked against every limit before anything of the
// image is allocated or decoded.
Result<CheckedHeader> read_checked_header(const Decompressor& decompressor, ByteView jpeg) {
  // TurboJPEG reports success for a lone start marker and leaves the outputs
  // as they were, so they start out invalid.
  int width = 0, height = 0, subsampling = -1, colorspace = -1;
  if (tjDecompressHeader3(decompressor.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                          &subsampling, &colorspace) != 0) {
    return decoder_error(decompressor);
  }
  if (width <= 0 || height <= 0 || subsampling < 0) return fail("JPEG header names no image size");
  if (static_cast<std::uint32_t>(width) > kJpegMaxWidth) {
    return fail("image width " + std::to_string(width) + " exceeds the limit of " + std::to_string(kJpegMaxWidth) +
                " pixels");
  }
  if (static_cast<std::uint32_t>(height) > kJpegMaxHeight) {
    return fail("image height " + std::to_string(height) + " exceeds the limit of " +
                std::to_string(kJpegMaxHeight) + " pixels");
  }
  const std::size_t components = colorspace == TJCS_GRAY ? 1 : 3;
  const std::size_t decoded_bytes = std::size_t(width) * std::size_t(height) * components;
  if (decoded_bytes > kJpegMaxDecodedBytes) {
    return fail("decoded image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels needs " +
                std::to_string(decoded_bytes) + " bytes, more than the limit of " +
                std::to_string(kJpegMaxDecodedBytes));
  }
  if (const std::size_t scans = count_jpeg_scans(jpeg); scans > kJpegMaxScans) {
    return fail("image has " + std::to_string(scans) + " scans, more than the limit of " +
                std::to_string(kJpegMaxScans));
  }
  return CheckedHeader{width, height};
}

}  // namespace

Result<RgbaImage> decode_jpeg_to_rgba(ByteView jpeg) {
  Decompressor decompressor(tjInitDecompress());
  if (!decompressor) return fail(tjGetErrorStr2(nullptr));
  auto header = read_checked_header(decompressor, jpeg);
  if (!header) return fail(header.error());
  const int width = header->width;
  const int height = header->height;

  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  try {
    image.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(image.size());
  } catch (const std::bad_alloc&) {
    return fail("out of memory for " + std::to_string(image.size()) + " bytes of decoded pixels");
  }
  if (tjDecompress2(decompressor.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), image.pixels.get(),
                    width, width * 4, height, TJPF_RGBA, kDecodeFlags) != 0) {
    return decoder_error(decompressor);
  }
  return image;
}

Result<StoredPng> decode_jpeg_to_png(ByteView jpeg) {
  Decompressor decompressor(tjInitDecompress());
  if (!decompressor) return fail(tjGetErrorStr2(nullptr));
  auto header = read_checked_header(decompressor, jpeg);
  if (!header) return fail(header.error());

  auto png = StoredPng::allocate(static_cast<std::uint32_t>(header->width), static_cast<std::uint32_t>(header->height),
                                 PngPixels::rgb);
  if (!png) return png;
  // The rows land in the file's own bytes, between the block headers that
  // finish() writes around them.
  if (tjDecompress2(decompressor.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), png->row(0),
                    header->width, static_cast<int>(png->row_pitch()), header->height, TJPF_RGB, kDecodeFlags) != 0) {
    return decoder_error(decompressor);
  }
  png->finish();
  return png;
}

}  // namespace pixlatch::autopaste
