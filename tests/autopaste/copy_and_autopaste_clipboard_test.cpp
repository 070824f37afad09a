// The real clipboard under a private X server: what another application
// pastes as image/png.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "autopaste/copy_and_autopaste.hpp"
#include "autopaste/jpeg_decode.hpp"
#include "platform/gtk_test_loop.hpp"
#include "support/jpeg_fixtures.hpp"
#include "support/png_reader.hpp"

namespace pixlatch::autopaste {
namespace {

using test_support::JpegColour;

class RealClipboard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test_support::init_gtk()); }

  // As the relay worker calls it: off the main thread, manual paste mode.
  static Result<std::string> copy(const Bytes& jpeg) {
    // Starts out as a failure so that a callable that never ran cannot look like a success.
    Result<std::string> result = fail("not run");
    test_support::run_beside_main_loop([&] { result = copy_and_autopaste(jpeg, false); });
    return result;
  }

  // What another application pastes, read by GdkPixbuf and by libpng with
  // every checksum checked.
  static void expect_clipboard_shows(const Bytes& jpeg) {
    auto decoded = decode_jpeg_to_rgba(jpeg);
    ASSERT_TRUE(decoded.ok());
    const Bytes expected(decoded->bytes().begin(), decoded->bytes().end());
    auto png = test_support::read_clipboard("image/png");
    ASSERT_TRUE(png.has_value());
    auto pasted = test_support::decode_png(*png);
    ASSERT_TRUE(pasted.has_value());
    EXPECT_EQ(pasted->width, decoded->width);
    EXPECT_EQ(pasted->height, decoded->height);
    EXPECT_TRUE(pasted->rgba == expected);
    auto strict = test_support::read_png(*png);
    ASSERT_TRUE(strict.ok()) << strict.error();
    EXPECT_TRUE(strict->rgba == expected);
  }
};

TEST_F(RealClipboard, PastesThePixelsOfTheDecodedJpeg) {
  for (JpegColour colour : {JpegColour::rgb, JpegColour::grey}) {
    SCOPED_TRACE(colour == JpegColour::rgb ? "colour" : "grey");
    // Neither side is a multiple of 8 (123 = 15 × 8 + 3, 45 = 5 × 8 + 5), so the last JPEG blocks
    // are only partly used.
    const Bytes jpeg = test_support::make_jpeg(123, 45, colour);
    auto result = copy(jpeg);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, "已写入剪贴板（手动粘贴模式）");
    expect_clipboard_shows(jpeg);
  }
}

// A photo's PNG is filled into the buffer that an earlier photo's left,
// which may be larger: each paste must still show exactly its own photo.
TEST_F(RealClipboard, PhotoAfterPhotoPastesEachOneExactly) {
  for (const auto& [width, height] : {std::pair{4032u, 3024u}, {1200u, 900u}, {640u, 480u}, {800u, 600u}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const Bytes jpeg = test_support::make_photo_jpeg(width, height);
    auto result = copy(jpeg);
    ASSERT_TRUE(result.ok()) << result.error();
    expect_clipboard_shows(jpeg);
  }
}

TEST_F(RealClipboard, UndecodableBytesLeaveTheClipboardAsItWas) {
  // Gives the clipboard a known content first; if it were taken over before the decoding failed,
  // this text would be gone.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  auto result = copy(png);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "JPEG decode failed: Not a JPEG file: starts with 0x89 0x50");
  auto text = test_support::read_clipboard("UTF8_STRING");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(std::string(text->begin(), text->end()), "before");
}

TEST_F(RealClipboard, OrientationTagIsNotApplied) {
  const Bytes plain = test_support::make_jpeg(64, 16);
  auto result = copy(test_support::with_exif_orientation(plain, 6));
  ASSERT_TRUE(result.ok()) << result.error();
  // Compares the tagged copy with the untagged picture. A quarter turn would give 16 x 64 instead
  // of 64 x 16 and fail on the width.
  expect_clipboard_shows(plain);
}

}  // namespace
}  // namespace pixlatch::autopaste
