// Decodes the committed icon files and compares every pixel with the designs,
// which are written out here a second time on purpose: a slip in the
// generator's tables shows up as a difference instead of being copied.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/files.hpp"

namespace {

using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba transparent{0, 0, 0, 0};
constexpr Rgba white{255, 255, 255, 255};
constexpr Rgba square_colour{17, 17, 20, 255};    // #111114
constexpr Rgba bracket_colour{250, 250, 250, 255};  // #fafafa
constexpr Rgba disc_colour{34, 197, 94, 255};      // #22c55e

const std::filesystem::path icons_dir{PIXLATCH_ICONS_DIR};

// Tightly packed RGBA rows, top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::string rgba;

  Rgba at(int x, int y) const {
    // For example, pixel (7, 8) of a 44-wide image starts at byte (8 * 44 + 7) * 4 = 1436. The
    // range is not checked, so the caller must have confirmed the image's size first.
    const auto* p = reinterpret_cast<const std::uint8_t*>(rgba.data()) + (y * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

// Decodes a PNG with GdkPixbuf; fails the test unless it is 8-bit RGBA.
Image load_png(const std::string& name) {
  Image image;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file((icons_dir / name).c_str(), &error);
  if (pixbuf == nullptr) {
    ADD_FAILURE() << name << ": " << (error != nullptr ? error->message : "not decoded");
    g_clear_error(&error);
    // The image is still 0 by 0 here, which makes the size check in expect_pixels stop before at()
    // reads from an empty string.
    return image;
  }
  EXPECT_EQ(gdk_pixbuf_get_colorspace(pixbuf), GDK_COLORSPACE_RGB) << name;
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8) << name;
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf)) << name;
  // The expectations above record a failure but let the function go on. This test keeps rows of
  // three-byte pixels from being copied as if they had four.
  if (gdk_pixbuf_get_n_channels(pixbuf) == 4) {
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // GdkPixbuf may pad each row up to its stride, so the rows are copied one by one and only
    // width * 4 bytes of each are kept.
    for (int y = 0; y < image.height; ++y) {
      image.rgba.append(reinterpret_cast<const char*>(pixels + y * stride), image.width * 4);
    }
  } else {
    ADD_FAILURE() << name << " has " << gdk_pixbuf_get_n_channels(pixbuf) << " channels";
  }
  g_object_unref(pixbuf);
  return image;
}

// Both ends count: in(x, 7, 10) covers four columns.
bool in(int value, int first, int last) { return value >= first && value <= last; }

// The rows fall into bands, each with its own runs of lit columns, and the drawing mirrors about
// row and column 22. Pixel (22, 22) is lit through the band 20 to 24 with columns 16 to 28; pixel
// (12, 14) is not, because its band lights only 7 to 10 and 34 to 37.
Rgba expected_tray_pixel(int x, int y) {
  bool lit = false;
  if (in(y, 8, 12) || in(y, 32, 36)) {
    lit = in(x, 7, 16) || in(x, 28, 37);
  } else if (in(y, 13, 15) || in(y, 29, 31)) {
    lit = in(x, 7, 10) || in(x, 34, 37);
  } else if (y == 16 || y == 28) {
    // These two rows hold the ends of the bracket arms as well as the top or bottom edge of the
    // disc, hence three runs.
    lit = in(x, 7, 10) || in(x, 20, 24) || in(x, 34, 37);
  } else if (y == 17 || y == 27) {
    lit = in(x, 18, 26);
  } else if (in(y, 18, 19) || in(y, 25, 26)) {
    lit = in(x, 17, 27);
  } else if (in(y, 20, 24)) {
    lit = in(x, 16, 28);
  }
  return lit ? white : transparent;
}

// One viewfinder corner, given in top-left coordinates (the other three are
// its mirror images about column and row 16).
bool in_top_left_bracket(int x, int y) {
  return (in(x, 8, 13) && in(y, 9, 10)) || (in(x, 8, 9) && in(y, 9, 13));
}

// The shapes are tested from front to back. The brackets and the disc lie inside the square, so
// testing the square first would hide both. Folding maps column 24 to 8 and row 23 to 9, which
// puts (24, 23) on the bottom-right bracket.
Rgba expected_window_pixel(int x, int y) {
  const int mx = x > 16 ? 32 - x : x;
  const int my = y > 16 ? 32 - y : y;
  // The disc is seven by seven pixels without its four corners: rows 13 and 19 leave out columns
  // 13 and 19.
  if (((y == 13 || y == 19) && in(x, 14, 18)) || (in(y, 14, 18) && in(x, 13, 19))) {
    return disc_colour;
  }
  if (in_top_left_bracket(mx, my)) {
    return bracket_colour;
  }
  if (in(x, 3, 29) && in(y, 3, 29)) {
    return square_colour;
  }
  return transparent;
}

std::string describe(Rgba c) {
  std::ostringstream out;
  // Without the conversion to int the stream would print each byte as a character.
  out << '(' << int(c[0]) << ", " << int(c[1]) << ", " << int(c[2]) << ", " << int(c[3]) << ')';
  return out.str();
}

// Every pixel against `expected`; lists the first few that differ.
template <typename Expected>
void expect_pixels(const Image& image, int size, Expected expected) {
  // at() relies on these two checks. A failed one leaves only this function, not the test that
  // called it.
  ASSERT_EQ(image.width, size);
  ASSERT_EQ(image.height, size);
  int wrong = 0;
  std::ostringstream report;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const Rgba want = expected(x, y);
      const Rgba got = image.at(x, y);
      // The count goes up for every differing pixel, but only the first ten are written to the
      // report.
      if (got != want && ++wrong <= 10) {
        report << "\n  column " << x << ", row " << y << ": " << describe(got) << ", want " << describe(want);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << report.str();
}

TEST(TrayIcon, EveryPixelMatchesTheDesign) {
  expect_pixels(load_png("tray-icon.png"), 44, expected_tray_pixel);
}

TEST(WindowIcon, EveryPixelMatchesTheDesign) {
  expect_pixels(load_png("32x32.png"), 32, expected_window_pixel);
}

TEST(WindowIcon, RawPixelsEqualThePng) {
  const pixlatch::FileRead raw = pixlatch::read_whole_file(icons_dir / "window-icon.rgba");
  ASSERT_EQ(raw.status, pixlatch::FileRead::Status::ok) << raw.error;
  // 32 * 32 pixels of four bytes, so the file has no room for a header.
  EXPECT_EQ(raw.bytes.size(), 4096U);
  EXPECT_TRUE(raw.bytes == load_png("32x32.png").rgba);
}

TEST(BundleIcons, AreWholeNumberScalingsOfTheWindowIcon) {
  const struct {
    const char* name;
    int factor;
  } cases[] = {{"128x128.png", 4}, {"128x128@2x.png", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Integer division gives each block of factor by factor pixels one source pixel: at factor 4,
    // columns 52 to 55 all read column 13.
    expect_pixels(load_png(c.name), 32 * c.factor,
                  [&](int x, int y) { return expected_window_pixel(x / c.factor, y / c.factor); });
  }
}

}  // namespace
