#pragma once

// The shape of the settings the shell runs with: the application's identity,
// the windows to create, the page's capabilities, the icons and the embedded
// asset table. Plain constant data; every view points at storage that outlives
// the running application (static data in the program, or a test's own).

#include <cstddef>
#include <span>
#include <string_view>

#include "common/bytes.hpp"

namespace pixlatch::shell {

struct AppIdentity {
  std::string_view product_name{};
  std::string_view version{};
  std::string_view identifier{};       // reverse-DNS bundle identifier
  std::string_view executable_name{};  // the package name, also the executable's file name
  std::string_view description{};
};

// One window. Sizes are logical pixels of the inner (content) area.
struct WindowSettings {
  std::string_view label{};
  std::string_view page{};  // path of the page inside the asset table, without the leading '/'
  std::string_view title{};
  int width = 0;
  int height = 0;
  bool create_at_start = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool visible = true;
  bool focus = true;
};

// Which windows a set of built-in permissions applies to. The shell's only
// built-in page facility is event listening, which every page has; the
// program's own commands are always callable. The record is kept so that the
// settings say what the page is meant to be allowed.
struct Capability {
  std::string_view identifier{};
  std::span<const std::string_view> windows{};
  std::span<const std::string_view> permissions{};
};

// Raw 8-bit RGBA pixels, rows top to bottom, no padding.
struct RawImage {
  int width = 0;
  int height = 0;
  ByteView rgba{};
};

struct Icons {
  std::span<const std::string_view> bundle_icons{};  // files for the application bundle; not loaded
  RawImage window_icon{};                            // every window's icon
};

// One entry of the embedded asset table: the bytes as compressed with Brotli
// at build time, and the size they decompress to.
struct Asset {
  std::string_view key{};          // the path the page is served under, starting with '/'
  std::string_view content_type{};  // with its charset, e.g. "text/html; charset=utf-8"
  ByteView brotli{};
  std::size_t original_size = 0;
};

struct ShellSettings {
  AppIdentity identity{};
  std::span<const WindowSettings> windows{};
  std::span<const Capability> capabilities{};
  Icons icons{};
  std::span<const Asset> assets{};
};

}  // namespace pixlatch::shell
