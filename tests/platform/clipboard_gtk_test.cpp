/*
 * Puts images on the GTK clipboard and reads them back through xclip, a separate process, so a
 * paste takes the same way as one by another program. write_image writes from a worker while the
 * test's thread serves the main loop, and pasted_png fetches and decodes the result. The tests
 * share the process's GTK state, so the one without a display has to run before init_gtk succeeds.
 */
#include "platform/clipboard.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gtk_test_loop.hpp"

namespace pixlatch::platform {
namespace {

// Writes from a worker thread, as the relay worker does.
Result<void> write_image(std::uint32_t width, std::uint32_t height, const Bytes& rgba) {
  // Starts as an error, so a worker that never assigned a result counts as a failed write.
  Result<void> written = fail("not run");
  test_support::run_beside_main_loop([&] {
    // The connection ends with this lambda, before any paste, so the image has to outlive it.
    auto connection = system_clipboard_writer().open();
    written = connection.ok() ? (*connection)->write_rgba_image(width, height, rgba) : fail(connection.error());
  });
  return written;
}

std::optional<test_support::DecodedPng> pasted_png() {
  auto png = test_support::read_clipboard("image/png");
  if (!png) return std::nullopt;
  return test_support::decode_png(*png);
}

// Declared first: GTK, once initialised with a display, stays so.
TEST(GtkClipboard, OpenFailsWithoutADisplay) {
  // Copied into a string, because the pointer from getenv may not outlast the change to the
  // environment.
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  ASSERT_FALSE(gtk_init_check(nullptr, nullptr));
  g_main_context_acquire(g_main_context_default());
  auto connection = system_clipboard_writer().open();
  g_main_context_release(g_main_context_default());
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error(), "cannot open display: DISPLAY is not set");
}

TEST(GtkClipboard, OffersTheImageAsPngToEveryPaste) {
  ASSERT_TRUE(test_support::init_gtk());
  // Three by two, every alpha value different: nothing is premultiplied or dropped.
  const Bytes rgba = {255, 0,   0,   255, 0,  255, 0,  200, 0,  0,  255, 100,
                      10,  20,  30,  0,   40, 50,  60, 1,   70, 80, 90,  128};
  ASSERT_TRUE(write_image(3, 2, rgba).ok());

  auto targets = test_support::read_clipboard("TARGETS");
  ASSERT_TRUE(targets.has_value());
  EXPECT_NE(std::string(targets->begin(), targets->end()).find("image/png"), std::string::npos);
  for (int paste = 0; paste < 2; ++paste) {
    auto png = pasted_png();
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 3u);
    EXPECT_EQ(png->height, 2u);
    EXPECT_TRUE(png->has_alpha);
    // The fourth pixel has alpha 0 and colour 10, 20, 30. Multiplying by alpha anywhere on the way
    // would turn that colour into 0, 0, 0.
    EXPECT_EQ(png->rgba, rgba);
  }
}

TEST(GtkClipboard, LaterWriteReplacesTheEarlierOne) {
  ASSERT_TRUE(test_support::init_gtk());
  ASSERT_TRUE(write_image(2, 1, {1, 2, 3, 255, 4, 5, 6, 255}).ok());
  ASSERT_TRUE(write_image(1, 1, {9, 8, 7, 255}).ok());
  auto png = pasted_png();
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->rgba, (Bytes{9, 8, 7, 255}));
}

TEST(GtkClipboard, PixelsThatDoNotMatchTheSizeAreRefused) {
  ASSERT_TRUE(test_support::init_gtk());
  // A marker: the refused writes below must leave it on the clipboard.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
  auto written = write_image(2, 2, Bytes(15, 0));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "image of 2 x 2 pixels needs 16 bytes, got 15");
  // Here the byte count does match, 0 * 0 * 4 = 0, so the refusal has to come from the size
  // itself.
  EXPECT_FALSE(write_image(0, 0, {}).ok());
  auto text = test_support::read_clipboard("UTF8_STRING");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(std::string(text->begin(), text->end()), "before");
}

}  // namespace
}  // namespace pixlatch::platform
