/*
 * Boots the application and answers the shell's callbacks. Control starts in run, which prepares
 * the configuration, the files and the shared state, registers its hooks on a builder and gives
 * the shell the main thread. The handlers look the main window up by its label at each use, so
 * they cope with its absence. Closing and tray placement work as a pair: a close request hides the
 * window only while the tray icon is embedded, and losing the icon brings a hidden window back.
 */
#include "app/startup.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/mcp_script.hpp"
#include "app/command_dispatcher.hpp"
#include "app/commands.hpp"
#include "app/runtime_state.hpp"
#include "common/temporary_files.hpp"
#include "config/app_config.hpp"
#include "config/paths.hpp"
#include "relay/relay_worker.hpp"
#include "shell/image.hpp"
#include "shell/static_settings.hpp"

namespace pixlatch::app {
namespace {

// Equals the initial relay_generation of RuntimeState. The commands raise that counter before they
// start a worker, so the first worker started by a command gets 2.
constexpr std::uint64_t kFirstGeneration = 1;

// Showing comes first because it also restores a minimised window. A failed show does not stop the
// attempt to focus.
void show_and_focus(Window& window) {
  (void)window.show();
  (void)window.set_focus();
}

// Written by length, since a string_view does not promise a terminating zero. The text brings its
// own newline.
void write_no_tray_line() { std::fwrite(kNoTrayLine.data(), 1, kNoTrayLine.size(), stderr); }

// Relay workers are detached and may be inside a request, a file write or the
// clipboard step (which waits for the main loop that has just ended). Leaving
// through exit() would run the libraries' exit handlers and static destructors
// (OpenSSL's cleanup among them) under their feet, so the process ends here
// without them, as the workers are meant to end: wherever they are.
[[noreturn]] void end_process(int exit_code) {
  // _Exit does not flush the stdio buffers, so text still waiting in them, such as output
  // redirected to a file, would be lost without these two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exit_code);
}

}  // namespace

Result<shell::Menu> make_tray_menu() {
  Result<shell::MenuEntry> show = shell::make_menu_item(kShowItemId, kShowItemText, shell::ItemState::enabled);
  if (!show) return Error{show.error()};
  Result<shell::MenuEntry> inbox = shell::make_menu_item(kInboxItemId, kInboxItemText, shell::ItemState::enabled);
  if (!inbox) return Error{inbox.error()};
  Result<shell::MenuEntry> separator = shell::make_separator();
  if (!separator) return Error{separator.error()};
  Result<shell::MenuEntry> quit = shell::make_menu_item(kQuitItemId, kQuitItemText, shell::ItemState::enabled);
  if (!quit) return Error{quit.error()};
  return shell::make_menu({std::move(show).value(), std::move(inbox).value(), std::move(separator).value(),
                           std::move(quit).value()});
}

Result<shell::TrayIconSpec> make_tray_icon_spec(const AppHandle& app) {
  Result<shell::Menu> menu = make_tray_menu();
  if (!menu) return Error{menu.error()};
  Result<shell::Image> image = shell::image_from_png(shell::tray_icon_png());
  if (!image) return Error{image.error()};
  // The handlers capture `app` by value: each holds its own reference and does not depend on the
  // caller's handle staying alive.
  return shell::TrayIconSpec{
      .image = std::move(image).value(),
      .tooltip = std::string(kTrayTooltip),
      .title = std::string(kTrayTitle),
      .menu = std::move(menu).value(),
      .left_click_menu = shell::LeftClickMenu::never,
      .on_menu_item = [app](std::string_view item_id) { handle_tray_menu_item(app, item_id); },
      .on_event = [app](const shell::TrayEvent& event) { handle_tray_icon_event(app, event); },
      .on_start_placement =
          [](shell::TrayPlacement placement) {
            if (placement == shell::TrayPlacement::not_embedded) write_no_tray_line();
          },
      .on_placement_change = [app](shell::TrayPlacement placement) { handle_tray_placement_change(app, placement); },
  };
}

Result<void> set_up(shell::App& app, const SharedState& state) {
  const AppHandle handle = app.handle();
  Result<shell::TrayIconSpec> spec = make_tray_icon_spec(handle);
  if (!spec) return Error{spec.error()};
  if (Result<void> added = app.add_tray_icon(std::move(spec).value()); !added) return added;
  // Comes last, so a failure to build or add the tray icon leaves no worker running.
  relay::spawn_relay_worker(handle, state, kFirstGeneration);
  return success();
}

void handle_tray_menu_item(const AppHandle& app, std::string_view item_id) {
  if (item_id == kShowItemId) {
    if (std::shared_ptr<Window> window = app->get_window(kMainWindowLabel)) show_and_focus(*window);
  } else if (item_id == kInboxItemId) {
    (void)open_inbox_folder();
  } else if (item_id == kQuitItemId) {
    app->request_exit(0);
  }
}

void handle_tray_icon_event(const AppHandle& app, const shell::TrayEvent& event) {
  // The button state is part of the test so that pressing and releasing do not each toggle the
  // window, which would undo the first change at once.
  if (event.kind == shell::TrayEventKind::click && event.button == shell::MouseButton::left &&
      event.state == shell::ButtonState::released) {
    toggle_main_window(app);
  }
}

void toggle_main_window(const AppHandle& app) {
  std::shared_ptr<Window> window = app->get_window(kMainWindowLabel);
  if (window == nullptr) return;
  // A minimised window answers false here, so a click restores it instead of hiding it.
  const Result<bool> visible = window->is_visible();
  if (visible.ok() && *visible) {
    (void)window->hide();
  } else {
    show_and_focus(*window);
  }
}

void handle_tray_placement_change(const AppHandle& app, shell::TrayPlacement placement) {
  if (placement != shell::TrayPlacement::not_embedded) return;
  std::shared_ptr<Window> window = app->get_window(kMainWindowLabel);
  if (window == nullptr) return;
  const Result<bool> visible = window->is_visible();
  // A window already on screen needs no rescue, and then no line is written either.
  if (visible.ok() && *visible) return;
  // Shown, not focused: whatever the user is typing into keeps the keyboard.
  (void)window->show();
  write_no_tray_line();
}

void handle_window_event(const AppHandle& app, Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::close_requested) return;
  // Prevented before the choice below, so the window survives even when hiding or minimising
  // fails.
  event.prevent_close();
  // Asked anew at each close request, because a tray host can come or go between two of them.
  if (app != nullptr && app->tray_icon_embedded()) {
    (void)window.hide();
  } else {
    (void)window.minimize();
  }
}

