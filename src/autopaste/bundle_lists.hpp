#pragma once

// The applications that the automatic paste treats specially, by bundle
// identifier.

#include <array>
#include <span>
#include <string_view>

namespace pixlatch::autopaste {

// Applications into which no paste keystroke is posted: this application
// under both of its identifiers, Finder, the login window, System
// Preferences, System Settings and Preview.
inline constexpr std::array<std::string_view, 7> PASTE_SKIP_BUNDLE_IDS = {
    "app.pixlatch.desktop",
    "app.glintway.desktop",
    "com.apple.finder",
    "com.apple.loginwindow",
    "com.apple.systempreferences",
    "com.apple.systemsettings",
    "com.apple.Preview",
};

// Terminal emulators, which paste with Control+V instead of Command+V:
// Terminal, iTerm2, Warp, Ghostty, kitty, Alacritty and Hyper.
inline constexpr std::array<std::string_view, 7> TERMINAL_BUNDLE_IDS = {
    "com.apple.Terminal",
    "com.googlecode.iterm2",
    "dev.warp.Warp-Stable",
    "com.mitchellh.ghostty",
    "net.kovidgoyal.kitty",
    "org.alacritty",
    "co.zeit.hyper",
};

// True when `bundle_id` equals an entry of `list` as a whole text, ASCII
// letters compared without regard to case. The empty identifier is on no list.
bool is_on_bundle_list(std::string_view bundle_id, std::span<const std::string_view> list);

}  // namespace pixlatch::autopaste
