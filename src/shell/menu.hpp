#pragma once

// Menus as plain data: the tray icon turns them into widgets when it is
// built. Creating them needs no display; any thread.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace pixlatch::shell {

struct MenuItem {
  std::string id{};  // handed to the menu handler when the item is chosen
  std::string text{};
  bool enabled = true;
  std::string shortcut{};  // in GTK's accelerator syntax ("<Control>q"); empty for none
};

struct MenuSeparator {};

using MenuEntry = std::variant<MenuItem, MenuSeparator>;

struct Menu {
  std::vector<MenuEntry> entries{};
};

enum class ItemState { enabled, disabled };

// Fails for an empty identifier, a text that is not UTF-8, or a shortcut
// that does not parse.
Result<MenuEntry> make_menu_item(std::string_view id, std::string_view text, ItemState state,
                                 std::string_view shortcut = {});

Result<MenuEntry> make_separator();

// Fails when two items share an identifier, since the handler could not tell
// them apart.
Result<Menu> make_menu(std::vector<MenuEntry> entries);

}  // namespace pixlatch::shell
