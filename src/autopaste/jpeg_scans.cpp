#include "autopaste/jpeg_scans.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pixlatch::autopaste {
namespace {

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStuffedZero = 0x00;
constexpr std::uint8_t kTem = 0x01;
constexpr std::uint8_t kRst0 = 0xD0;
constexpr std::uint8_t kRst7 = 0xD7;
constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;

bool is_restart(std::uint8_t marker) { return marker >= kRst0 && marker <= kRst7; }

// Markers without a length field of their own.
bool stands_alone(std::uint8_t marker) { return marker == kTem || marker == kSoi || is_restart(marker); }

const std::uint8_t* next_prefix(const std::uint8_t* at, const std::uint8_t* end) {
  const void* found = std::memchr(at, kMarkerPrefix, static_cast<std::size_t>(end - at));
  return found != nullptr ? static_cast<const std::uint8_t*>(found) : end;
}

// From the first byte of a scan's entropy-coded data to the 0xFF that opens
// the marker ending it (or to `end`).
const std::uint8_t* end_of_scan_data(const std::uint8_t* at, const std::uint8_t* end) {
  for (;;) {
    at = next_prefix(at, end);
    if (end - at < 2) return end;
    const std::uint8_t next = at[1];
    if (next == kStuffedZero || is_restart(next)) {
      at += 2;
    } else if (next == kMarkerPrefix) {
      at += 1;  // a fill byte; the marker follows the last one
    } else {
      return at;
    }
  }
}

}  // namespace

std::size_t count_jpeg_scans(ByteView jpeg) {
  const std::uint8_t* at = jpeg.data();
  const std::uint8_t* const end = at + jpeg.size();
  if (jpeg.size() < 2 || at[0] != kMarkerPrefix || at[1] != kSoi) return 0;
  at += 2;
  std::size_t scans = 0;
  for (;;) {
    // The decoder skips stray bytes before a marker (with a warning) and
    // any number of fill bytes within it.
    at = next_prefix(at, end);
    while (at != end && *at == kMarkerPrefix) ++at;
    if (at == end) return scans;
    const std::uint8_t marker = *at++;
    if (marker == kEoi) return scans;
    if (marker == kStuffedZero || stands_alone(marker)) continue;

    if (end - at < 2) return scans;
    const std::size_t length = std::size_t{at[0]} << 8 | at[1];
    // A length under 2 covers only the length field itself: the decoder
    // reads on right after it, and so does this walk.
    at += std::min<std::size_t>(std::max<std::size_t>(length, 2), static_cast<std::size_t>(end - at));
    if (marker == kSos) {
      ++scans;
      at = end_of_scan_data(at, end);
    }
  }
}

}  // namespace pixlatch::autopaste
