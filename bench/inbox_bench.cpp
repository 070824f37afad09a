// list_recent_snaps over an inbox of 30 photos, as every snapshot runs it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "config/paths.hpp"
#include "relay/inbox.hpp"

namespace {

namespace fs = std::filesystem;

// Fills a temporary HOME with 30 photos of 300 KiB plus latest.jpg, and times only the listing
// call, with a history entry for each photo. Set-up and removal stay outside the timed loop.
void BM_ListRecentSnaps(benchmark::State& state) {
  std::string home = (fs::temp_directory_path() / "pixlatch-bench-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  ::setenv("HOME", home.c_str(), 1);
  // HOME must already point at the temporary directory here, so that the inbox is made there.
  const fs::path inbox = pixlatch::config::inbox_dir();
  fs::create_directories(inbox);
  std::vector<pixlatch::relay::SnapDimension> history;
  const std::string image(300 * 1024, 'j');
  for (int i = 0; i < 30; ++i) {
    const std::string name = "photo-" + std::to_string(1'700'000'000'000LL + i * 1000) + ".jpg";
    (void)pixlatch::write_whole_file(inbox / name, image);
    // Modification times step by one second, in line with the names: i = 29 gives 1700000029 and
    // photo-1700000029000.jpg.
    const timespec times[2] = {{1'700'000'000 + i, 0}, {1'700'000'000 + i, 0}};
    ::utimensat(AT_FDCWD, (inbox / name).c_str(), times, 0);
    history.push_back({name, 4032, 3024});
  }
  (void)pixlatch::write_whole_file(inbox / "latest.jpg", image);

  for (auto _ : state) {
    std::vector<pixlatch::relay::SnapItem> items = pixlatch::relay::list_recent_snaps(history, 6);
    benchmark::DoNotOptimize(items.data());
  }
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing.
  fs::remove_all(home, ignored);
}
BENCHMARK(BM_ListRecentSnaps)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
