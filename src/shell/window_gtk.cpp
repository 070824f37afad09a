#include "shell/window_gtk.hpp"

#include <algorithm>
#include <string>

#include "platform/main_thread.hpp"
#include "shell/app_impl_gtk.hpp"
#include "shell/web_view_gtk.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <gdk/gdkx.h>

namespace pixlatch::shell {
namespace detail {
namespace {

// For events whose outcome does not matter. Without an owner there is no Window to name, so the
// event is dropped.
void report(WindowRecord& record, WindowEventKind kind) {
  if (record.owner == nullptr) return;
  WindowEvent event{.kind = kind};
  record.app->report_window_event(*record.owner, event);
}

// Builds its own event instead of calling report, because it has to read close_prevented after the
// hook has run.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& record = *static_cast<WindowRecord*>(data);
  if (record.owner == nullptr) return FALSE;
  WindowEvent event{.kind = WindowEventKind::close_requested};
  record.app->report_window_event(*record.owner, event);
  // Not handled means GTK destroys the window.
  return event.close_prevented ? TRUE : FALSE;
}

// The X server's time now; 0 where the window is not an X11 one.
guint32 server_time(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return 0;
  return gdk_x11_get_server_time(window);
}

gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& record = *static_cast<WindowRecord*>(data);
  record.focus_arrived_at = server_time(widget);
  report(record, WindowEventKind::focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  report(*static_cast<WindowRecord*>(data), WindowEventKind::unfocused);
  return FALSE;
}

// GTK sends one signal for both changes, so the last geometry tells them apart: going from 0,0 at
// 800 x 600 to 10,0 at 800 x 600 reports a move alone. The first signal reports both.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto& record = *static_cast<WindowRecord*>(data);
  const bool first = !record.configured;
  const bool moved = first || event->x != record.x || event->y != record.y;
  const bool resized = first || event->width != record.width || event->height != record.height;
  // Stored before reporting, so that a hook which moves the window again is compared with the new
  // values.
  record.configured = true;
  record.x = event->x;
  record.y = event->y;
  record.width = event->width;
  record.height = event->height;
  if (moved) report(record, WindowEventKind::moved);
  if (resized) report(record, WindowEventKind::resized);
  return FALSE;
}

// Control+W sends the window a close request, Control+Q ends the
// application: the two items of a standard application menu that matter.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto& record = *static_cast<WindowRecord*>(data);
  // The mask leaves out Caps Lock and Num Lock, so Control+W works with them on, while
  // Control+Shift+W does not match. Caps Lock makes the key value upper case, hence the lowering
  // below.
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_w:
      // gtk_window_close leads to the delete-event, so on_delete can still refuse. In a window
      // that is not closable the key is swallowed without effect.
      if (gtk_window_get_deletable(GTK_WINDOW(widget))) gtk_window_close(GTK_WINDOW(widget));
      return TRUE;
    case GDK_KEY_q:
      record.app->app->request_exit(0);
      return TRUE;
    default:
      return FALSE;
  }
}

// Whether the press finds the window inactive. Either the window does not
// have the focus when the press arrives (no window manager, or one that passes
// the click on before it focuses), or the focus came with this very press: a
// window manager that focuses on click sets the focus and then replays the
// press, which keeps its own time, not after the focus's arrival (often the
// same millisecond). X times wrap after 49 days.
bool finds_window_inactive(const WindowRecord& record, const GdkEventButton& event) {
  if (!gtk_window_is_active(record.window)) return true;
  return record.focus_arrived_at != 0 && static_cast<gint32>(event.time - record.focus_arrived_at) <= 0;
}

// Connected to the web view, these run before WebKit's own handlers (its class
// handlers run last), so a press kept here never reaches the page.
gboolean on_view_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& record = *static_cast<WindowRecord*>(data);
  // Forget a kept press whose release never came (its grab was broken), so
  // that this press's release reaches the page.
  record.swallowed_button = 0;
  if (record.window == nullptr || !finds_window_inactive(record, *event)) return FALSE;
  record.swallowed_button = event->button;
  gtk_window_present_with_time(record.window, event->time);
  return TRUE;
}

