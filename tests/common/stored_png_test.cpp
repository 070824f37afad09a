#include "common/stored_png.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/png_reader.hpp"

namespace pixlatch {
namespace {

// Every pixel different from its neighbours, so a row or channel out of
// place shows.
Bytes pattern_rgba(std::uint32_t width, std::uint32_t height, bool opaque) {
  Bytes rgba(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
  if (opaque) {
    for (std::size_t alpha = 3; alpha < rgba.size(); alpha += 4) rgba[alpha] = 255;
  }
  return rgba;
}

// Leaves no buffer kept: one too large to keep takes the kept one's place
// and is then released.
void release_the_kept_buffer() {
  { auto large = StoredPng::allocate(4096, 4096, PngPixels::rgb); }
  ASSERT_EQ(kept_png_buffer_bytes(), 0u);
}

struct LayoutCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  bool opaque;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class StoredPngLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StoredPngLayout, LibpngReadsThePixelsBackExactly) {
  const LayoutCase& c = GetParam();
  const Bytes rgba = pattern_rgba(c.width, c.height, c.opaque);
  auto png = stored_png_from_rgba(c.width, c.height, rgba);
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(png->pixels(), c.opaque ? PngPixels::rgb : PngPixels::rgba);
  EXPECT_EQ(png->bytes().size(), stored_png_size(c.width, c.height, png->pixels()));

  auto read = test_support::read_png(png->bytes());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->width, c.width);
  EXPECT_EQ(read->height, c.height);
  EXPECT_EQ(read->has_alpha, !c.opaque);
  EXPECT_TRUE(read->rgba == rgba);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredPngLayout,
    ::testing::Values(LayoutCase{"OnePixel", 1, 1, true}, LayoutCase{"OnePixelWithAlpha", 1, 1, false},
                      LayoutCase{"OddSizes", 37, 23, true}, LayoutCase{"OddSizesWithAlpha", 37, 23, false},
                      // Rows of 24,577 bytes: the widest photo the decoder lets through.
                      LayoutCase{"WidestPhoto", 8192, 3, true},
                      // One byte short of a stored block's 65,535.
                      LayoutCase{"LongestRgbRow", 21844, 2, true}, LayoutCase{"LongestRgbaRow", 16383, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoredPng, ACorruptByteIsCaughtByTheChecksumsTheReaderChecks) {
  const Bytes rgba = pattern_rgba(16, 4, true);
  auto png = stored_png_from_rgba(16, 4, rgba);
  ASSERT_TRUE(png.ok());
  const ByteView bytes = png->bytes();
  // A pixel byte, then each checksum in turn: the image data's Adler-32 and
  // the CRCs of IHDR and IDAT.
  const std::size_t idat_crc = bytes.size() - 12 - 4;
  for (const std::size_t at : {std::size_t{60}, idat_crc - 4, std::size_t{8 + 8 + 13}, idat_crc}) {
    SCOPED_TRACE("byte " + std::to_string(at));
    Bytes corrupt(bytes.begin(), bytes.end());
    corrupt[at] ^= 0x01;
    EXPECT_FALSE(test_support::read_png(corrupt).ok());
  }
}

TEST(StoredPng, RefusesWhatTheLayoutCannotHold) {
  EXPECT_EQ(StoredPng::allocate(0, 5, PngPixels::rgb).error(), "empty image");
  EXPECT_EQ(StoredPng::allocate(5, 0, PngPixels::rgb).error(), "empty image");
  EXPECT_EQ(StoredPng::allocate(21845, 1, PngPixels::rgb).error(),
            "image of 21845 x 1 pixels is too large for the clipboard");
  EXPECT_EQ(StoredPng::allocate(16384, 1, PngPixels::rgba).error(),
            "image of 16384 x 1 pixels is too large for the clipboard");
  // Rows that fit, but more image data than one chunk may hold.
  EXPECT_EQ(StoredPng::allocate(16383, 32800, PngPixels::rgba).error(),
            "image of 16383 x 32800 pixels is too large for the clipboard");
  EXPECT_EQ(stored_png_from_rgba(2, 2, Bytes(15, 0)).error(), "image of 2 x 2 pixels needs 16 bytes, got 15");
}

TEST(StoredPng, KeepsTheBufferOfATwelveMegapixelPhotoForTheNext) {
  release_the_kept_buffer();
  const std::uint8_t* first = nullptr;
  {
    auto photo = StoredPng::allocate(3024, 4032, PngPixels::rgb);
    ASSERT_TRUE(photo.ok());
    first = photo->bytes().data();
  }
  EXPECT_EQ(kept_png_buffer_bytes(), kKeptPngBytesLimit);

  // A smaller photo fills the same pages, and its file is only as long as
  // its own image.
  auto smaller = StoredPng::allocate(4032, 3024, PngPixels::rgb);
  ASSERT_TRUE(smaller.ok());
  EXPECT_EQ(smaller->bytes().data(), first);
  EXPECT_EQ(smaller->bytes().size(), stored_png_size(4032, 3024, PngPixels::rgb));
  EXPECT_EQ(kept_png_buffer_bytes(), 0u);
}

TEST(StoredPng, OfTwoBuffersGivenBackTheLargerStays) {
  const std::size_t photo_bytes = stored_png_size(4032, 3024, PngPixels::rgb);
  const std::size_t tiny_bytes = stored_png_size(8, 8, PngPixels::rgb);
  for (const bool photo_first : {true, false}) {
    SCOPED_TRACE(photo_first ? "photo first" : "tiny first");
    release_the_kept_buffer();
    std::optional<StoredPng> photo(StoredPng::allocate(4032, 3024, PngPixels::rgb).value());
    std::optional<StoredPng> tiny(StoredPng::allocate(8, 8, PngPixels::rgb).value());
    if (photo_first) {
      photo.reset();
      tiny.reset();
    } else {
      tiny.reset();
      EXPECT_EQ(kept_png_buffer_bytes(), tiny_bytes);
      photo.reset();
    }
    EXPECT_EQ(kept_png_buffer_bytes(), photo_bytes);
  }
}

TEST(StoredPng, ReleasesTheBufferOfALargerPhoto) {
  release_the_kept_buffer();
  { auto photo = StoredPng::allocate(3024, 4032, PngPixels::rgb); }
  ASSERT_EQ(kept_png_buffer_bytes(), kKeptPngBytesLimit);
  {
    // The kept buffer is too small for it, so it is released first.
    auto large = StoredPng::allocate(8000, 8000, PngPixels::rgb);
    ASSERT_TRUE(large.ok());
    EXPECT_EQ(kept_png_buffer_bytes(), 0u);
  }
  EXPECT_EQ(kept_png_buffer_bytes(), 0u);
}

}  // namespace
}  // namespace pixlatch
