// The scan count on arbitrary bytes: the walk never reads outside them, and
// every scan it counts starts at a start-of-scan marker of its own.

#include <cstddef>
#include <cstdint>

#include "autopaste/jpeg_scans.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t scans = pixlatch::autopaste::count_jpeg_scans({data, size});
  std::size_t markers = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xDA) ++markers;
  }
  if (scans > markers) __builtin_trap();
  return 0;
}
