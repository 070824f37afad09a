#include "autopaste/jpeg_decode.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "support/jpeg_fixtures.hpp"
#include "support/png_reader.hpp"

namespace pixlatch::autopaste {
namespace {

using test_support::JpegColour;
using test_support::make_jpeg;

TEST(JpegDecode, ColourBecomesOpaqueRgbaAtTheStoredSize) {
  const Bytes jpeg = make_jpeg(40, 24);
  auto image = decode_jpeg_to_rgba(jpeg);
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 40u);
  EXPECT_EQ(image->height, 24u);
  const ByteView pixels = image->bytes();
  ASSERT_EQ(pixels.size(), 40u * 24u * 4u);
  // Alpha is the fourth byte of a pixel, hence indices 3, 7, 11 and so on. ASSERT stops at the
  // first bad byte instead of reporting thousands.
  for (std::size_t i = 3; i < pixels.size(); i += 4) ASSERT_EQ(pixels[i], 255) << "alpha at byte " << i;
  // Red grows from left to right, green from top to bottom.
  EXPECT_LT(pixels[0], pixels[(40 - 1) * 4]);
  // The first pixel of the last row starts at byte 23 × 40 × 4 = 3680, and its green value is one
  // byte further.
  EXPECT_LT(pixels[1], pixels[(23 * 40) * 4 + 1]);
}

TEST(JpegDecode, GreyRepeatsItsValueInTheColourBytes) {
  auto image = decode_jpeg_to_rgba(make_jpeg(33, 17, JpegColour::grey));
  ASSERT_TRUE(image.ok()) << image.error();
  const ByteView pixels = image->bytes();
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(pixels[i], pixels[i + 1]);
    ASSERT_EQ(pixels[i], pixels[i + 2]);
    ASSERT_EQ(pixels[i + 3], 255);
  }
  // Pixel 32 is the last of the 33 in the top row. It has to be brighter than the first, so an
  // image of one flat value would not pass.
  EXPECT_LT(pixels[0], pixels[32 * 4]);
}

TEST(JpegDecode, OrientationTagIsNotApplied) {
  // The unequal sides matter: if the tag were obeyed, the result would be 16 x 48 and the size
  // checks would fail.
  const Bytes plain = make_jpeg(48, 16);
  auto upright = decode_jpeg_to_rgba(plain);
  auto tagged = decode_jpeg_to_rgba(test_support::with_exif_orientation(plain, 6));  // "rotate 90° clockwise"
  ASSERT_TRUE(upright.ok() && tagged.ok());
  EXPECT_EQ(tagged->width, 48u);
  EXPECT_EQ(tagged->height, 16u);
  EXPECT_EQ(0, std::memcmp(upright->pixels.get(), tagged->pixels.get(), upright->size()));
}

TEST(JpegDecode, TwelveScanProgressiveGivesThePixelsOfItsBaselineForm) {
  const Bytes baseline = test_support::make_photo_jpeg(301, 203);
  auto expected = decode_jpeg_to_rgba(baseline);
  ASSERT_TRUE(expected.ok()) << expected.error();
  for (const unsigned restart_interval : {0u, 1u, 7u}) {
    SCOPED_TRACE("restart interval " + std::to_string(restart_interval));
    auto image = decode_jpeg_to_rgba(test_support::as_twelve_scan_progressive(baseline, restart_interval));
    ASSERT_TRUE(image.ok()) << image.error();
    ASSERT_EQ(image->width, 301u);
    ASSERT_EQ(image->height, 203u);
    EXPECT_EQ(0, std::memcmp(expected->pixels.get(), image->pixels.get(), expected->size()));
  }
}

// Files that would hold the decoding thread for seconds. The largest image
// the limits admit, twelve scans with a restart marker every 65,535 MCUs;
// each copy of its sparse band (the luma's high AC coefficients, which a
// smooth image leaves empty) adds a few dozen bytes to the file and costs
// the decoder a pass over all 8192 × 5400 pixels, about 3 ms.
const Bytes& largest_progressive_with_restarts() {
  static const Bytes jpeg = test_support::as_twelve_scan_progressive(test_support::make_smooth_jpeg(8192, 5400), 65535);
  return jpeg;
}

enum class Bomb { repeated_scan, scans_behind_reserved_marker };

struct BombCase {
  const char* name;
  Bomb bomb;
  std::size_t copies;
  const char* error;
};

void PrintTo(const BombCase& c, std::ostream* out) { *out << c.name; }

class JpegDecodeBombs : public ::testing::TestWithParam<BombCase> {};