gboolean on_view_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& record = *static_cast<WindowRecord*>(data);
  if (record.swallowed_button == 0 || event->button != record.swallowed_button) return FALSE;
  record.swallowed_button = 0;
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& record = *static_cast<WindowRecord*>(data);
  // The handler on the content manager holds this record's address, and the manager is reached
  // through web_view, so this comes before the pointers are cleared.
  if (record.web_view != nullptr) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(record.web_view), &record);
  }
  // Cleared before the hook runs, so that Window methods called from it fail with "no longer
  // exists" and do not touch a widget being destroyed.
  record.window = nullptr;
  record.web_view = nullptr;
  AppImpl& app = *record.app;
  // While the application is ending, the list is left as it is and no destroyed event is sent.
  if (!app.ending && record.owner != nullptr) {
    // Keep the public object alive while the hook sees it.
    auto found = std::find_if(app.windows.begin(), app.windows.end(),
                              [&](const std::shared_ptr<Window>& window) { return window.get() == record.owner; });
    if (found != app.windows.end()) {
      std::shared_ptr<Window> owner = *found;
      // Off the list before the report, so a hook that goes through the windows does not find this
      // one.
      app.windows.erase(found);
      report(record, WindowEventKind::destroyed);
    }
  }
  record.owner = nullptr;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto& record = *static_cast<WindowRecord*>(data);
  if (record.focus_when_mapped) {
    // Reset first, so that a later hide and show does not take the focus again.
    record.focus_when_mapped = false;
    gtk_window_present(record.window);
  }
  return FALSE;
}

// Window-manager functions that GTK has no setter for (maximize, minimize).
void on_realize(GtkWidget* widget, gpointer data) {
  // Runs at realize because the GdkWindow does not exist earlier. The settings are read through a
  // pointer, so they must still be there at that time.
  const auto& settings = *static_cast<const WindowSettings*>(data);
  // Lists what is allowed. Adding GDK_FUNC_ALL would turn the other bits into exclusions.
  unsigned functions = GDK_FUNC_MOVE;
  if (settings.resizable) functions |= GDK_FUNC_RESIZE;
  if (settings.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (settings.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (settings.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

// Gives null for an empty image, an error when size and bytes disagree, and otherwise a pixbuf
// that the caller must release.
Result<GdkPixbuf*> window_icon(const RawImage& icon) {
  if (icon.rgba.empty()) return static_cast<GdkPixbuf*>(nullptr);
  // The factors are widened before they are multiplied, so large sizes do not overflow int. A 32 x
  // 32 icon needs 4096 bytes.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return fail("window icon of " + std::to_string(icon.width) + " x " + std::to_string(icon.height) +
                " does not match its " + std::to_string(icon.rgba.size()) + " bytes");
  }
  // The settings' bytes outlive the application, so the pixbuf may point at them.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

Result<void> create_window(AppImpl& app, const WindowSettings& settings) {
  const std::string label(settings.label);
  if (settings.width <= 0 || settings.height <= 0) return fail("window " + label + ": size is not positive");
  Result<GdkPixbuf*> icon = window_icon(app.settings.icons.window_icon);
  if (!icon) return fail("window " + label + ": " + icon.error());

  auto record = std::make_shared<WindowRecord>();
  record->app = &app;
  record->label = label;
  auto window = std::make_shared<Window>(record);
  record->owner = window.get();

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  record->window = GTK_WINDOW(widget);
  const std::string title(settings.title);
  gtk_window_set_title(record->window, title.c_str());
  gtk_window_set_default_size(record->window, settings.width, settings.height);
  gtk_window_set_resizable(record->window, settings.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(record->window, settings.decorated ? TRUE : FALSE);
  gtk_window_set_deletable(record->window, settings.closable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(record->window, settings.focus ? TRUE : FALSE);
  if (icon.value() != nullptr) {
    gtk_window_set_icon(record->window, icon.value());
    g_object_unref(icon.value());
  }

  record->web_view = create_web_view(app.web_context, *record);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(record->web_view));

  WindowRecord* data = record.get();
  g_signal_connect(record->web_view, "button-press-event", G_CALLBACK(on_view_button_press), data);
  g_signal_connect(record->web_view, "button-release-event", G_CALLBACK(on_view_button_release), data);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), data);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), data);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), data);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), data);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key_press), data);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), data);
  g_signal_connect(widget, "map-event", G_CALLBACK(on_map), data);
  g_signal_connect(widget, "realize", G_CALLBACK(on_realize), const_cast<WindowSettings*>(&settings));

  app.windows.push_back(window);
  webkit_web_view_load_uri(record->web_view, app_uri(settings.page).c_str());
  gtk_widget_show(GTK_WIDGET(record->web_view));
  if (settings.visible) {
    if (settings.focus) {
      present(*record);
    } else {
      gtk_widget_show(widget);
    }
  }
  return success();
}

