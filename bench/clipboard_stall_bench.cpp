// The longest stall of the GTK main loop while a 12-megapixel photo is put
// on the clipboard from a worker thread and then pasted once as image/png by
// another process (xclip). A 1 ms timeout source on the main loop records the
// largest gap between its runs. Needs a display: run under
// tests/support/with-xvfb.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "autopaste/copy_and_autopaste.hpp"
#include "support/jpeg_fixtures.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct GapRecorder {
  Clock::time_point last = Clock::now();
  double largest_ms = 0;
};

gboolean record_gap(gpointer data) {
  auto* recorder = static_cast<GapRecorder*>(data);
  const auto now = Clock::now();
  recorder->largest_ms =
      std::max(recorder->largest_ms, std::chrono::duration<double, std::milli>(now - recorder->last).count());
  recorder->last = now;
  return G_SOURCE_CONTINUE;
}

// Runs `work` on a worker thread while this thread runs the main loop, and
// gives the largest main-loop gap meanwhile.
template <class Work>
double largest_gap_while(Work work) {
  GapRecorder recorder;
  const guint source = g_timeout_add(1, record_gap, &recorder);
  std::atomic<bool> done = false;
  std::thread worker([&] {
    work();
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  g_source_remove(source);
  return recorder.largest_ms;
}

bool paste_once_with_xclip() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("xclip"), const_cast<char*>("-selection"), const_cast<char*>("clipboard"),
                  const_cast<char*>("-t"),    const_cast<char*>("image/png"),  const_cast<char*>("-o"),
                  nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xclip", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_MainLoopStallWhileWritingAndPasting(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display: run under tests/support/with-xvfb");
    return;
  }
  g_main_context_acquire(g_main_context_default());
  const pixlatch::Bytes jpeg = pixlatch::test_support::make_photo_jpeg(4032, 3024);
  double write_stall = 0, paste_stall = 0;
  for (auto _ : state) {
    bool ok = true;
    write_stall = std::max(write_stall, largest_gap_while([&] { ok = pixlatch::autopaste::copy_and_autopaste(jpeg, false).ok(); }));
    paste_stall = std::max(paste_stall, largest_gap_while([&] { ok = ok && paste_once_with_xclip(); }));
    if (!ok) {
      state.SkipWithError("clipboard write or paste failed");
      break;
    }
  }
  state.counters["write_stall_ms"] = write_stall;
  state.counters["paste_stall_ms"] = paste_stall;
  state.counters["max_stall_ms"] = std::max(write_stall, paste_stall);
}
BENCHMARK(BM_MainLoopStallWhileWritingAndPasting)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
