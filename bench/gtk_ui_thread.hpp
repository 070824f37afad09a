#pragma once

// GTK for benchmarks that drive it from a worker thread, as the relay
// worker does in the application.

namespace pixlatch::bench {

// Initialises GTK on a thread of its own that then runs the default main
// loop for the rest of the process, like the application's main thread.
// False when there is no display. Any thread; the first call starts it.
bool start_gtk_ui_thread();

}  // namespace pixlatch::bench
