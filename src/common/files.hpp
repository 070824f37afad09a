#pragma once

// Whole-file reads and writes with the platform's own error texts.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pixlatch {

struct FileRead {
  enum class Status { ok, missing, failed };
  Status status = Status::failed;
  std::string bytes;  // the whole content when ok
  std::string error;  // the platform's description when failed
};

// Reads the whole file. A path that does not exist is `missing`; every other
// failure (a directory, no permission, an I/O error) is `failed`.
FileRead read_whole_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes`: one plain write, no flush to
// disk, permission bits of a new file from the process's umask.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces `path` so that a reader, a crash or a full disk sees either the old
// content or the new one, never a mix: the bytes go to a temporary file beside
// the target, are flushed to disk, and the temporary file is renamed over it.
// When `path` is a symbolic link, the file it points to is replaced and the
// link stays. `mode`: the permission bits the file ends with (applied to the
// temporary file before any byte is written); when empty, those of a new file.
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                     std::optional<mode_t> mode);

// The platform's description of an errno value ("No such file or directory").
std::string error_text(int errno_value);

}  // namespace pixlatch
