// The clipboard step on a 12-megapixel photo beside TurboJPEG's decode of the
// same file alone. Needs a display: run under tests/support/with-xvfb. The
// step writes to the real GTK clipboard, whose main loop runs on a thread of
// its own, as in the application; auto-paste is off.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <memory>

#include "autopaste/copy_and_autopaste.hpp"
#include "gtk_ui_thread.hpp"
#include "support/jpeg_fixtures.hpp"

namespace {

using pixlatch::Bytes;

const Bytes& photo() {
  static const Bytes jpeg = pixlatch::test_support::make_photo_jpeg(4032, 3024);
  return jpeg;
}

void BM_TurboJpegDecodeToRgba(benchmark::State& state) {
  const Bytes& jpeg = photo();
  tjhandle decompressor = tjInitDecompress();
  for (auto _ : state) {
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    tjDecompressHeader3(decompressor, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace);
    auto pixels = std::make_unique_for_overwrite<unsigned char[]>(std::size_t(width) * height * 4);
    if (tjDecompress2(decompressor, jpeg.data(), jpeg.size(), pixels.get(), width, width * 4, height, TJPF_RGBA, 0) != 0) {
      state.SkipWithError(tjGetErrorStr2(decompressor));
      break;
    }
    benchmark::DoNotOptimize(pixels.get());
  }
  tjDestroy(decompressor);
  state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(BM_TurboJpegDecodeToRgba)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CopyAndAutopasteToGtkClipboard(benchmark::State& state) {
  if (!pixlatch::bench::start_gtk_ui_thread()) {
    state.SkipWithError("no display: run under tests/support/with-xvfb");
    return;
  }
  const Bytes& jpeg = photo();
  for (auto _ : state) {
    auto result = pixlatch::autopaste::copy_and_autopaste(jpeg, false);
    if (!result.ok()) {
      state.SkipWithError(result.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_CopyAndAutopasteToGtkClipboard)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
