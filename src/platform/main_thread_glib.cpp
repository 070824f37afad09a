/*
 * Hands closures to the thread that runs GLib's default main context. Each task moves to the heap,
 * owned by a one-shot source; the blocking variant posts a wrapper and sleeps until that wrapper
 * sets a flag.
 */
#include "platform/main_thread.hpp"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace pixlatch::platform {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, so the task is freed even if it never ran.
void destroy_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main_thread(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, which would leave tasks waiting behind
  // default-priority work.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, owned, destroy_task);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

bool is_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

void run_on_main_thread(std::function<void()> task) {
  // Waiting on this thread would block the very loop that must run the task.
  if (is_main_thread()) {
    task();
    return;
  }
  struct Rendezvous {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
  };
  // Shared ownership, because the waiter may return while the wrapper is still inside notify_all.
  auto rendezvous = std::make_shared<Rendezvous>();
  post_to_main_thread([rendezvous, task = std::move(task)] {
    task();
    std::lock_guard lock(rendezvous->mutex);
    rendezvous->done = true;
    rendezvous->done_changed.notify_all();
  });
  std::unique_lock lock(rendezvous->mutex);
  // The flag covers a task that finished before the wait began, and spurious wakeups.
  rendezvous->done_changed.wait(lock, [&] { return rendezvous->done; });
}

}  // namespace pixlatch::platform
