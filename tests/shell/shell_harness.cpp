#include "shell/shell_harness.hpp"

#include <brotli/encode.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "shell/application.hpp"
#include "shell/static_settings.hpp"
#include "shell/window_gtk.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

extern char** environ;

namespace pixlatch::shell::testing {
namespace {

// A GLib warning or critical in this process is a fault of ours (a dead
// object, a wrong call): make it end the test instead of scrolling by.
class FatalGlibWarnings : public ::testing::Environment {
 public:
  void SetUp() override {
    // Applies to the whole process: from here on a message of either level aborts it.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
  }
};
// Registered during static initialisation, before the tests start. GoogleTest owns and deletes the
// environment; the variable exists so that the call is made.
[[maybe_unused]] ::testing::Environment* const fatal_glib_warnings =
    ::testing::AddGlobalTestEnvironment(new FatalGlibWarnings);

}  // namespace
Bytes brotli_compress(std::string_view text) {
  Bytes out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the room available and comes back as the bytes written, to which the buffer is then
  // cut.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

TestPages::TestPages(std::vector<std::pair<std::string, std::string>> pages) {
  // Reserved in full because the assets below are built from elements of these vectors; growing
  // would move the elements and leave views of them dangling.
  compressed_.reserve(pages.size());
  keys_.reserve(pages.size());
  for (auto& [key, html] : pages) {
    compressed_.push_back(brotli_compress(html));
    keys_.push_back(key);
    assets_.push_back(Asset{.key = keys_.back(),
                            .content_type = "text/html; charset=utf-8",
                            .brotli = compressed_.back(),
                            .original_size = html.size()});
  }
  // Starts from the real settings and swaps just the asset table, once that table is complete.
  settings_ = static_settings();
  settings_.assets = assets_;
}

TestPages::TestPages(std::string key, std::string html)
    : TestPages(std::vector<std::pair<std::string, std::string>>{{std::move(key), std::move(html)}}) {}

Result<int> run_with_page(Builder& builder, const std::string& html,
                          const std::function<void(App& app, app::Window& window)>& body) {
  TestPages pages("/index.html", html);
  Watchdog watchdog;
  builder.on_setup([&](App& app) -> Result<void> {
    // Started before the first wait, so the time for loading the page counts towards the limit
    // too.
    watchdog.watch(app.handle());
    auto window = app.get_window("main");
    if (window == nullptr) return fail("no main window");
    if (!wait_until_loaded(*window)) return fail("page did not load");
    body(app, *window);
    // Also reached when an ASSERT in the body fails, since that returns from the body alone.
    app.request_exit(0);
    return success();
  });
  return builder.run(pages.settings());
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the deadline, so one that already holds succeeds even with a
  // timeout of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block; the short sleep keeps an idle loop from using a full core.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

void spin_for(std::chrono::milliseconds duration) {
  // The condition never holds, so the time-out is the normal end.
  spin_until([] { return false; }, duration);
}

// Throws std::bad_cast if the window is not this shell's own Window. No reference is added for the
// caller.
WebKitWebView* web_view_of(app::Window& window) { return dynamic_cast<Window&>(window).record().web_view; }

GtkWindow* gtk_window_of(app::Window& window) { return dynamic_cast<Window&>(window).record().window; }

int toplevel_window_count() {
  GList* toplevels = gtk_window_list_toplevels();
  int count = 0;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(item->data)) == GTK_WINDOW_TOPLEVEL) ++count;
  }
  // Frees the list alone; the windows stay with GTK.
  g_list_free(toplevels);
  return count;
}

std::string xid_of(app::Window& window) {
  // Needs a realized window, as the widget has no GdkWindow before that.
  return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(gtk_window_of(window)))));
}

void send_delete_request(app::Window& window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window_of(window)));
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(gdk_window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // A close request is a WM_PROTOCOLS message whose first value names the protocol, here
  // WM_DELETE_WINDOW, and whose second is the time.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  // Without the flush the event could stay in Xlib's buffer. It is handled later by the main loop,
  // so callers must spin afterwards.
  XFlush(display);
}

