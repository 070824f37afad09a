/*
 * Assembles the constant settings record from the tables below and from bytes that are embedded
 * elsewhere in the program. The record holds views and spans, not copies, so the tables have
 * static storage. Names tie the tables together: a window's page must match an asset key, and a
 * capability refers to a window by its label.
 */
#include "shell/static_settings.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace pixlatch::embedded {
// ui/index.html compressed with Brotli at build time, and its size before.
extern const unsigned char index_html_br[];
extern const std::size_t index_html_br_size;
extern const std::size_t index_html_br_original_size;
// icons/window-icon.rgba: 32 x 32 raw RGBA.
extern const unsigned char window_icon_rgba[];
extern const std::size_t window_icon_rgba_size;
// icons/tray-icon.png.
extern const unsigned char tray_icon_png[];
extern const std::size_t tray_icon_png_size;
}  // namespace pixlatch::embedded

namespace pixlatch::shell {
namespace {

// The page "index.html" has to match the asset key "/index.html" without its slash; otherwise
// check_settings refuses to start the application.
constexpr std::array<WindowSettings, 1> windows{{{
    .label = "main",
    .page = "index.html",
    .title = "Pixlatch",
    .width = 384,
    .height = 672,
    .create_at_start = true,
    .resizable = false,
    .maximizable = false,
    .minimizable = true,
    .closable = true,
    .decorated = true,
    .visible = true,
    .focus = true,
}}};

// These two lists are named arrays because a Capability only holds spans; the storage must outlive
// the record.
constexpr std::array<std::string_view, 1> default_capability_windows{"main"};
constexpr std::array<std::string_view, 1> default_capability_permissions{"core:default"};
constexpr std::array<Capability, 1> capabilities{{{
    .identifier = "default",
    .windows = default_capability_windows,
    .permissions = default_capability_permissions,
}}};

constexpr std::array<std::string_view, 5> bundle_icons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

// Not constexpr like the tables above: the sizes are defined in another translation unit, so their
// values are not constant expressions here.
const std::array<Asset, 1> assets{{{
    .key = "/index.html",
    .content_type = "text/html; charset=utf-8",
    .brotli = ByteView(embedded::index_html_br, embedded::index_html_br_size),
    .original_size = embedded::index_html_br_original_size,
}}};

}  // namespace

// The record is built on the first call, and the language makes that safe when several threads
// call at once. Later calls return the same object.
const ShellSettings& static_settings() {
  static const ShellSettings settings{
      .identity =
          {
              .product_name = "Pixlatch",
              .version = "0.1.0",
              .identifier = "app.pixlatch.desktop",
              .executable_name = "glintway",
              .description = "Phone camera straight into your desktop AI agent input box (E2EE, zero mobile app)",
          },
      .windows = windows,
      .capabilities = capabilities,
      .icons =
          {
              .bundle_icons = bundle_icons,
              .window_icon = {.width = 32,
                              .height = 32,
                              .rgba = ByteView(embedded::window_icon_rgba, embedded::window_icon_rgba_size)},
          },
      .assets = assets,
  };
  return settings;
}

// A view of the embedded bytes, still encoded; unlike the window icon, whose 32 x 32 x 4 = 4096
// bytes are raw pixels, it must be decoded before use.
ByteView tray_icon_png() { return {embedded::tray_icon_png, embedded::tray_icon_png_size}; }

}  // namespace pixlatch::shell
