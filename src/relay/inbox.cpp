#include "relay/inbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"
#include "config/paths.hpp"

namespace pixlatch::relay {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPhotoPrefix = "photo-";
constexpr std::string_view kPhotoSuffix = ".jpg";
constexpr std::string_view kLatestName = "latest.jpg";
constexpr std::size_t kKeptPhotos = 30;

bool matches_photo_pattern(std::string_view name) {
  return name.size() >= kPhotoPrefix.size() + kPhotoSuffix.size() && name.starts_with(kPhotoPrefix) &&
         name.ends_with(kPhotoSuffix);
}

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

// Whole milliseconds since the epoch; nothing for a time before it.
std::optional<std::uint64_t> modification_ms(const struct stat& status) {
  if (status.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 1'000'000;
}

struct PhotoEntry {
  std::string file_name;  // as the directory holds it, possibly not UTF-8
  std::string name;       // as text
  struct stat status {};
};

struct DirectoryClose {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// Every entry of `directory` whose name matches the photo pattern, in listing
// order, with its own metadata (links not followed). Entries that vanish or
// cannot be read are left out; nothing when the directory cannot be listed.
std::optional<std::vector<PhotoEntry>> list_photo_entries(const fs::path& directory) {
  const std::unique_ptr<DIR, DirectoryClose> listing(::opendir(directory.c_str()));
  if (!listing) return std::nullopt;
  std::vector<PhotoEntry> entries;
  while (const dirent* entry = ::readdir(listing.get())) {
    PhotoEntry photo;
    photo.file_name = entry->d_name;
    photo.name = to_utf8_lossy(photo.file_name);
    if (!matches_photo_pattern(photo.name)) continue;
    if (::fstatat(::dirfd(listing.get()), entry->d_name, &photo.status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(std::move(photo));
  }
  return entries;
}

// Writes the photo under "photo-{ms}.jpg", or "photo-{ms}-1.jpg", "-2", ...
// when that name is taken (two photos within one millisecond, for instance
// from an outgoing and a new relay worker), so that no photo replaces
// another. Gives the name written, or nothing when the write failed (a full
// disk), which leaves no file under any name.
std::optional<std::string> write_photo_file(const fs::path& inbox, const std::string& stem, ByteView image) {
  return create_file_under_free_name(inbox, image, [&](std::uint64_t attempt) {
    return attempt == 0 ? stem + std::string(kPhotoSuffix)
                        : stem + "-" + std::to_string(attempt) + std::string(kPhotoSuffix);
  });
}

}  // namespace

std::string store_inbox_photo(ByteView image) {
  const std::uint64_t ms = now_ms();
  const fs::path inbox = config::inbox_dir();
  std::error_code ignored;
  fs::create_directories(inbox, ignored);
  const std::string stem = std::string(kPhotoPrefix) + std::to_string(ms);
  const std::optional<std::string> written = write_photo_file(inbox, stem, image);
  // Replaced, never written through: a link or a FIFO at that name must not
  // send the photo elsewhere or stall the worker.
  (void)replace_owned_file(inbox / kLatestName, as_text(image), std::nullopt);
  // Only a photo that is there makes room for itself: after a failed write
  // the 30 earlier photos stay.
  if (written) prune_old_inbox_photos(kKeptPhotos, *written);
  return written.value_or(stem + std::string(kPhotoSuffix));
}

void prune_old_inbox_photos(std::size_t keep, std::string_view just_stored) {
  const fs::path inbox = config::inbox_dir();
  std::optional<std::vector<PhotoEntry>> entries = list_photo_entries(inbox);
  if (!entries) return;
  struct Dated {
    std::uint64_t ms;
    const PhotoEntry* entry;
  };
  std::vector<Dated> dated;
  dated.reserve(entries->size());
  std::size_t others_kept = keep;
  for (const PhotoEntry& entry : *entries) {
    // The photo just stored takes one of the places whatever its time says:
    // earlier photos dated in the future (a clock that ran ahead, files
    // copied in) would otherwise push it out the moment it arrives.
    if (!just_stored.empty() && entry.file_name == just_stored) {
      if (others_kept > 0) --others_kept;
      continue;
    }
    // A time before the epoch cannot be ranked: such an entry is never deleted.
    if (const std::optional<std::uint64_t> ms = modification_ms(entry.status)) dated.push_back({*ms, &entry});
  }
  if (dated.size() <= others_kept) return;
  std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) { return a.ms > b.ms; });
  for (std::size_t i = others_kept; i < dated.size(); ++i) {
    (void)::unlink((inbox / dated[i].entry->file_name).c_str());
  }
}

std::vector<SnapItem> list_recent_snaps(std::span<const SnapDimension> history, std::size_t limit) {
  const fs::path inbox = config::inbox_dir();
  std::optional<std::vector<PhotoEntry>> entries = list_photo_entries(inbox);
  if (!entries) return {};
  std::vector<SnapItem> items;
  items.reserve(entries->size());
  for (PhotoEntry& entry : *entries) {
    SnapItem item;
    item.path = to_utf8_lossy((inbox / entry.file_name).native());
    item.size_kb = (static_cast<std::uint64_t>(entry.status.st_size) + 512) / 1024;
    item.timestamp_ms = modification_ms(entry.status).value_or(0);
    const auto known = std::find_if(history.begin(), history.end(),
                                    [&](const SnapDimension& dimension) { return dimension.name == entry.name; });
    if (known != history.end()) {
      item.width = known->width;
      item.height = known->height;
    }
    item.name = std::move(entry.name);
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const SnapItem& a, const SnapItem& b) { return a.timestamp_ms > b.timestamp_ms; });
  if (items.size() > limit) items.resize(limit);
  return items;
}

}  // namespace pixlatch::relay
