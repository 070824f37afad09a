// The window as the window system sees it, and its close request and keys.
#include "shell/window_gtk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/application.hpp"
#include "shell/shell_harness.hpp"

namespace pixlatch::shell {
namespace {

using testing::run_js;
using testing::run_tool;
using testing::spin_until;
using Json = nlohmann::ordered_json;

// The autofocus attribute gives the input the page's focus on load, so the shortcut tests press
// their keys while a text field is active.
constexpr const char* page = "<!doctype html><meta charset=utf-8><body><input id=field autofocus></body>";

// Compares the id of the X server's current focus window, as xdotool prints it, with the window's
// own id. The answer is a snapshot and focus arrives asynchronously, so callers poll this through
// spin_until.
bool is_focused(app::Window& window) {
  return run_tool("xdotool getwindowfocus").output == testing::xid_of(window);
}

// Keeps the kinds in order of arrival, duplicates included, while saw() tells only whether a kind
// came at least once. The handlers hold the log by reference, so it is declared before the builder
// and outlives it.
struct EventLog {
  std::vector<WindowEventKind> kinds;
  bool saw(WindowEventKind kind) const { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }
};

TEST(Window, OpensAtItsFixedSizeWithTitleIconAndFocus) {
  EventLog log;
  Builder builder;
  builder.on_window_event([&](Window&, WindowEvent& event) { log.kinds.push_back(event.kind); });
  Result<int> code = testing::run_with_page(builder, page, [&](App& app, app::Window& window) {
    EXPECT_EQ(window.is_visible().value(), true);
    EXPECT_EQ(dynamic_cast<Window&>(window).app_handle(), app.handle());
    const std::string xid = testing::xid_of(window);
    EXPECT_EQ(run_tool("xdotool search --onlyvisible --name '^Pixlatch$'").output, xid);
    EXPECT_TRUE(spin_until([&] { return is_focused(window); }));
    EXPECT_TRUE(spin_until([&] { return log.saw(WindowEventKind::focused); }));

    const std::string geometry = run_tool("xdotool getwindowgeometry " + xid).output;
    EXPECT_NE(geometry.find("Geometry: 384x672"), std::string::npos) << geometry;
    // Not resizable: the size hints pin the minimum and maximum to the size.
    const std::string hints = run_tool("xprop -id " + xid + " WM_NORMAL_HINTS").output;
    EXPECT_NE(hints.find("program specified minimum size: 384 by 672"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified maximum size: 384 by 672"), std::string::npos) << hints;
    // Window-manager functions: move, minimize and close, but no maximize or resize.
    const std::string motif = run_tool("xprop -id " + xid + " _MOTIF_WM_HINTS").output;
    EXPECT_NE(motif.find("= 0x1, 0x2c,"), std::string::npos) << motif;
    const std::string icon = run_tool("xprop -id " + xid + " _NET_WM_ICON | head -n 1").output;
    EXPECT_NE(icon.find("Icon (32 x 32):"), std::string::npos) << icon;
    // Task bars and window switchers go by the class, not the executable's name.
    EXPECT_EQ(run_tool("xprop -id " + xid + " WM_CLASS").output, R"(WM_CLASS(STRING) = "pixlatch", "Pixlatch")");
    EXPECT_STREQ(g_get_application_name(), "Pixlatch");
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

TEST(Window, APreventedCloseRequestKeepsTheHiddenWindowAndItsPage) {
  std::vector<std::string> closes;
  Builder builder;
  builder.on_window_event([&](Window& window, WindowEvent& event) {
    // Focus and other events pass through here too, and only a close request may be prevented and
    // counted.
    if (event.kind != WindowEventKind::close_requested) return;
    closes.push_back(window.label());
    // Preventing the close only keeps the window alive. Hiding it is this handler's own step, and
    // without it the window would stay on screen, as in the Control-W test.
    event.prevent_close();
    EXPECT_TRUE(window.hide().ok());
  });
  Result<int> code = testing::run_with_page(builder, page, [&](App& app, app::Window& window) {
    // Both values exist only in the running document. A reload or a new page would lose them, so
    // reading them back at the end proves that the page survived.
    run_js(window,
           "window.counter = 42; window.heard = [];"
           "await window.__SHELL__.listen('e', event => window.heard.push(event.payload));");
    testing::send_delete_request(window);
    ASSERT_TRUE(spin_until([&] { return !closes.empty(); }));
    EXPECT_EQ(closes, std::vector<std::string>{"main"});
    EXPECT_EQ(window.is_visible().value(), false);
    EXPECT_EQ(run_tool("xdotool search --onlyvisible --name '^Pixlatch$'").output, "");
    // Compares addresses: the label must still lead to the same object, not to a window created
    // anew.
    EXPECT_EQ(app.get_window("main").get(), &window);

    // Hidden, the page lives on and still hears events.
    app.emit("e", R"("while hidden")");
    // The event reaches the script asynchronously, so the page is asked again until exactly one
    // payload has arrived.
    EXPECT_TRUE(spin_until([&] { return run_js(window, "return window.heard.length;") == Json(1); }));
    EXPECT_TRUE(window.show().ok());
    EXPECT_TRUE(window.set_focus().ok());
    EXPECT_EQ(window.is_visible().value(), true);
    EXPECT_EQ(run_js(window, "return [window.counter, window.heard];"), Json::parse(R"([42, ["while hidden"]])"));
    EXPECT_STREQ(webkit_web_view_get_uri(testing::web_view_of(window)), "pixlatch://app/index.html");
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

TEST(Window, AnUnpreventedCloseDestroysTheWindow) {
  EventLog log;
  Builder builder;
  builder.on_window_event([&](Window&, WindowEvent& event) { log.kinds.push_back(event.kind); });
  Result<int> code = testing::run_with_page(builder, page, [&](App& app, app::Window& window) {
    // This shared pointer keeps the object alive after the application has dropped it, so that
    // calls on a destroyed window can be tried below.
    std::shared_ptr<app::Window> kept = app.get_window("main");
    testing::send_delete_request(window);
    // An ASSERT, because the checks below make sense only once the window is gone. It returns from
    // the lambda alone, and the run then finishes as usual.
    ASSERT_TRUE(spin_until([&] { return log.saw(WindowEventKind::destroyed); }));
    EXPECT_TRUE(log.saw(WindowEventKind::close_requested));
    EXPECT_EQ(app.get_window("main"), nullptr);
    // Each call must fail with an error that names the window rather than touch the destroyed one.
    for (Result<void> call : {kept->show(), kept->hide(), kept->set_focus()}) {
      ASSERT_FALSE(call.ok());
      EXPECT_EQ(call.error(), "window main no longer exists");
    }
    // Checked apart from the loop because its result carries a bool and so does not fit a list of
    // Result<void>.
    EXPECT_FALSE(kept->is_visible().ok());
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

TEST(Window, ControlWSendsACloseRequest) {
  int close_requests = 0;
  Builder builder;
  builder.on_window_event([&](Window&, WindowEvent& event) {
    if (event.kind != WindowEventKind::close_requested) return;
    ++close_requests;
    event.prevent_close();
  });
  Result<int> code = testing::run_with_page(builder, page, [&](App&, app::Window& window) {
    // xdotool sends the key to whichever window has the focus, so pressing it earlier could miss
    // this one.
    ASSERT_TRUE(spin_until([&] { return is_focused(window); }));
    EXPECT_EQ(run_tool("xdotool key ctrl+w").status, 0);
    EXPECT_TRUE(spin_until([&] { return close_requests == 1; }));
    // The handler prevented the close and did not hide the window, so it must still be showing.
    EXPECT_EQ(window.is_visible().value(), true);
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

bool visible(app::Window& window) {
  Result<bool> answer = window.is_visible();
  return answer.ok() && *answer;
}

std::string map_state(app::Window& window) {
  const std::string info = run_tool("xwininfo -id " + testing::xid_of(window)).output;
  const std::size_t at = info.find("Map State: ");
  return at == std::string::npos ? "" : info.substr(at + 11, info.find('\n', at) - at - 11);
}

// Minimises the window with `minimise`, as a user would, and brings it back
// as the tray does: show, then focus. GDK learns whether a window manager runs
// once per process, so each TEST runs with one or without one throughout.
void check_minimising_and_restoring(const std::function<void(app::Window&)>& minimise, bool window_manager) {
  Builder builder;
  Result<int> code = testing::run_with_page(builder, page, [&](App&, app::Window& window) {
    ASSERT_TRUE(spin_until([&] { return map_state(window) == "IsViewable"; }));
    ASSERT_TRUE(visible(window));
    minimise(window);
    ASSERT_TRUE(spin_until([&] { return !visible(window); }));
    EXPECT_EQ(map_state(window), "IsUnMapped");
    if (window_manager) {
      EXPECT_NE(run_tool("xprop -id " + testing::xid_of(window) + " WM_STATE").output.find("Iconic"),
                std::string::npos);
    }

    EXPECT_TRUE(window.show().ok());
    EXPECT_TRUE(window.set_focus().ok());
    EXPECT_TRUE(spin_until([&] { return visible(window); }));
    EXPECT_TRUE(spin_until([&] { return map_state(window) == "IsViewable"; }));
    EXPECT_TRUE(spin_until([&] { return is_focused(window); }));
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

TEST(Window, AMinimisedWindowCountsAsNotVisibleAndShowingRestoresIt) {
  // Without a window manager to ask, the test iconifies the window the way a
  // window manager does: it unmaps it.
  check_minimising_and_restoring(
      [](app::Window& window) { run_tool("xdotool windowunmap " + testing::xid_of(window)); }, false);
}

TEST(Window, UnderAWindowManagerMinimiseAsksItAndShowingRestores) {
  testing::WindowManager manager;
  ASSERT_TRUE(manager.started());
  {
    SCOPED_TRACE("minimize()");
    check_minimising_and_restoring([](app::Window& window) { EXPECT_TRUE(window.minimize().ok()); }, true);
  }
  {
    SCOPED_TRACE("the window manager's own minimise");
    check_minimising_and_restoring(
        [](app::Window& window) { run_tool("xdotool windowminimize " + testing::xid_of(window)); }, true);
  }
}

// Counts what reaches the page of the button that fills the window.
constexpr const char* button_page =
    "<!doctype html><meta charset=utf-8><body style='margin:0'>"
    "<button id=b style='width:100vw;height:100vh'>b</button><script>"
    "window.seen = {mousedown: 0, mouseup: 0, click: 0};"
    "for (const kind of Object.keys(window.seen)) b.addEventListener(kind, () => window.seen[kind]++);"
    "</script></body>";

// Gives another client's window the focus, clicks the page twice, and
// checks that only the second click reached it.
void check_first_click_only_activates(bool window_manager) {
  Builder builder;
  Result<int> code = testing::run_with_page(builder, button_page, [&](App&, app::Window& window) {
    ASSERT_TRUE(spin_until([&] { return is_focused(window); }));
    testing::OtherClientWindow other;
    ASSERT_FALSE(other.xid().empty());
    // A window manager keeps its own idea of the active window: ask it.
    const std::string take_focus = window_manager ? "xdotool windowactivate --sync " : "xdotool windowfocus --sync ";
    ASSERT_EQ(run_tool(take_focus + other.xid()).status, 0);
    ASSERT_TRUE(spin_until([&] { return run_tool("xdotool getwindowfocus").output == other.xid(); }));
    ASSERT_TRUE(spin_until([&] { return !gtk_window_is_active(testing::gtk_window_of(window)); }));

    const std::string click = "xdotool mousemove --window " + testing::xid_of(window) + " 100 100 click 1";
    ASSERT_EQ(run_tool(click).status, 0);
    EXPECT_TRUE(spin_until([&] { return is_focused(window); }));
    // The second click reaches the page; had the first, it would count twice.
    ASSERT_EQ(run_tool(click).status, 0);
    ASSERT_TRUE(spin_until([&] { return run_js(window, "return window.seen.click;") != Json(0); }));
    EXPECT_EQ(run_js(window, "return window.seen;"), Json::parse(R"({"mousedown": 1, "mouseup": 1, "click": 1})"));
    EXPECT_TRUE(is_focused(window));
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

TEST(Window, AFirstClickOnAnInactiveWindowOnlyActivatesIt) { check_first_click_only_activates(false); }

// A window manager that focuses on click sets the focus before it passes the
// press on: the window is active by the time the press arrives.
TEST(Window, UnderAWindowManagerTheClickThatActivatesTheWindowReachesNothing) {
  testing::WindowManager manager;
  ASSERT_TRUE(manager.started());
  check_first_click_only_activates(true);
}

// Calls run() directly instead of run_with_page, because the way the run ends is itself under
// test. The key is sent from the setup hook, and the quit must make run() return 0.
TEST(Window, ControlQEndsTheApplicationWithStatusZero) {
  testing::TestPages pages("/index.html", page);
  testing::Watchdog watchdog;
  Builder builder;
  builder.on_setup([&](App& app) -> Result<void> {
    watchdog.watch(app.handle());
    auto window = app.get_window("main");
    if (!spin_until([&] { return is_focused(*window); })) return fail("window never got the focus");
    if (run_tool("xdotool key ctrl+q").status != 0) return fail("xdotool failed");
    // Nothing else ends the run: without the key it would last until the watchdog.
    return success();
  });
  Result<int> code = builder.run(pages.settings());
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 0);
}

}  // namespace
}  // namespace pixlatch::shell
