#pragma once

// The tray icon's description and the pointer events it reports. The icon
// itself is built by App::add_tray_icon and owned by the application.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/image.hpp"
#include "shell/menu.hpp"

namespace pixlatch::shell {

// What GTK's status icon can tell: presses and releases of a button, and a
// second press in quick succession. It reports no pointer enter, move or
// leave.
enum class TrayEventKind { click, double_click };
enum class MouseButton { left, middle, right };
enum class ButtonState { pressed, released };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::pressed;
};

enum class LeftClickMenu { opens, never };

// Whether a tray host shows the icon. Nothing reports a missing host: the
// icon simply never embeds (GNOME shows no XEmbed tray by default). A host
// that goes away (a panel that crashes or restarts without its tray) drops
// the icon, and the next host to appear takes it again by itself.
enum class TrayPlacement { embedded, not_embedded };

// How long after it is built an icon may take to embed before it counts as
// taken by no tray host. Embedding takes a few round trips to the tray host;
// the rest leaves room for a desktop that starts its tray slowly.
inline constexpr std::chrono::milliseconds kTrayEmbedGrace{3000};

struct TrayIconSpec {
  Image image{};
  std::string tooltip{};
  // Names the icon's own window for the window system and assistive tools;
  // empty leaves it unnamed.
  std::string title{};
  std::optional<Menu> menu{};
  // The menu always opens on a secondary click; this decides whether a left
  // click opens it too.
  LeftClickMenu left_click_menu = LeftClickMenu::opens;
  // All four run on the main thread.
  std::function<void(std::string_view item_id)> on_menu_item{};
  std::function<void(const TrayEvent& event)> on_event{};
  // Once: `embedded` as soon as a tray host takes the icon, or
  // `not_embedded` when none has within kTrayEmbedGrace.
  std::function<void(TrayPlacement placement)> on_start_placement{};
  // Every change after that (after the icon is built, without
  // on_start_placement): `not_embedded` when the host that showed the icon
  // lets go of it, `embedded` when a host takes it again.
  std::function<void(TrayPlacement placement)> on_placement_change{};
};

}  // namespace pixlatch::shell
