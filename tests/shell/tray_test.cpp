// The tray icon in a real system tray (trayer), clicked with xdotool.
#include "shell/tray_gtk.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/application.hpp"
#include "shell/shell_harness.hpp"

namespace pixlatch::shell {
namespace {

using testing::run_tool;
using testing::spin_until;
using namespace std::chrono_literals;

// Used twice: as the icon's title and, anchored at both ends, as the name pattern in
// wait_for_icon's search. It sits inside single quotes in a shell command and is read as a regular
// expression, so keep it to plain letters.
constexpr const char* tray_title = "PixlatchTrayTest";
constexpr const char* page = "<!doctype html><p>tray</p>";

// A system tray of our own for the icon to embed in.
class Trayer {
 public:
  // True as soon as the process has been launched, which does not mean that the tray is ready to
  // take icons. The tests therefore still wait for a placement report or for wait_for_icon.
  bool started() const { return process_.started(); }
  void end() { process_.end(); }

 private:
  testing::HelperProcess process_{{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                   "120", "--height", "24", "--SetDockType", "true", "--SetPartialStrut", "false",
                                   "--transparent", "false"}};
};

// The popup window of an open menu, or null.
GtkWidget* open_menu() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    // GtkWindow is a GtkBin, so the cast holds for every top-level; the child is null for a window
    // with nothing in it.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    // GTK keeps a menu's popup window after the menu closes, so being in the list is not enough:
    // only a mapped popup is an open menu. The child check rules out other popups, such as
    // tooltips.
    if (gtk_window_get_window_type(GTK_WINDOW(item->data)) == GTK_WINDOW_POPUP &&
        gtk_widget_get_mapped(GTK_WIDGET(item->data)) && child != nullptr && GTK_IS_MENU(child)) {
      found = child;
    }
  }
  // Frees the list cells only; the widgets still belong to GTK, so the result is borrowed and must
  // not be unreferenced.
  g_list_free(toplevels);
  return found;
}

// Clicks the item of the open menu whose label is `text`.
bool click_menu_item(GtkWidget* menu, const std::string& text) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* target = nullptr;
  for (GList* item = items; item != nullptr; item = item->next) {
    if (!GTK_IS_MENU_ITEM(item->data) || GTK_IS_SEPARATOR_MENU_ITEM(item->data)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
    if (label != nullptr && text == label) target = GTK_WIDGET(item->data);
  }
  g_list_free(items);
  if (target == nullptr) return false;
  GtkWidget* popup = gtk_widget_get_toplevel(menu);
  int x = 0;
  int y = 0;
  int origin_x = 0;
  int origin_y = 0;
  // Takes a point 4 pixels inside the item and turns it into screen coordinates in two steps. With
  // the item at (0, 30) in the popup and the popup at (1000, 24) on the screen, x and y become 4
  // and 34, and the pointer goes to 1004 58.
  gtk_widget_translate_coordinates(target, popup, 4, 4, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(popup), &origin_x, &origin_y);
  // The pause lets the running main loop handle the pointer entering the item before the button
  // goes down. True means only that xdotool succeeded; the choice arrives later through
  // on_menu_item, so callers wait for it.
  return run_tool("xdotool mousemove " + std::to_string(origin_x + x) + " " + std::to_string(origin_y + y) +
                  " sleep 0.1 click 1")
             .status == 0;
}

// Filled by the icon's callbacks, which hold a reference to it. Each test declares it before the
// run so that it outlives the icon.
struct TrayRecord {
  std::vector<std::string> events;
  std::vector<std::string> items;

