#pragma once

// The application's frame: the start-up sequence that builds the shared state
// and hands the main thread to the web-view shell, the tray icon with its
// menu, and the behaviour of the one window "main" (closing only hides it).
//
// Everything here runs on the main thread: run before the main loop starts,
// the rest as callbacks of the shell's main loop, one at a time. None of it
// takes the state lock; the set-up hook only copies references to the shared
// state.

#include <string_view>

#include "app/app_handle.hpp"
#include "app/shared_state.hpp"
#include "common/result.hpp"
#include "shell/application.hpp"
#include "shell/invocation.hpp"
#include "shell/menu.hpp"
#include "shell/tray.hpp"

namespace pixlatch::app {

inline constexpr std::string_view kMainWindowLabel = "main";

inline constexpr std::string_view kShowItemId = "show";
inline constexpr std::string_view kShowItemText = "打开 Pixlatch 配对面板";
inline constexpr std::string_view kInboxItemId = "inbox";
inline constexpr std::string_view kInboxItemText = "打开本地收图目录 (~/.pixlatch/inbox)";
inline constexpr std::string_view kQuitItemId = "quit";
inline constexpr std::string_view kQuitItemText = "退出 Pixlatch";

inline constexpr std::string_view kTrayTooltip = "Pixlatch · 手机拍照直贴电脑 Agent";
// Names the icon's own X window, nothing the user reads: the window system and
// tests find the icon by it.
inline constexpr std::string_view kTrayTitle = "Pixlatch";

// Written to standard error when no tray host has taken the tray icon shortly
// after start (GNOME shows no XEmbed tray by default), and each time the tray
// host lets go of the icon while the window is hidden.
inline constexpr std::string_view kNoTrayLine =
    "Pixlatch: no system tray took the tray icon; closing the window minimises it instead of hiding it\n";

// The process entry's whole work. Loads the configuration, writes the MCP
// server script (a failure is ignored), builds the shared state and runs the
// shell with the static settings until the application ends. A normal end
// leaves the process from inside with the requested exit code; run returns
// only when the shell could not start or the set-up hook failed, after one
// line on standard error, with 1.
int run();

// Removes the temporary files that an earlier run left in the data directory
// and the inbox when it was killed in the middle of a write (a logout), once
// they are a minute old or their process has gone: those of a second
// instance that is writing right now stay. Silent. run calls it right after
// loading the configuration.
void remove_leftover_temporary_files();

// The set-up hook: builds the tray icon with its menu, then starts the first
// relay worker (generation 1) with a reference of its own to `state`. The
// first failure ends the hook with its text; nothing after it happens.
Result<void> set_up(shell::App& app, const SharedState& state);

// The tray menu: "show", "inbox", a separator, "quit", all enabled, none with
// a shortcut. Needs no display.
Result<shell::Menu> make_tray_menu();

// The tray icon's whole description: the embedded image, the tooltip, the
// title, the menu (never opened by a left click), both handlers bound to
// `app`, kNoTrayLine on standard error should no tray host take the icon at
// start, and handle_tray_placement_change for every later change. Needs no
// display.
Result<shell::TrayIconSpec> make_tray_icon_spec(const AppHandle& app);

// The tray menu handler; `item_id` is compared byte for byte. "show" shows
// and focuses the window "main" (also when it is visible already), "inbox"
// opens the inbox folder (a failure is not shown), "quit" asks for exit
// status 0; anything else does nothing. "inbox" starts one process.
void handle_tray_menu_item(const AppHandle& app, std::string_view item_id);

// The tray icon handler: a left-button click, reported on its release,
// toggles the window "main"; every other event is ignored.
void handle_tray_icon_event(const AppHandle& app, const shell::TrayEvent& event);

// Hides the window "main" when it is visible, else shows and focuses it. A
// failing visibility question counts as hidden; failures of showing, hiding
// and focusing are ignored; no window, nothing happens.
void toggle_main_window(const AppHandle& app);

// A tray host let go of the tray icon (`not_embedded`) or took it again. Once
// the icon is gone a hidden window could never come back, so the window
// "main", when it is hidden or minimised, is shown again (not focused) and
// kNoTrayLine is written; from then on a close request minimises it, until a
// host takes the icon again. A failing visibility question counts as hidden.
void handle_tray_placement_change(const AppHandle& app, shell::TrayPlacement placement);

// The window-event hook: a close request is prevented, so the window and its
// page live as long as the application. The window is hidden while a tray
// host shows the tray icon, the way back to it; while none does it is
// minimised instead, or nothing could bring it back. Every other event is
// ignored. `app` is the window's application (null counts as no tray).
void handle_window_event(const AppHandle& app, Window& window, shell::WindowEvent& event);

// The command hook: hands the call to the command table and answers its reply
// with the result's JSON text or the error text. A name that no command has is
// not handled, and the reply is left to the shell.
shell::Dispatch handle_command(const AppHandle& app, const SharedState& state, shell::Invocation& invocation);

}  // namespace pixlatch::app
