#pragma once

// The hidden temporary files beside the files that the program writes whole
// (latest.jpg, each photo, config.json, the MCP script), and the removal of
// those that an earlier run left behind when it was killed mid-write.
//
// A temporary file of "latest.jpg" is named ".latest.jpg.tmp-{pid}-{hex}":
// hidden, so that neither the inbox's photo pattern nor the MCP script's
// filter takes it for a photo; the creating process's id, so that a later
// start can tell whether its writer is still alive; and 64 random bits from
// the kernel's secure source, so that a later process with the same id (a
// container's PIDs start again at 1) never meets the name of a leftover.
// Any thread; blocks on the disk only.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace pixlatch {

// A leftover is removed at start-up once it is this old, even when a process
// with its id runs: a write of a whole file takes well under a second.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// A newly created, empty temporary file; the caller owns `fd` and closes it.
struct TemporaryFile {
  int fd = -1;
  std::filesystem::path path;
};

// Creates a temporary file beside `target` (in the same directory, so that
// it can take the target's name) with O_EXCL and permission bits `mode`
// (less the umask); a name that exists already is retried with new random
// bits. Fails with the platform's text.
Result<TemporaryFile> create_temporary_beside(const std::filesystem::path& target, mode_t mode);

// Whether `name` is one that create_temporary_beside gives (also with the
// per-process counter that earlier versions used in place of the random
// part).
bool is_temporary_file_name(std::string_view name);

// Removes from `directory` the regular files with a temporary name whose
// modification time lies kStaleTemporaryAge or more in the past or whose
// process no longer runs, so that a second instance's writes in flight stay.
// Links, directories and other names are left alone, and nothing is followed
// out of `directory`. Silent: a directory that cannot be listed or a file
// that cannot be removed is left as it is.
void remove_stale_temporary_files(const std::filesystem::path& directory);

}  // namespace pixlatch
