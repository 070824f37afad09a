#pragma once

// The settings the program is built with: identity, the one window "main",
// its capability, the icons and the embedded page. Fixed at build time; no
// settings file is read at run time.

#include "common/bytes.hpp"
#include "shell/settings.hpp"

namespace pixlatch::shell {

// The constant record; valid for the whole process. Any thread.
const ShellSettings& static_settings();

// The tray icon image as PNG bytes (decode with image_from_png). Not part of
// the settings: the tray icon is built in code by the set-up hook.
ByteView tray_icon_png();

}  // namespace pixlatch::shell