  bool saw(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
};

// Gives one string per event, such as "click left released", so that whole sequences can be
// compared. Anything that is neither left nor right reads as middle.
std::string describe(const TrayEvent& event) {
  std::string text = event.kind == TrayEventKind::click ? "click" : "double-click";
  text += event.button == MouseButton::left ? " left" : event.button == MouseButton::right ? " right" : " middle";
  text += event.state == ButtonState::pressed ? " pressed" : " released";
  return text;
}

Result<void> add_test_tray(App& app, TrayRecord& record, LeftClickMenu left_click_menu,
                           std::function<void(TrayPlacement)> on_start_placement = {},
                           std::function<void(TrayPlacement)> on_placement_change = {}) {
  // The ids differ from the labels on purpose: click_menu_item searches by label, while the record
  // receives the id, so a test checks the mapping between the two.
  Result<MenuEntry> first = make_menu_item("first", "First", ItemState::enabled);
  Result<MenuEntry> separator = make_separator();
  Result<MenuEntry> second = make_menu_item("second", "Second · 二", ItemState::enabled, "<Control>s");
  Result<MenuEntry> disabled = make_menu_item("disabled", "Disabled", ItemState::disabled);
  // Each result is tested before it is dereferenced below; a failure comes back as an error that
  // the calling test asserts on.
  if (!first || !separator || !second || !disabled) return fail("menu items");
  Result<Menu> menu = make_menu({*first, *separator, *second, *disabled});
  // Four bytes a pixel, 24 * 24 * 4 = 2304 in all, each 0xff: an opaque white square.
  Result<Image> image = image_from_rgba(24, 24, Bytes(24 * 24 * 4, 0xff));
  if (!menu || !image) return fail("menu or image");
  return app.add_tray_icon(TrayIconSpec{
      .image = std::move(image).value(),
      .tooltip = "Pixlatch · 测试",
      .title = tray_title,
      .menu = std::move(menu).value(),
      .left_click_menu = left_click_menu,
      .on_menu_item = [&record](std::string_view id) { record.items.emplace_back(id); },
      .on_event = [&record](const TrayEvent& event) { record.events.push_back(describe(event)); },
      .on_start_placement = std::move(on_start_placement),
      .on_placement_change = std::move(on_placement_change),
  });
}

// Waits for the icon to show in the tray and gives its X window id. While it
// embeds, two windows may carry its title for a moment.
std::string wait_for_icon() {
  std::string found;
  spin_until([&] {
    // run_tool serves the main loop while xdotool runs, which the icon needs in order to embed at
    // all.
    found = run_tool(std::string("xdotool search --onlyvisible --name '^") + tray_title + "$'").output;
    // The trailing newline is already removed, so a newline left in the output means at least two
    // ids, and the search is repeated.
    return !found.empty() && found.find('\n') == std::string::npos;
  });
  return found;
}

// The point 8 8 is relative to the icon's own window, so it holds wherever the tray puts the icon.
// Button 1 is left and 3 is right.
bool click_icon(const std::string& icon, int button) {
  return run_tool("xdotool mousemove --window " + icon + " 8 8 sleep 0.1 click " + std::to_string(button)).status == 0;
}

TEST(Tray, LeftClickReportsAReleaseAndRightClickOpensTheMenu) {
  TrayRecord record;
  Builder builder;
  // A failed ASSERT inside the hook returns from the lambda only; the run still ends, and the
  // trayer, local to the lambda, goes with it.
  Result<int> code = testing::run_with_page(builder, page, [&](App& app, app::Window&) {
    Trayer trayer;
    ASSERT_TRUE(trayer.started());
    ASSERT_TRUE(add_test_tray(app, record, LeftClickMenu::never).ok());
    const std::string icon = wait_for_icon();
    ASSERT_FALSE(icon.empty());

    ASSERT_TRUE(click_icon(icon, 1));
    // The release comes last, so waiting for it makes the list complete before the exact
    // comparison, which also rules out a stray double-click.
    ASSERT_TRUE(spin_until([&] { return record.saw("click left released"); }));
    EXPECT_EQ(record.events, (std::vector<std::string>{"click left pressed", "click left released"}));
    // GTK activates the icon between press and release: had it opened the
    // menu, the menu would be up by now.
    EXPECT_EQ(open_menu(), nullptr);

    ASSERT_TRUE(click_icon(icon, 3));
    ASSERT_TRUE(spin_until([&] { return open_menu() != nullptr; }));
    EXPECT_TRUE(record.saw("click right pressed"));
    ASSERT_TRUE(click_menu_item(open_menu(), "Second · 二"));
    ASSERT_TRUE(spin_until([&] { return !record.items.empty(); }));
    EXPECT_EQ(record.items, std::vector<std::string>{"second"});
    // Choosing an item must also close the menu, which happens in the main loop and so needs a
    // wait.
    EXPECT_TRUE(spin_until([&] { return open_menu() == nullptr; }));
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

TEST(Tray, TheMenuMayAlsoOpenOnALeftClick) {
  TrayRecord record;
  Builder builder;
  Result<int> code = testing::run_with_page(builder, page, [&](App& app, app::Window&) {
    Trayer trayer;
    ASSERT_TRUE(trayer.started());
    ASSERT_TRUE(add_test_tray(app, record, LeftClickMenu::opens).ok());
    const std::string icon = wait_for_icon();
    ASSERT_FALSE(icon.empty());
    ASSERT_TRUE(click_icon(icon, 1));
    ASSERT_TRUE(spin_until([&] { return open_menu() != nullptr; }));
    ASSERT_TRUE(click_menu_item(open_menu(), "First"));
    ASSERT_TRUE(spin_until([&] { return !record.items.empty(); }));
    EXPECT_EQ(record.items, std::vector<std::string>{"first"});
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

TEST(Tray, AnIconThatATrayTakesIsReportedEmbeddedOnce) {
  TrayRecord record;
  std::vector<TrayPlacement> placements;
  Builder builder;
  Result<int> code = testing::run_with_page(builder, page, [&](App& app, app::Window&) {
    Trayer trayer;
    ASSERT_TRUE(trayer.started());
    EXPECT_FALSE(app.tray_icon_embedded());
    ASSERT_TRUE(add_test_tray(app, record, LeftClickMenu::never,
                              [&](TrayPlacement placement) { placements.push_back(placement); })
                    .ok());
    ASSERT_TRUE(spin_until([&] { return !placements.empty(); }));
    EXPECT_EQ(placements, std::vector<TrayPlacement>{TrayPlacement::embedded});
    EXPECT_TRUE(app.tray_icon_embedded());
    // The grace period passes without a second report.
    testing::spin_for(kTrayEmbedGrace + 500ms);
    // Still one entry: the end of the grace period adds no not_embedded report once the icon has
    // been embedded.
    EXPECT_EQ(placements.size(), 1u);
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

TEST(Tray, WithoutATrayTheIconIsReportedNotEmbeddedOnceAndMayEmbedLater) {
  TrayRecord record;
  std::vector<TrayPlacement> placements;
  Builder builder;
  Result<int> code = testing::run_with_page(builder, page, [&](App& app, app::Window&) {
    // Taken before the icon is built, so the measured time cannot come out shorter than the grace
    // period that starts during the build.
    const auto built = std::chrono::steady_clock::now();
    ASSERT_TRUE(add_test_tray(app, record, LeftClickMenu::never,
                              [&](TrayPlacement placement) { placements.push_back(placement); })
                    .ok());
    ASSERT_TRUE(spin_until([&] { return !placements.empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - built, kTrayEmbedGrace);
    EXPECT_EQ(placements, std::vector<TrayPlacement>{TrayPlacement::not_embedded});
    EXPECT_FALSE(app.tray_icon_embedded());

    // A tray that comes up later takes the icon; the start is not reported again.
    Trayer trayer;
    ASSERT_TRUE(trayer.started());
    // Polls the state itself, because the start callback has already had its one report and stays
    // silent about this embedding.
    EXPECT_TRUE(spin_until([&] { return app.tray_icon_embedded(); }));
    EXPECT_EQ(placements.size(), 1u);
    EXPECT_FALSE(wait_for_icon().empty());
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

TEST(Tray, ATrayThatGoesAwayAndANewOneAreReportedAsChanges) {
  TrayRecord record;
  std::vector<TrayPlacement> starts;
  std::vector<TrayPlacement> changes;
  Builder builder;
  Result<int> code = testing::run_with_page(builder, page, [&](App& app, app::Window&) {
    // Held by pointer so that the test can replace the tray halfway through the run.
    auto trayer = std::make_unique<Trayer>();
    ASSERT_TRUE(trayer->started());
    ASSERT_TRUE(add_test_tray(
                    app, record, LeftClickMenu::never, [&](TrayPlacement placement) { starts.push_back(placement); },
                    [&](TrayPlacement placement) { changes.push_back(placement); })
                    .ok());
    ASSERT_TRUE(spin_until([&] { return !starts.empty(); }));
    EXPECT_EQ(starts, std::vector<TrayPlacement>{TrayPlacement::embedded});
    // The first embedding goes to the start callback alone; the change callback hears only of what
    // follows.
    EXPECT_TRUE(changes.empty());
    // A tray that dies while GTK still draws the icon it has just docked
    // trips GDK's own bookkeeping ("GdkWindow ... unexpectedly destroyed",
    // a critical in gdk_window_thaw_toplevel_updates), which this test
    // process makes fatal: the icon settles first, as in a tray that has run
    // for a while.
    ASSERT_FALSE(wait_for_icon().empty());
    testing::spin_for(500ms);

    // Returns once the process has gone, with the main loop served meanwhile, so the icon can
    // notice the loss of its tray.
    trayer->end();
    ASSERT_TRUE(spin_until([&] { return !changes.empty(); }));
    EXPECT_EQ(changes, std::vector<TrayPlacement>{TrayPlacement::not_embedded});
    EXPECT_FALSE(app.tray_icon_embedded());

    // The icon docks in the next tray by itself.
    trayer = std::make_unique<Trayer>();
    ASSERT_TRUE(trayer->started());
    ASSERT_TRUE(spin_until([&] { return changes.size() == 2; }));
    EXPECT_EQ(changes.back(), TrayPlacement::embedded);
    EXPECT_TRUE(app.tray_icon_embedded());
    EXPECT_FALSE(wait_for_icon().empty());
    // Waits out another full grace period, so that a late timer or a repeated report would show up
    // in the counts below.
    testing::spin_for(kTrayEmbedGrace);
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_EQ(changes.size(), 2u);
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

TEST(Tray, BuildingFailsForAMalformedIcon) {
  Builder builder;
  Result<int> code = testing::run_with_page(builder, page, [&](App& app, app::Window&) {
    // A 2 by 2 image needs 2 * 2 * 4 = 16 bytes and gets 3. No tray is started, since the refusal
    // comes straight from the call.
    Result<void> built = app.add_tray_icon(TrayIconSpec{.image = Image{.width = 2, .height = 2, .rgba = Bytes(3)}});
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "tray icon image is empty or malformed");
    // This image is well formed, 1 * 1 * 4 = 4 bytes, which leaves the tooltip as the reason to
    // refuse: the byte 0xff never occurs in UTF-8.
    Result<void> bad_tooltip = app.add_tray_icon(
        TrayIconSpec{.image = Image{.width = 1, .height = 1, .rgba = Bytes(4)}, .tooltip = "\xff"});
    ASSERT_FALSE(bad_tooltip.ok());
    EXPECT_EQ(bad_tooltip.error(), "tray icon tooltip is not valid UTF-8");
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

}  // namespace
}  // namespace pixlatch::shell
