#pragma once

// Drives a running shell from the inside: test pages served from an asset
// table of their own, scripts run in a window's page, external tools run
// while the main loop keeps serving. Every helper runs on the main thread
// (inside a hook) and spins the main loop while it waits.

#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "common/bytes.hpp"
#include "shell/application.hpp"
#include "shell/settings.hpp"

namespace pixlatch::shell::testing {

using namespace std::chrono_literals;

Bytes brotli_compress(std::string_view text);

// The program's static settings with an asset table of test pages.
class TestPages {
 public:
  explicit TestPages(std::vector<std::pair<std::string, std::string>> pages);
  TestPages(std::string key, std::string html);
  const ShellSettings& settings() const { return settings_; }

 private:
  std::vector<Bytes> compressed_;
  std::vector<std::string> keys_;
  std::vector<Asset> assets_;
  ShellSettings settings_;
};

// Runs the application with `html` as its page; once the page has loaded,
// `body` runs inside the set-up hook and then exit code 0 is requested. The
// builder brings the other hooks. Gives what Builder::run gave.
Result<int> run_with_page(Builder& builder, const std::string& html,
                          const std::function<void(App& app, app::Window& window)>& body);

// Serves the main loop until `done` is true or `timeout` passes; true when done.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
// Serves the main loop for `duration`.
void spin_for(std::chrono::milliseconds duration);

WebKitWebView* web_view_of(app::Window& window);
GtkWindow* gtk_window_of(app::Window& window);

// How many top-level windows GTK has (popups and menus not counted).
int toplevel_window_count();

// The X window id, as xdotool prints it.
std::string xid_of(app::Window& window);
// Sends the window what a window manager sends for its close button.
void send_delete_request(app::Window& window);

// Waits until the window's page has finished loading; false on time-out.
bool wait_until_loaded(app::Window& window);

// Runs `body` as the body of an async function in the window's page and gives
// its result (awaited) as JSON; a thrown error gives {"error": message}.
nlohmann::ordered_json run_js(app::Window& window, const std::string& body);

struct ToolResult {
  int status = -1;
  std::string output;  // standard output, trailing newline removed
};
// Runs a command line through /bin/sh while the main loop keeps serving.
ToolResult run_tool(const std::string& command_line);

// A helper program (a tray, a window manager, another client) that runs
// beside the test, its output discarded, and is ended with SIGTERM when the
// object goes.
class HelperProcess {
 public:
  explicit HelperProcess(std::vector<std::string> argv);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  bool started() const { return pid_ > 0; }
  // Ends it with SIGTERM now, serving the main loop until it has gone.
  void end();

 private:
  pid_t pid_ = 0;
};

// Openbox as the window manager of the test's X server: it reparents,
// focuses on click and minimises for real. Ready once started() is true.
class WindowManager {
 public:
  WindowManager();
  bool started() const { return ready_; }

 private:
  HelperProcess process_;
  bool ready_ = false;
};

// A window of another client (xmessage) that can take the focus away from the
// application's windows; its X window id, as xdotool prints it, once shown.
class OtherClientWindow {
 public:
  OtherClientWindow();
  const std::string& xid() const { return xid_; }

 private:
  HelperProcess process_;
  std::string xid_;
};

// Ends the watched application with 99 once `limit` has passed, so that a
// broken test fails instead of hanging. Watch from the set-up hook; destroy
// after the run has returned.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit = 30s);
  ~Watchdog();
  void watch(app::AppHandle app);

 private:
  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  app::AppHandle app_;
  std::thread thread_;
};

}  // namespace pixlatch::shell::testing
