/*
 * Compares the settings compiled into the program with fixed values and with the files in the
 * source tree they stand for. The page is decompressed before the comparison, while the icons must
 * match their files byte for byte.
 */
#include "shell/static_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/files.hpp"
#include "shell/assets.hpp"
#include "shell/image.hpp"

namespace pixlatch::shell {
namespace {

std::string source_file(const char* path) {
  // Read from the source tree when the test runs, so that tree must still be in place.
  FileRead read = read_whole_file(std::string(PIXLATCH_SOURCE_DIR) + "/" + path);
  EXPECT_EQ(read.status, FileRead::Status::ok) << path;
  return read.bytes;
}

TEST(StaticSettings, IdentityWindowAndCapability) {
  const ShellSettings& settings = static_settings();
  EXPECT_EQ(settings.identity.product_name, "Pixlatch");
  EXPECT_EQ(settings.identity.version, "0.1.0");
  EXPECT_EQ(settings.identity.identifier, "app.pixlatch.desktop");
  EXPECT_EQ(settings.identity.executable_name, "glintway");
  EXPECT_EQ(settings.identity.description,
            "Phone camera straight into your desktop AI agent input box (E2EE, zero mobile app)");

  // Asserted, not expected, because the next line indexes the element; the same holds for the
  // other size checks here.
  ASSERT_EQ(settings.windows.size(), 1u);
  const WindowSettings& main = settings.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Pixlatch");
  EXPECT_EQ(main.width, 384);
  EXPECT_EQ(main.height, 672);
  // Joined into one check: a failure tells that some flag is off, not which.
  EXPECT_TRUE(main.create_at_start && main.minimizable && main.closable && main.decorated && main.visible &&
              main.focus);
  EXPECT_FALSE(main.resizable || main.maximizable);

  ASSERT_EQ(settings.capabilities.size(), 1u);
  EXPECT_EQ(settings.capabilities[0].identifier, "default");
  ASSERT_EQ(settings.capabilities[0].windows.size(), 1u);
  // This is the label of the window above; the two must change together.
  EXPECT_EQ(settings.capabilities[0].windows[0], "main");
}

TEST(StaticSettings, TheEmbeddedPageIsTheUiFileCompressed) {
  const ShellSettings& settings = static_settings();
  ASSERT_EQ(settings.assets.size(), 1u);
  const Asset& page = settings.assets[0];
  EXPECT_EQ(page.key, "/index.html");
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  const std::string original = source_file("ui/index.html");
  // Larger or equal would mean that the page was embedded without gain from compression.
  EXPECT_LT(page.brotli.size(), original.size());
  // This also covers the recorded original size, since a wrong one makes decompression fail.
  Result<std::string> served = decompress_asset(page);
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(served.value(), original);
}

TEST(StaticSettings, IconsAreTheGeneratedFiles) {
  const RawImage& icon = static_settings().icons.window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  EXPECT_EQ(as_text(icon.rgba), source_file("icons/window-icon.rgba"));
  // 32 x 32 pixels of 4 bytes are 4096.
  EXPECT_EQ(icon.rgba.size(), 4096u);

  EXPECT_EQ(as_text(tray_icon_png()), source_file("icons/tray-icon.png"));
  // The tray icon is kept as PNG, unlike the raw window icon, so its size is known after decoding.
  Result<Image> tray = image_from_png(tray_icon_png());
  ASSERT_TRUE(tray.ok()) << tray.error();
  EXPECT_EQ(tray->width, 44);
  EXPECT_EQ(tray->height, 44);
  ASSERT_EQ(static_settings().icons.bundle_icons.size(), 5u);
  EXPECT_EQ(static_settings().icons.bundle_icons[0], "icons/32x32.png");
}

}  // namespace
}  // namespace pixlatch::shell