bool wait_until_loaded(app::Window& window) {
  WebKitWebView* view = web_view_of(window);
  return spin_until([&] {
    // Before any load starts the view is not loading either; the check for a URI tells that state
    // from a finished page.
    return webkit_web_view_get_uri(view) != nullptr && !webkit_web_view_is_loading(view) &&
           webkit_web_view_get_estimated_load_progress(view) >= 1.0;
  });
}

nlohmann::ordered_json run_js(app::Window& window, const std::string& body) {
  struct Outcome {
    bool done = false;
    nlohmann::ordered_json value;
  };
  auto outcome = std::make_shared<Outcome>();
  // The callback owns this second reference. It may run after the wait below has timed out, when
  // the local one is gone.
  auto* keep = new std::shared_ptr<Outcome>(outcome);
  // Serialised in the page, since WebKit's own conversion loses key order.
  const std::string wrapped = "let result; try { result = await (async () => { " + body +
                              " })(); } catch (error) { result = { error: String(error && error.message) }; }"
                              " return JSON.stringify(result);";
  webkit_web_view_call_async_javascript_function(
      web_view_of(window), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> outcome(static_cast<std::shared_ptr<Outcome>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
          (*outcome)->value = {{"error", error != nullptr ? error->message : "no result"}};
          if (error != nullptr) g_error_free(error);
        } else {
          // A body that returns nothing makes JSON.stringify give undefined, which is no string
          // and becomes a JSON null.
          char* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
          (*outcome)->value = json != nullptr ? nlohmann::ordered_json::parse(json) : nlohmann::ordered_json();
          g_free(json);
          g_object_unref(value);
        }
        (*outcome)->done = true;
      },
      keep);
  if (!spin_until([&] { return outcome->done; })) return {{"error", "script timed out"}};
  return outcome->value;
}

ToolResult run_tool(const std::string& command_line) {
  auto result = std::make_shared<ToolResult>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The pipe is read on a worker because reading blocks, while the tool may need this process to
  // answer X events.
  std::thread worker([command_line, result, done] {
    FILE* pipe = popen(command_line.c_str(), "r");
    if (pipe != nullptr) {
      std::array<char, 4096> buffer{};
      std::size_t got = 0;
      while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result->output.append(buffer.data(), got);
      // Stays -1 if the pipe could not be opened or the command was ended by a signal.
      const int status = pclose(pipe);
      result->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    while (!result->output.empty() && result->output.back() == '\n') result->output.pop_back();
    *done = true;
  });
  spin_until([&] { return done->load(); }, 60s);
  // After the join the worker no longer touches the result.
  worker.join();
  return *result;
}

HelperProcess::HelperProcess(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

HelperProcess::~HelperProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void HelperProcess::end() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  spin_until([this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; });
  pid_ = 0;
}

WindowManager::WindowManager() : process_({"openbox", "--sm-disable"}) {
  if (!process_.started()) return;
  // An EWMH window manager names its check window on the root window.
  ready_ = spin_until([] {
    return run_tool("xprop -root _NET_SUPPORTING_WM_CHECK").output.find("window id") != std::string::npos;
  });
}

OtherClientWindow::OtherClientWindow()
    : process_({"xmessage", "-title", "PixlatchOtherClient", "-geometry", "240x80+800+600", "another client"}) {
  if (!process_.started()) return;
  spin_until([this] {
    xid_ = run_tool("xdotool search --onlyvisible --name '^PixlatchOtherClient$'").output;
    return !xid_.empty() && xid_.find('\n') == std::string::npos;
  });
}

Watchdog::Watchdog(std::chrono::milliseconds limit) : limit_(limit) {}

Watchdog::~Watchdog() {
  {
    // Set under the lock, so the thread cannot miss it between testing the flag and going to
    // sleep.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  // Not joinable if watch was never called. The thread must end before the mutex and the condition
  // it uses are destroyed.
  if (thread_.joinable()) thread_.join();
}

void Watchdog::watch(app::AppHandle app) {
  // Stored before the thread starts, which then reads it. Call watch once: assigning over a
  // running thread would terminate the program.
  app_ = std::move(app);
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    // True means the destructor stopped the wait, false that the limit passed.
    if (changed_.wait_for(lock, limit_, [this] { return stopped_; })) return;
    ADD_FAILURE() << "watchdog: the test did not end within " << limit_.count() << " ms";
    app_->request_exit(99);
  });
}

}  // namespace pixlatch::shell::testing
