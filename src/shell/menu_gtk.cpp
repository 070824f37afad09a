/*
 * Builds menu entries and menus as checked plain data; GTK is used only to test that a shortcut
 * parses.
 */
#include <gtk/gtk.h>

#include <set>

#include "common/text.hpp"
#include "shell/menu.hpp"

namespace pixlatch::shell {

Result<MenuEntry> make_menu_item(std::string_view id, std::string_view text, ItemState state,
                                 std::string_view shortcut) {
  if (id.empty()) return fail("menu item identifier is empty");
  if (!is_valid_utf8(id)) return fail("menu item identifier is not valid UTF-8");
  if (!is_valid_utf8(text)) return fail("text of menu item " + std::string(id) + " is not valid UTF-8");
  if (!shortcut.empty()) {
    // The parser wants a terminated string, which a view does not guarantee, hence the copy. It
    // reports failure by leaving the key at 0.
    guint key = 0;
    GdkModifierType modifiers{};
    const std::string accelerator(shortcut);
    gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
    if (key == 0) return fail("menu item " + std::string(id) + " has an invalid shortcut \"" + accelerator + "\"");
  }
  return MenuEntry{MenuItem{.id = std::string(id),
                            .text = std::string(text),
                            .enabled = state == ItemState::enabled,
                            .shortcut = std::string(shortcut)}};
}

Result<MenuEntry> make_separator() { return MenuEntry{MenuSeparator{}}; }

Result<Menu> make_menu(std::vector<MenuEntry> entries) {
  // The views point into `entries`, so the set is not used after the move below.
  std::set<std::string_view> ids;
  for (const MenuEntry& entry : entries) {
    const auto* item = std::get_if<MenuItem>(&entry);
    // Separators have no identifier and may repeat. With "show", "quit", "show" the third insert
    // fails and the menu is refused.
    if (item != nullptr && !ids.insert(item->id).second) {
      return fail("menu has two items with the identifier " + item->id);
    }
  }
  return Menu{std::move(entries)};
}

}  // namespace pixlatch::shell
