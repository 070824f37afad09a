#include "common/temporary_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "common/files.hpp"
#include "common/text.hpp"

namespace pixlatch {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = ".tmp-";
constexpr std::size_t kRandomBytes = 8;
// EEXIST with fresh random bits means that somebody made the names on
// purpose; a few attempts are enough to tell.
constexpr int kCreateAttempts = 8;

Result<std::string> random_hex() {
  std::uint8_t bytes[kRandomBytes];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(error_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return hex_text(ByteView(bytes, sizeof bytes));
}

// The process id in a temporary name, or nothing when `name` has none.
std::optional<pid_t> writer_of(std::string_view name) {
  // "." name ".tmp-" pid "-" hex: the hex part and the pid are read from the
  // end, since the final name may hold ".tmp-" itself.
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == name.size()) return std::nullopt;
  for (const char c : name.substr(dash + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  const std::size_t marker = name.rfind(kMarker, dash);
  // A final name of one character at least, and the pid between the marker
  // and the last dash.
  if (marker == std::string_view::npos || marker < 2 || marker + kMarker.size() >= dash) return std::nullopt;
  const std::string_view digits = name.substr(marker + kMarker.size(), dash - marker - kMarker.size());
  if (digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

bool is_stale(const struct stat& status, pid_t writer) {
  const std::time_t now = std::time(nullptr);
  if (status.st_mtim.tv_sec <= now - kStaleTemporaryAge.count()) return true;
  return !process_runs(writer);
}

struct DirectoryClose {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

Result<TemporaryFile> create_temporary_beside(const fs::path& target, mode_t mode) {
  // Appended piece by piece: at -O2, GCC 12 gives a false -Wrestrict
  // warning for "." + std::string. Go back to + once the compiler does not.
  std::string prefix = ".";
  prefix += target.filename().string();
  prefix += kMarker;
  prefix += std::to_string(::getpid());
  prefix += '-';
  int last_errno = EEXIST;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    Result<std::string> hex = random_hex();
    if (!hex) return fail(hex.error());
    fs::path temporary = target;
    temporary.replace_filename(prefix + *hex);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TemporaryFile{fd, std::move(temporary)};
    last_errno = errno;
    if (last_errno != EEXIST) break;
  }
  return fail(error_text(last_errno));
}

bool is_temporary_file_name(std::string_view name) { return writer_of(name).has_value(); }

void remove_stale_temporary_files(const fs::path& directory) {
  const std::unique_ptr<DIR, DirectoryClose> listing(::opendir(directory.c_str()));
  if (!listing) return;
  const int directory_fd = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::optional<pid_t> writer = writer_of(entry->d_name);
    if (!writer) continue;
    struct stat status {};
    if (::fstatat(directory_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode) || !is_stale(status, *writer)) continue;
    (void)::unlinkat(directory_fd, entry->d_name, 0);
  }
}

}  // namespace pixlatch