void present(WindowRecord& record) {
  // gtk_window_present only shows a window that is not mapped yet.
  if (!gtk_widget_get_mapped(GTK_WIDGET(record.window))) record.focus_when_mapped = true;
  gtk_window_present(record.window);
}

// gtk_widget_destroy emits "destroy" without a delete-event, so on_delete is not asked. A record
// whose window is already null is left alone.
void destroy_window(WindowRecord& record) {
  if (record.window != nullptr) gtk_widget_destroy(GTK_WIDGET(record.window));
}

}  // namespace detail

namespace {

// The thread is checked first, since the main thread changes `window` and another thread must not
// read it meanwhile.
Result<void> check_usable(const detail::WindowRecord& record) {
  if (!platform::is_main_thread()) return fail("window " + record.label + " may only be used on the main thread");
  if (record.window == nullptr) return fail("window " + record.label + " no longer exists");
  return success();
}

bool iconified(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

}  // namespace

Window::Window(std::shared_ptr<detail::WindowRecord> record) : record_(std::move(record)) {}

// Gives up a share of the record; the GTK window is not closed by this.
Window::~Window() = default;

// Needs no check: the label is the record's own string and outlasts the GTK window.
const std::string& Window::label() const { return record_->label; }

app::AppHandle Window::app_handle() const {
  // The record's application goes with its windows.
  if (record_->window == nullptr || record_->app == nullptr) return nullptr;
  return record_->app->app->handle();
}

Result<bool> Window::is_visible() {
  if (Result<void> usable = check_usable(*record_); !usable) return Error{usable.error()};
  // GTK keeps a minimised window "visible": only its GDK state tells.
  return gtk_widget_get_visible(GTK_WIDGET(record_->window)) != FALSE && !iconified(record_->window);
}

Result<void> Window::show() {
  if (Result<void> usable = check_usable(*record_); !usable) return usable;
  if (iconified(record_->window)) gtk_window_deiconify(record_->window);
  gtk_widget_show(GTK_WIDGET(record_->window));
  return success();
}

// The window and its page stay alive, and show() brings them back.
Result<void> Window::hide() {
  if (Result<void> usable = check_usable(*record_); !usable) return usable;
  gtk_widget_hide(GTK_WIDGET(record_->window));
  return success();
}

Result<void> Window::minimize() {
  if (Result<void> usable = check_usable(*record_); !usable) return usable;
  gtk_window_iconify(record_->window);
  return success();
}

// Also shows a hidden window, as gtk_window_present does.
Result<void> Window::set_focus() {
  if (Result<void> usable = check_usable(*record_); !usable) return usable;
  detail::present(*record_);
  return success();
}

}  // namespace pixlatch::shell
