#pragma once

// Internal to the shell's GTK backend: a window and its web view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "common/result.hpp"
#include "shell/application.hpp"
#include "shell/settings.hpp"

namespace pixlatch::shell::detail {

struct AppImpl;

struct WindowRecord {
  AppImpl* app = nullptr;
  std::string label;
  GtkWindow* window = nullptr;  // null once destroyed
  WebKitWebView* web_view = nullptr;
  Window* owner = nullptr;  // the public object, kept in AppImpl::windows
  // Last reported geometry, to tell moves from resizes.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool configured = false;
  // Asked for the focus before it was on screen: without a window manager
  // to apply it at mapping time, the window takes it itself once mapped.
  bool focus_when_mapped = false;
  // The first click on an inactive window only activates it. `focus_arrived_at`
  // is the X server time just after the focus last came to the window (0:
  // unknown); `swallowed_button` is the button whose press was kept from the
  // page, so that its release is kept too (0: none).
  guint32 focus_arrived_at = 0;
  guint swallowed_button = 0;
};

// Shows the window and gives it the keyboard focus.
void present(WindowRecord& record);

// Creates the window with its web view, starts loading its page and shows it
// as the settings say. The window is added to `app.windows`.
Result<void> create_window(AppImpl& app, const WindowSettings& settings);

// Destroys the window without asking anyone (the application is ending).
void destroy_window(WindowRecord& record);

}  // namespace pixlatch::shell::detail
