/*
 * Tests the two ways to make an Image: decoding PNG bytes and taking raw RGBA bytes. The PNG input
 * is encoded on the spot by gdk-pixbuf from a formula, so the expected pixels can be computed by
 * the same formula instead of being stored.
 */
#include "shell/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

namespace pixlatch::shell {
namespace {

// PNG bytes of a 3 x 2 image whose pixel (x, y) is (x, y, 7, 100 + x), encoded
// by gdk-pixbuf, with or without its alpha channel.
Bytes test_png(bool with_alpha) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, with_alpha ? TRUE : FALSE, 8, 3, 2);
  // Rows may be padded: without alpha a row holds 3 x 3 = 9 bytes, but the next one can start
  // later. Pixels are therefore addressed through the stride.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      guchar* pixel = pixels + y * stride + x * channels;
      pixel[0] = static_cast<guchar>(x);
      pixel[1] = static_cast<guchar>(y);
      pixel[2] = 7;
      if (with_alpha) pixel[3] = static_cast<guchar>(100 + x);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  // Copied out first, because the buffer belongs to GLib and is freed next.
  Bytes png(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

TEST(Image, DecodesPngIntoTightRgba) {
  for (bool with_alpha : {true, false}) {
    Result<Image> image = image_from_png(test_png(with_alpha));
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    Bytes expected;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        // Pixel (2, 1) gives 2, 1, 7, 102 with alpha and 2, 1, 7, 255 without, four bytes each and
        // no row padding.
        expected.insert(expected.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7,
                                         static_cast<std::uint8_t>(with_alpha ? 100 + x : 255)});
      }
    }
    EXPECT_EQ(image->rgba, expected) << "alpha " << with_alpha;
  }
}

TEST(Image, RefusesWhatIsNotACompletePng) {
  const Bytes png = test_png(true);
  // The first half still starts like a PNG but lacks its end.
  const Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  const Bytes jpeg_start{0xff, 0xd8, 0xff, 0xe0};
  for (const Bytes& bytes : {Bytes{}, truncated, jpeg_start}) {
    Result<Image> image = image_from_png(bytes);
    ASSERT_FALSE(image.ok());
    EXPECT_FALSE(image.error().empty());
  }
  EXPECT_EQ(image_from_png({}).error(), "PNG image is empty");
}

TEST(Image, TakesRawRgbaOfTheRightSizeOnly) {
  const Bytes pixels(2 * 3 * 4, 9);
  Result<Image> image = image_from_rgba(2, 3, pixels);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->rgba, pixels);
  // The pixels are 2 x 3 x 4 = 24 bytes; 3 x 3 x 4 would be 36.
  EXPECT_EQ(image_from_rgba(3, 3, pixels).error(), "RGBA image of 3 x 3 needs 36 bytes, got 24");
  // Zero width needs zero bytes, which the empty input has, so the size itself must be refused.
  EXPECT_EQ(image_from_rgba(0, 3, {}).error(), "image size 0 x 3 is not positive");
}

}  // namespace
}  // namespace pixlatch::shell
