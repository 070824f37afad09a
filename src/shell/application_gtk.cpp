#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "platform/main_thread.hpp"
#include "shell/app_impl_gtk.hpp"
#include "shell/application.hpp"
#include "shell/assets.hpp"
#include "shell/web_view_gtk.hpp"
#include "shell/window_gtk.hpp"

namespace pixlatch::shell {
namespace detail {

void AppImpl::report_window_event(Window& window, WindowEvent& event) {
  if (window_event) window_event(window, event);
}

void AppImpl::dispatch(Invocation invocation) {
  const Dispatch outcome = command ? command(*app, invocation) : Dispatch::not_handled;
  // A hook that took the call has answered it or moved the reply out; either
  // way this does nothing then.
  if (outcome == Dispatch::not_handled) invocation.reply.reject(command_not_found_text(invocation.command));
}

void AppImpl::deliver_event_script(const std::string& script) {
  for (const std::shared_ptr<Window>& window : windows) {
    WebKitWebView* view = window->record().web_view;
    if (view == nullptr) continue;
    // Events carry the pairing secrets; a foreign page gets none of them.
    const char* uri = webkit_web_view_get_uri(view);
    // The address is null while the view has loaded nothing yet, so such a window misses the
    // event; it is not queued.
    if (uri == nullptr || !is_app_uri(uri)) continue;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

void AppImpl::quit(int code) {
  // The first code wins: after quit(3), a later quit(0) changes nothing and run returns 3.
  if (exit_code) return;
  // Stored before the loop is told, because quitting a loop that has not started leaves no trace;
  // run looks at this value to skip the loop.
  exit_code = code;
  if (loop != nullptr) g_main_loop_quit(loop);
}

}  // namespace detail

namespace {

// One application at a time: GTK and the main loop are process-wide.
std::atomic<bool> application_running{false};

// With DISPLAY set to ":7" the text is "cannot open display: :7"; an empty variable counts as
// unset.
std::string display_failure_text() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return "cannot open display: DISPLAY is not set";
  return std::string("cannot open display: ") + display;
}

// Stops at the first problem. Windows that are not created at start are checked as well.
Result<void> check_settings(const ShellSettings& settings) {
  std::set<std::string_view> labels;
  for (const WindowSettings& window : settings.windows) {
    const std::string label(window.label);
    if (label.empty()) return fail("a window has no label");
    // The set keeps views, so it takes window.label, whose storage outlives the loop. A view of
    // the local `label` would dangle after this turn.
    if (!labels.insert(window.label).second) return fail("window " + label + ": the label is used twice");
    // Asset keys start with '/' and page names do not: page "index.html" is looked up as
    // "/index.html".
    std::string key = "/";
    key += window.page;
    if (find_asset(settings.assets, key) == nullptr) {
      return fail("window " + label + ": page " + key + " is not in the asset table");
    }
  }
  return success();
}

// GDK names windows after the program: WM_CLASS is the program name and the
// program class, both by default the executable's name (capitalised for the
// class), which is not the product's.
void name_process(const AppIdentity& identity) {
  if (identity.product_name.empty()) return;
  const std::string product(identity.product_name);
  std::string instance = product;
  std::transform(instance.begin(), instance.end(), instance.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(static_cast<gchar>(c))); });
  // GLib warns when the application name is set twice (a second run in one
  // process), and newer GLib lets the program name be set only once.
  const char* program = g_get_prgname();
  if (program == nullptr || instance != program) g_set_prgname(instance.c_str());
  const char* application = g_get_application_name();
  if (application == nullptr || product != application) g_set_application_name(product.c_str());
  gdk_set_program_class(product.c_str());
}

// Takes the application down in the reverse order of building it.
void tear_down(detail::AppImpl& impl) {
  // Must be set before the windows go: an element taken off the list during the walk below would
  // invalidate the iteration.
  impl.ending = true;
  impl.trays.clear();
  // Destroying a window removes nothing from the list while ending.
  for (const std::shared_ptr<Window>& window : impl.windows) detail::destroy_window(window->record());
  impl.windows.clear();
  if (impl.web_context != nullptr) {
    g_object_unref(impl.web_context);
    impl.web_context = nullptr;
  }
  if (impl.loop != nullptr) {
    g_main_loop_unref(impl.loop);
    impl.loop = nullptr;
  }
  // From here on add_tray_icon refuses, posted events and exits do nothing, and request_exit ends
  // the process directly.
  impl.phase = detail::Phase::finished;
}

}  // namespace

