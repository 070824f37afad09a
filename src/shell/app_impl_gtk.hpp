#pragma once

// Internal to the shell's GTK backend: the running application's main-thread
// state.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "shell/application.hpp"
#include "shell/tray_gtk.hpp"

namespace pixlatch::shell::detail {

enum class Phase { starting, running, finished };

struct AppImpl {
  App* app = nullptr;
  ShellSettings settings;
  WindowEventHook window_event;
  CommandHook command;

  WebKitWebContext* web_context = nullptr;
  std::vector<std::shared_ptr<Window>> windows;  // in creation order
  std::vector<std::unique_ptr<TrayIcon>> trays;
  GMainLoop* loop = nullptr;
  std::optional<int> exit_code;  // set by the first exit request
  // Set while the application takes itself down: windows destroyed then are
  // not reported to the hook.
  bool ending = false;
  // Read by request_exit on any thread.
  std::atomic<Phase> phase{Phase::starting};

  void report_window_event(Window& window, WindowEvent& event);
  // Hands a page call to the command hook; rejects it when no command takes it.
  void dispatch(Invocation invocation);
  // Runs the event script in every window that shows the application's page.
  void deliver_event_script(const std::string& script);
  void quit(int exit_code);
};

}  // namespace pixlatch::shell::detail
