/*
 * Runs GTK's main loop on a detached thread and holds the first caller until initialisation has
 * succeeded or failed; later calls return the stored result.
 */
#include "gtk_ui_thread.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace pixlatch::bench {

bool start_gtk_ui_thread() {
  static const bool ready = [] {
    std::mutex mutex;
    std::condition_variable changed;
    int state = 0;  // 0 starting, 1 running, -1 no display
    std::thread([&] {
      const bool ok = gtk_init_check(nullptr, nullptr);
      GMainLoop* loop = ok ? g_main_loop_new(nullptr, FALSE) : nullptr;
      {
        std::lock_guard lock(mutex);
        state = ok ? 1 : -1;
        // Notified under the lock, so the waiter cannot return and destroy these locals before
        // notify_all is done.
        changed.notify_all();
      }
      if (loop != nullptr) g_main_loop_run(loop);
    }).detach();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return state != 0; });
    return state == 1;
  }();
  return ready;
}

}  // namespace pixlatch::bench
