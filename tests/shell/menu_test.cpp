/*
 * Tests how menu items are built and how entries are joined into a menu. Items are refused for an
 * empty identifier, text that is not UTF-8 or a shortcut that does not parse; a menu is refused
 * when two of its items share an identifier.
 */
#include "shell/menu.hpp"

#include <gtest/gtest.h>

namespace pixlatch::shell {
namespace {

TEST(Menu, ItemsKeepWhatTheyWereGiven) {
  Result<MenuEntry> item = make_menu_item("inbox", "打开本地收图目录 (~/.pixlatch/inbox)", ItemState::disabled, "<Control>i");
  ASSERT_TRUE(item.ok()) << item.error();
  // An entry is a variant, and std::get would throw if it held something other than an item.
  const auto& built = std::get<MenuItem>(item.value());
  EXPECT_EQ(built.id, "inbox");
  EXPECT_EQ(built.text, "打开本地收图目录 (~/.pixlatch/inbox)");
  EXPECT_FALSE(built.enabled);
  EXPECT_EQ(built.shortcut, "<Control>i");
  EXPECT_TRUE(std::get<MenuItem>(make_menu_item("quit", "退出 Pixlatch", ItemState::enabled).value()).enabled);
}

TEST(Menu, RefusesItemsAndMenusTheHandlerCouldNotTellApart) {
  struct Case {
    Result<MenuEntry> item;
    const char* error;
  };
  // The byte c3 opens a two-byte UTF-8 sequence that never ends here; "<Control>" is a modifier
  // without a key, and "<Bogus>" is no modifier.
  const Case cases[] = {
      {make_menu_item("", "Text", ItemState::enabled), "menu item identifier is empty"},
      {make_menu_item("a", "\xc3", ItemState::enabled), "text of menu item a is not valid UTF-8"},
      {make_menu_item("a", "Text", ItemState::enabled, "<Control>"), "menu item a has an invalid shortcut \"<Control>\""},
      {make_menu_item("a", "Text", ItemState::enabled, "<Bogus>q"), "menu item a has an invalid shortcut \"<Bogus>q\""},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.item.ok()) << c.error;
    EXPECT_EQ(c.item.error(), c.error);
  }

  MenuEntry show = make_menu_item("show", "Show", ItemState::enabled).value();
  MenuEntry quit = make_menu_item("quit", "Quit", ItemState::enabled).value();
  MenuEntry separator = make_separator().value();
  // Separators may repeat, even side by side: two of them and two items make four entries.
  Result<Menu> menu = make_menu({show, separator, separator, quit});
  ASSERT_TRUE(menu.ok());
  EXPECT_EQ(menu->entries.size(), 4u);
  Result<Menu> duplicate = make_menu({show, separator, show});
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error(), "menu has two items with the identifier show");
}

}  // namespace
}  // namespace pixlatch::shell
