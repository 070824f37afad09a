#pragma once

// What the core sees of the running application. The web-view shell
// implements these interfaces; tests use recording fakes. Copies of an
// AppHandle are cheap and refer to the same application.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pixlatch::app {

// A window of the application. Main thread only.
class Window {
 public:
  virtual ~Window() = default;
  // False also while the window is minimised.
  virtual Result<bool> is_visible() = 0;
  // Shows the window, restoring it when it is minimised.
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> set_focus() = 0;
};

class Application {
 public:
  virtual ~Application() = default;

  // Queues the page event `event` with `payload_json` (already serialised) for
  // every window and returns at once: it never waits for the main loop, so any
  // thread may call it, also while holding the state lock.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // The window with `label`, or null when there is none. Main thread only.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

  // Ends the application with `exit_code` once the current callback has
  // returned. Any thread.
  virtual void request_exit(int exit_code) = 0;

  // Whether a tray host shows one of the application's tray icons now; false
  // before any is built and off the main thread. Main thread only.
  virtual bool tray_icon_embedded() = 0;
};

using AppHandle = std::shared_ptr<Application>;

}  // namespace pixlatch::app