shell::Dispatch handle_command(const AppHandle& app, const SharedState& state, shell::Invocation& invocation) {
  // Parentheses matter: with braces, nlohmann::json may pick its initializer-list constructor and
  // wrap the value in a one-element array, where looking up an argument by key would fail.
  const nlohmann::json args(invocation.args);
  // Two layers: an empty optional means no command has the name, while the Result inside tells
  // whether the command that was found succeeded.
  std::optional<Result<std::string>> result = dispatch_command(invocation.command, args, app, state);
  if (!result) return shell::Dispatch::not_handled;
  if (result->ok()) {
    invocation.reply.resolve(std::move(*result).value());
  } else {
    invocation.reply.reject(result->error());
  }
  return shell::Dispatch::handled;
}

void remove_leftover_temporary_files() {
  remove_stale_temporary_files(config::glintway_dir());
  remove_stale_temporary_files(config::inbox_dir());
}

int run() {
  config::AppConfig config = config::load_or_init_config();
  remove_leftover_temporary_files();
  (void)agent::ensure_bundled_mcp_script();
  // `config` is moved from here, so anything that needs it must come earlier.
  SharedState state = make_shared_state(make_initial_state(std::move(config)));

  shell::Builder builder;
  // The state reaches the callbacks in two ways: the set-up hook captures its own reference, while
  // the command hook asks the shell for the managed one.
  builder.manage(state)
      .on_setup([setup_state = state](shell::App& app) { return set_up(app, setup_state); })
      .on_window_event([](shell::Window& window, shell::WindowEvent& event) {
        handle_window_event(window.app_handle(), window, event);
      })
      .on_command([](shell::App& app, shell::Invocation& invocation) {
        return handle_command(app.handle(), app.state<StateCell>(), invocation);
      });

  Result<int> exit_code = builder.run(shell::static_settings());
  if (!exit_code) {
    std::fprintf(stderr, "Pixlatch: failed to run the application: %s\n", exit_code.error().c_str());
    // An ordinary return will do: set_up starts the worker as its last step, so a failed start
    // leaves none running that static destructors could disturb.
    return EXIT_FAILURE;
  }
  // Does not return, so the destructors of `state` and `builder` do not run either.
  end_process(*exit_code);
}

}  // namespace pixlatch::app
