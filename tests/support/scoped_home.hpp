#pragma once

// A fresh, empty home directory for one test: $HOME points at it while the
// object lives, and both the variable and the directory are restored or
// removed afterwards. Not thread-safe (it changes the environment).

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/files.hpp"

namespace pixlatch::testing {

class ScopedHome {
 public:
  ScopedHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pixlatch-home-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    if (const char* old = getenv("HOME")) old_home_ = old;
    setenv("HOME", path_.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_home_) {
      setenv("HOME", old_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` to `relative` under the home directory, parents included.
  void write(const std::filesystem::path& relative, std::string_view bytes) const {
    const std::filesystem::path target = path_ / relative;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    (void)write_whole_file(target, bytes);
  }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_home_;
};

}  // namespace pixlatch::testing
