#pragma once

// The web-view application shell: windows showing the embedded page, the
// page's bridge to the core (commands in, events out), tray icons and the
// main loop, over GTK 3 and WebKitGTK.
//
// Threads: the thread that calls Builder::run becomes the main thread and
// serves the GLib main loop until the application ends. Every hook runs
// there, one at a time. App::emit, App::request_exit, App::handle and
// App::state may be called from any thread; everything else is main-thread
// only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "app/app_handle.hpp"
#include "common/result.hpp"
#include "shell/invocation.hpp"
#include "shell/settings.hpp"
#include "shell/tray.hpp"

namespace pixlatch::shell {

namespace detail {
struct WindowRecord;
struct AppImpl;
}  // namespace detail

enum class WindowEventKind { close_requested, focused, unfocused, moved, resized, destroyed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::close_requested;
  bool close_prevented = false;

  // Close requests only: the window stays open (the hook may hide it).
  void prevent_close() { close_prevented = true; }
};

// One window and the web view in it. Every call fails once the window has
// been destroyed, and when made off the main thread.
class Window final : public app::Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowRecord> record);  // made by the shell only
  ~Window() override;

  const std::string& label() const;
  // The application the window belongs to; null once it has ended.
  app::AppHandle app_handle() const;

  // False while hidden and while minimised (iconified by the window manager).
  Result<bool> is_visible() override;
  // Shows the window, restoring it when minimised.
  Result<void> show() override;
  Result<void> hide() override;
  // Asks the window manager to minimise the window. Without a window manager
  // nothing happens: the window stays on screen.
  Result<void> minimize() override;
  // Raises the window and gives it the keyboard focus; shows it first when
  // hidden or minimised.
  Result<void> set_focus() override;

  detail::WindowRecord& record() const { return *record_; }

 private:
  std::shared_ptr<detail::WindowRecord> record_;
};

class App;

// Runs on the main thread once the windows of the settings are shown, before
// the main loop. An error ends the application: Builder::run returns it.
using SetupHook = std::function<Result<void>(App& app)>;
// Every event of every window. A close request that the hook does not
// prevent destroys the window.
using WindowEventHook = std::function<void(Window& window, WindowEvent& event)>;
// Every call of the page. The hook answers `invocation.reply` (now or later,
// moving it out) and says `handled`, or leaves the reply untouched and says
// `not_handled`, and the shell rejects the call as an unknown command. Must
// not throw.
using CommandHook = std::function<Dispatch(App& app, Invocation& invocation)>;

// The running application. Handles to it (AppHandle) may outlive the run: a
// call on a finished application does nothing, except request_exit, which
// then ends the process with the code at once.
class App final : public app::Application, public std::enable_shared_from_this<App> {
 public:
  struct Passkey {
   private:
    Passkey() = default;
    friend class Builder;
  };
  App(Passkey, std::shared_ptr<void> state, std::type_index state_type);
  ~App() override;

  // Queues the page event for every window and returns at once. Any thread.
  void emit(std::string_view event, std::string payload_json) override;
  // The window with `label`, or null when there is none. Main thread only
  // (null elsewhere).
  std::shared_ptr<app::Window> get_window(std::string_view label) override;
  // Ends the main loop after the current callback has returned; Builder::run
  // then returns `exit_code`. The first request wins. Any thread.
  void request_exit(int exit_code) override;
  // Whether a tray host shows one of the tray icons. Main thread only (false
  // elsewhere).
  bool tray_icon_embedded() override;

  app::AppHandle handle() { return shared_from_this(); }

  // The managed state when it was registered as a T, else null. Any thread.
  template <class T>
  std::shared_ptr<T> state() const {
    if (state_ == nullptr || state_type_ != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(state_);
  }

  // Builds a tray icon that lives until the application ends. Main thread.
  Result<void> add_tray_icon(TrayIconSpec spec);

 private:
  friend class Builder;

  const std::shared_ptr<void> state_;
  const std::type_index state_type_;
  std::unique_ptr<detail::AppImpl> impl_;
};

// Collects the managed state and the hooks, then runs the application.
class Builder {
 public:
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    state_ = std::move(state);
    state_type_ = std::type_index(typeid(T));
    return *this;
  }
  Builder& on_setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);
  Builder& on_command(CommandHook hook);

  // Names the process after the settings' product name (the application
  // name, and the class in every window's WM_CLASS, which task bars and
  // window switchers show), initialises GTK, creates and shows the windows
  // that `settings` create at start, calls the set-up hook, then serves the
  // main loop until an exit is requested, and gives the exit code. Blocks
  // for the application's life; call it on the thread that is to be the
  // main thread, once at a time.
  // Fails, with nothing left running, when no display can be opened, the
  // settings are unusable ("window main: ..."), the main loop belongs to
  // another thread, or the set-up hook fails ("set-up failed: ..."); the
  // shell prints nothing itself, the caller reports the text on standard
  // error and ends with a non-zero status. `settings` and everything it points
  // at must outlive the call.
  Result<int> run(const ShellSettings& settings);

 private:
  std::shared_ptr<void> state_;
  std::type_index state_type_ = std::type_index(typeid(void));
  SetupHook setup_;
  WindowEventHook window_event_;
  CommandHook command_;
};

}  // namespace pixlatch::shell