App::App(Passkey, std::shared_ptr<void> state, std::type_index state_type)
    : state_(std::move(state)), state_type_(state_type), impl_(std::make_unique<detail::AppImpl>()) {
  // The way back from the state to its owner; dispatch hands this App to the command hook.
  impl_->app = this;
}

App::~App() = default;

// The script is built during this call, so `event` need not outlive it. The phase is tested at
// delivery, since the application may end while the script waits.
void App::emit(std::string_view event, std::string payload_json) {
  platform::post_to_main_thread([app = weak_from_this(), script = detail::event_script(event, payload_json)] {
    std::shared_ptr<App> self = app.lock();
    if (self != nullptr && self->impl_->phase != detail::Phase::finished) self->impl_->deliver_event_script(script);
  });
}

std::shared_ptr<app::Window> App::get_window(std::string_view label) {
  // The window list has no lock, so other threads get null, the same answer as for an unknown
  // label.
  if (!platform::is_main_thread()) return nullptr;
  for (const std::shared_ptr<Window>& window : impl_->windows) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

void App::request_exit(int exit_code) {
  // Nothing is left to end but the process itself.
  if (impl_->phase == detail::Phase::finished) _exit(exit_code);
  // The weak pointer keeps a waiting request from prolonging the App's life.
  platform::post_to_main_thread([app = weak_from_this(), exit_code] {
    std::shared_ptr<App> self = app.lock();
    if (self != nullptr && self->impl_->phase != detail::Phase::finished) self->impl_->quit(exit_code);
  });
}

bool App::tray_icon_embedded() {
  if (!platform::is_main_thread()) return false;
  return std::any_of(impl_->trays.begin(), impl_->trays.end(),
                     [](const std::unique_ptr<detail::TrayIcon>& tray) { return tray->embedded(); });
}

Result<void> App::add_tray_icon(TrayIconSpec spec) {
  if (!platform::is_main_thread()) return fail("tray icons may only be built on the main thread");
  if (impl_->phase == detail::Phase::finished) return fail("the application has ended");
  Result<std::unique_ptr<detail::TrayIcon>> tray = detail::TrayIcon::create(std::move(spec));
  if (!tray) return Error{tray.error()};
  impl_->trays.push_back(std::move(tray).value());
  return success();
}

Builder& Builder::on_setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
  window_event_ = std::move(hook);
  return *this;
}

Builder& Builder::on_command(CommandHook hook) {
  command_ = std::move(hook);
  return *this;
}

Result<int> Builder::run(const ShellSettings& settings) {
  if (application_running.exchange(true)) return fail("an application is already running in this process");
  struct Running {
    ~Running() { application_running = false; }
  } running;

  GMainContext* main_context = g_main_context_default();
  // Owning the context from here on makes this the main thread for
  // platform::is_main_thread, also inside the set-up hook.
  if (!g_main_context_acquire(main_context)) return fail("the main loop belongs to another thread");
  struct Release {
    GMainContext* context;
    ~Release() { g_main_context_release(context); }
  } release{main_context};

  name_process(settings.identity);
  if (!gtk_init_check(nullptr, nullptr)) return fail(display_failure_text());
  if (Result<void> usable = check_settings(settings); !usable) return Error{usable.error()};

  auto app = std::make_shared<App>(App::Passkey{}, state_, state_type_);
  detail::AppImpl& impl = *app->impl_;
  impl.settings = settings;
  impl.window_event = window_event_;
  impl.command = command_;
  impl.loop = g_main_loop_new(main_context, FALSE);
  impl.web_context = detail::create_web_context(settings.assets);

  for (const WindowSettings& window : impl.settings.windows) {
    if (!window.create_at_start) continue;
    if (Result<void> created = detail::create_window(impl, window); !created) {
      tear_down(impl);
      return Error{created.error()};
    }
  }

  if (setup_) {
    if (Result<void> set_up = setup_(*app); !set_up) {
      tear_down(impl);
      return fail("set-up failed: " + set_up.error());
    }
  }

  impl.phase = detail::Phase::running;
  // An exit requested inside the set-up hook may already have been carried out.
  if (!impl.exit_code) g_main_loop_run(impl.loop);
  const int exit_code = impl.exit_code.value_or(0);
  tear_down(impl);
  return exit_code;
}

}  // namespace pixlatch::shell
