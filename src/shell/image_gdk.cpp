/*
 * Turns PNG bytes or raw pixels into an Image with tightly packed RGBA rows. PNG data passes
 * through a GdkPixbuf loader, gains an alpha channel if it has none, and is copied row by row so
 * that the result depends on no GDK object.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <string>

#include "shell/image.hpp"

namespace pixlatch::shell {
namespace {

// Takes ownership of `error` and frees it, so the message is copied out first. A null error yields
// `fallback`.
std::string take_error_text(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

Result<Image> image_from_png(ByteView png) {
  if (png.empty()) return fail("PNG image is empty");
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader == nullptr) return fail("cannot decode PNG: " + take_error_text(error, "no PNG loader"));
  gboolean written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
  // Close even after a failed write: the loader insists on it before it is freed.
  gboolean closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  // Both steps report through the one `error`. After a failed write, close was given null, because
  // a GError that is already set must not be overwritten.
  if (!written || !closed) {
    g_object_unref(loader);
    return fail("cannot decode PNG: " + take_error_text(error, "incomplete image"));
  }
  // Borrowed from the loader, which therefore has to live until the copy with alpha has been made.
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  if (decoded == nullptr) {
    g_object_unref(loader);
    return fail("cannot decode PNG: no image in the data");
  }
  // FALSE means that no colour is made transparent; pixels from an image without alpha become
  // fully opaque.
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(loader);
  if (with_alpha == nullptr) return fail("cannot decode PNG: out of memory");

  Image image;
  image.width = gdk_pixbuf_get_width(with_alpha);
  image.height = gdk_pixbuf_get_height(with_alpha);
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha);
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  image.rgba.resize(row_bytes * static_cast<std::size_t>(image.height));
  // GDK may pad its rows, so source and target advance by different steps. At width 3 a target row
  // is 12 bytes and row 2 starts at byte 24, but at 2 * stride in the source.
  for (int row = 0; row < image.height; ++row) {
    std::memcpy(image.rgba.data() + row_bytes * static_cast<std::size_t>(row),
                pixels + static_cast<std::size_t>(stride) * static_cast<std::size_t>(row), row_bytes);
  }
  g_object_unref(with_alpha);
  return image;
}

Result<Image> image_from_rgba(int width, int height, ByteView rgba) {
  // Tested before the casts below, which would turn a negative side into a huge unsigned one. A 2
  // x 3 image then needs exactly 24 bytes.
  if (width <= 0 || height <= 0) {
    return fail("image size " + std::to_string(width) + " x " + std::to_string(height) + " is not positive");
  }
  const std::size_t expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (rgba.size() != expected) {
    return fail("RGBA image of " + std::to_string(width) + " x " + std::to_string(height) + " needs " +
                std::to_string(expected) + " bytes, got " + std::to_string(rgba.size()));
  }
  return Image{.width = width, .height = height, .rgba = Bytes(rgba.begin(), rgba.end())};
}

}  // namespace pixlatch::shell
