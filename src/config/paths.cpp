/*
 * Finds the home directory and builds the program's data paths beneath it. The paths all rest on
 * glintway_dir, which looks up the home directory on each call, so a changed HOME takes effect at
 * once.
 */
#include "config/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace pixlatch::config {

std::optional<std::filesystem::path> find_home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small, so it doubles until the entry fits. The entry's strings
  // lie in that buffer; the returned path holds its own copy.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::filesystem::path glintway_dir() { return find_home_dir().value_or(".") / ".pixlatch"; }

std::filesystem::path config_path() { return glintway_dir() / "config.json"; }

std::filesystem::path inbox_dir() { return glintway_dir() / "inbox"; }

}  // namespace pixlatch::config
