#include "support/png_reader.hpp"

#include <png.h>

#include <string>

namespace pixlatch::test_support {

Result<PngImage> read_png(ByteView png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return fail(std::string("libpng: ") + image.message);
  }
  PngImage decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  const bool read = png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr) != 0;
  // A warning (a bad checksum among them) is no success either.
  if (!read || image.warning_or_error != 0) {
    const std::string message = std::string("libpng: ") + image.message;
    png_image_free(&image);
    return fail(message);
  }
  return decoded;
}

}  // namespace pixlatch::test_support