TEST_P(JpegDecodeBombs, FailWithinASecond) {
  const BombCase& c = GetParam();
  const Bytes& progressive = largest_progressive_with_restarts();
  const Bytes bomb = c.bomb == Bomb::repeated_scan
                         ? test_support::with_repeated_scan(progressive, test_support::kSparseAcScan, c.copies)
                         : test_support::with_scans_behind_reserved_marker(progressive, test_support::kSparseAcScan,
                                                                           c.copies);
  const auto started = std::chrono::steady_clock::now();
  auto image = decode_jpeg_to_rgba(bomb);
  auto png = decode_jpeg_to_png(bomb);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error(), c.error);
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), c.error);
  EXPECT_LT(took, std::chrono::seconds(1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegDecodeBombs,
    ::testing::Values(
        BombCase{"RepeatedScan", Bomb::repeated_scan, 3000, "image has 3012 scans, more than the limit of 500"},
        // A walk of the marker segments would count 12 of these.
        BombCase{"ScansBehindAReservedMarker", Bomb::scans_behind_reserved_marker, 700,
                 "image has 712 scans, more than the limit of 500"},
        // Within the scan limit, but the first warning ends the decode: run
        // through to the end, it would take several seconds.
        BombCase{"ScansBehindAReservedMarkerWithinTheLimit", Bomb::scans_behind_reserved_marker,
                 kJpegMaxScans - test_support::kTwelveScans,
                 "Corrupt JPEG data: premature end of data segment"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegDecode, ScanLimitAllowsFiveHundred) {
  const Bytes progressive = test_support::as_twelve_scan_progressive(make_jpeg(64, 64));
  const std::size_t copies_to_the_limit = kJpegMaxScans - test_support::kTwelveScans;
  auto at_limit = decode_jpeg_to_rgba(
      test_support::with_repeated_scan(progressive, test_support::kSparseAcScan, copies_to_the_limit));
  auto over_limit = decode_jpeg_to_rgba(
      test_support::with_repeated_scan(progressive, test_support::kSparseAcScan, copies_to_the_limit + 1));
  // Decoded (the decoder may still complain about the repeated band, but not
  // about the number of scans).
  EXPECT_TRUE(at_limit.ok() || at_limit.error().find("scans") == std::string::npos) << at_limit.error();
  ASSERT_FALSE(over_limit.ok());
  EXPECT_EQ(over_limit.error(), "image has 501 scans, more than the limit of 500");
}

struct PngCase {
  const char* name;
  Bytes jpeg;
};

void PrintTo(const PngCase& c, std::ostream* out) { *out << c.name; }

class JpegDecodeToPng : public ::testing::TestWithParam<PngCase> {};

TEST_P(JpegDecodeToPng, GivesAnOpaquePngOfTheDecodedPixels) {
  auto expected = decode_jpeg_to_rgba(GetParam().jpeg);
  auto png = decode_jpeg_to_png(GetParam().jpeg);
  ASSERT_TRUE(expected.ok() && png.ok()) << png.error();
  auto read = test_support::read_png(png->bytes());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->width, expected->width);
  EXPECT_EQ(read->height, expected->height);
  EXPECT_FALSE(read->has_alpha);
  EXPECT_TRUE(read->rgba == Bytes(expected->bytes().begin(), expected->bytes().end()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegDecodeToPng,
    ::testing::Values(PngCase{"Colour", test_support::make_photo_jpeg(301, 203)},
                      PngCase{"Grey", make_jpeg(33, 17, JpegColour::grey)},
                      PngCase{"TwelveScans", test_support::as_twelve_scan_progressive(make_jpeg(64, 48))},
                      PngCase{"TwelveScansWithRestarts", test_support::as_twelve_scan_progressive(make_jpeg(64, 48), 3)},
                      // A camera's EXIF segment with a progressive thumbnail of ten scans.
                      PngCase{"LargeExifSegment",
                              test_support::with_exif_thumbnail(test_support::make_photo_jpeg(301, 203),
                                                                test_support::make_progressive_jpeg(160, 120))},
                      PngCase{"WidthOfTheLimit", make_jpeg(8192, 8)}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit itself is allowed; the cases below show that 8193 is not. A height of 8 keeps the need
// at 8192 × 8 × 3 = 196608 bytes, far below the allocation limit.
TEST(JpegDecode, WidthOfTheLimitDecodes) {
  auto image = decode_jpeg_to_rgba(make_jpeg(8192, 8));
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 8192u);
}

// The sides have 16 bits because that is how a JPEG frame header stores them.
struct LimitCase {
  const char* name;
  std::uint16_t width;
  std::uint16_t height;
  JpegColour colour;
  const char* error;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class JpegDecodeLimits : public ::testing::TestWithParam<LimitCase> {};

// The headers claim a size that their few bytes of data never encoded: our
// own limit text (rather than TurboJPEG's complaint about missing data)
// shows that the limit was applied to the header before any decoding.
TEST_P(JpegDecodeLimits, AreCheckedOnTheHeaderBeforeDecoding) {
  const LimitCase& c = GetParam();
  Bytes jpeg = make_jpeg(16, 16, c.colour);
  test_support::set_frame_size(jpeg, c.width, c.height);
  auto image = decode_jpeg_to_rgba(jpeg);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error(), c.error);
  auto png = decode_jpeg_to_png(jpeg);
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), c.error);
}

// The byte count uses the three colour components, not the four bytes of the RGBA result: 8000 ×
// 6000 × 3 = 144000000. The last row passes the check of both sides, as 8192 is allowed, and fails
// only on 8192 × 8192 × 3 = 201326592.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegDecodeLimits,
    ::testing::Values(
        LimitCase{"WidthOverLimit", 8193, 8, JpegColour::rgb, "image width 8193 exceeds the limit of 8192 pixels"},
        LimitCase{"HeightOverLimit", 8, 8193, JpegColour::grey, "image height 8193 exceeds the limit of 8192 pixels"},
        LimitCase{"ColourPixelsOverAllocation", 8000, 6000, JpegColour::rgb,
                  "decoded image of 8000 x 6000 pixels needs 144000000 bytes, more than the limit of 134217728"},
        LimitCase{"BothSidesAtLimit", 8192, 8192, JpegColour::rgb,
                  "decoded image of 8192 x 8192 pixels needs 201326592 bytes, more than the limit of 134217728"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegDecode, GreyCountsOneBytePerPixelAgainstTheAllocationLimit) {
  // 8000 × 6000 × 1 fits where × 3 does not: the header passes, and only the
  // missing data stop the decode.
  Bytes jpeg = make_jpeg(16, 16, JpegColour::grey);
  // One byte per pixel gives 48000000, below 134217728. Counting three (144000000) or the four of
  // the output (192000000) would hit the limit.
  test_support::set_frame_size(jpeg, 8000, 6000);
  auto image = decode_jpeg_to_rgba(jpeg);
  ASSERT_FALSE(image.ok());
  // The exact wording is left open; what counts is that the message is not one of the limit texts.
  EXPECT_EQ(image.error().find("limit"), std::string::npos) << image.error();
}

struct BadInputCase {
  const char* name;
  Bytes bytes;
  const char* error;
};

void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.name; }

class JpegDecodeBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(JpegDecodeBadInput, FailsWithADescription) {
  auto image = decode_jpeg_to_rgba(GetParam().bytes);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error(), GetParam().error);
  auto png = decode_jpeg_to_png(GetParam().bytes);
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), GetParam().error);
}

