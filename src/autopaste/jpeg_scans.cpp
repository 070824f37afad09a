#include "autopaste/jpeg_scans.hpp"

#include <cstdint>
#include <cstring>

namespace pixlatch::autopaste {
namespace {

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kSos = 0xDA;

}  // namespace

std::size_t count_jpeg_scans(ByteView jpeg) {
  const std::uint8_t* at = jpeg.data();
  const std::uint8_t* const end = at + jpeg.size();
  if (jpeg.size() < 2 || at[0] != kMarkerPrefix || at[1] != kSoi) return 0;
  std::size_t scans = 0;
  for (;;) {
    const void* found = std::memchr(at, kMarkerPrefix, static_cast<std::size_t>(end - at));
    if (found == nullptr) return scans;
    at = static_cast<const std::uint8_t*>(found) + 1;
    if (at == end) return scans;
    if (*at == kSos) ++scans;
  }
}

}  // namespace pixlatch::autopaste
