#pragma once

// The one road to the thread that runs the GLib main loop (the "main thread"):
// GTK and WebKit may only be touched there.

#include <functional>

namespace pixlatch::platform {

// Queues `task` for the main loop and returns at once, also on the main thread
// itself; tasks run in the order they were posted. Any thread may call it.
void post_to_main_thread(std::function<void()> task);

// Runs `task` on the main thread and returns once it has run; on the main
// thread itself it runs at once. Blocks until the main loop gets to it: never
// call it while holding a lock that the main thread may wait for.
void run_on_main_thread(std::function<void()> task);

// True on the thread that owns the default GLib main context.
bool is_main_thread();

}  // namespace pixlatch::platform
