#pragma once

// The inbox directory: "photo-{ms}.jpg" files, "latest.jpg", pruning to the
// newest 30 and the listing of recent photos for the page.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"

namespace pixlatch::relay {

// One entry of the dimension history (photos received in this run).
struct SnapDimension {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One inbox photo as listed for the page.
struct SnapItem {
  std::string name;
  std::string path;
  std::uint64_t size_kb = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t timestamp_ms = 0;
};

// Writes the photo file and latest.jpg, prunes to 30 and gives the photo's
// file name whatever the writes did. Each file appears only whole: its bytes
// go to a hidden temporary file that takes the final name once all of them
// are written, so neither a reader nor a kill nor a full disk ever finds a
// part of a photo under a photo's name. A name already taken in the inbox
// (two photos in one millisecond) gets "-1", "-2", ... before ".jpg", so that
// no photo replaces another; latest.jpg is replaced by rename, so whatever
// stood at that name (a link, a FIFO) is not written through, and it is
// written also when the photo file could not be. Only a photo file that was
// written is followed by the pruning. Relay worker thread, no lock held;
// blocks on disk.
std::string store_inbox_photo(ByteView image);

// Deletes all but the `keep` newest photos by modification time. A photo
// named `just_stored` (a file name in the inbox) is kept whatever its time
// and counts as one of the `keep`, so `keep` - 1 others stay beside it.
// Silent.
void prune_old_inbox_photos(std::size_t keep, std::string_view just_stored = {});

// At most `limit` photos, newest first, widths and heights from `history`.
// Never fails: an unreadable inbox gives an empty list.
std::vector<SnapItem> list_recent_snaps(std::span<const SnapDimension> history, std::size_t limit);

}  // namespace pixlatch::relay