// Half the file still holds a usable header, so decoding starts and runs out of data on the way.
Bytes truncated_jpeg() {
  Bytes jpeg = make_jpeg(64, 64);
  jpeg.resize(jpeg.size() / 2);
  return jpeg;
}

const Bytes PNG_START = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};

// The rows get further one by one. The PNG fails on its first two bytes ('P' is 0x50), a bare FF
// D8 gets past that check but has no size, and the truncated file has a size but not enough data.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegDecodeBadInput,
    ::testing::Values(BadInputCase{"Png", PNG_START, "Not a JPEG file: starts with 0x89 0x50"},
                      // TurboJPEG accepts a lone start marker as a header.
                      BadInputCase{"StartMarkerOnly", {0xFF, 0xD8}, "JPEG header names no image size"},
                      BadInputCase{"StartMarkerAndGarbage", {0xFF, 0xD8, 0x12, 0x34, 0x56}, "JPEG header names no image size"},
                      // Only a warning for TurboJPEG, but the missing rows would come out grey.
                      BadInputCase{"Truncated", truncated_jpeg(), "Premature end of JPEG file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only asks that there is some message, as no first bytes exist to be quoted.
TEST(JpegDecode, EmptyInputFails) {
  auto image = decode_jpeg_to_rgba({});
  ASSERT_FALSE(image.ok());
  EXPECT_FALSE(image.error().empty());
}

}  // namespace
}  // namespace pixlatch::autopaste
