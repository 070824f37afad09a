#pragma once

// The one road to the program's files: every read and write of config.json,
// the inbox, the MCP script and the agent tools' files goes through here.
//
// Nothing here blocks on what stands at a name: a read looks before it opens
// and opens only a regular file (a FIFO, a device, a socket or a directory
// is refused with a text), and a write never opens anything but a regular
// file or a temporary file of its own. Every read is bounded, so a link to
// /dev/zero or a huge file costs no more than the bound.
//
// Error texts are the platform's own descriptions ("No such file or
// directory"), or ours for what the platform has no text for ("Not a regular
// file (FIFO)"). Any thread; each call blocks on the disk only.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace pixlatch {

// The bound of a file that is read to be parsed whole: generous, since an
// agent tool's own file legitimately grows to tens of megabytes.
inline constexpr std::size_t kMaxParsedFileBytes = std::size_t{64} << 20;

struct FileRead {
  enum class Status {
    ok,
    missing,    // nothing has that name
    too_large,  // a regular file longer than the bound; nothing of it was kept
    failed,     // anything else: not a regular file, no permission, an I/O error
  };
  Status status = Status::failed;
  std::string bytes;  // the whole content when ok
  std::string error;  // why, when not ok
};

// Reads the whole regular file at `path` (following symbolic links), at most
// `max_bytes` of it: a longer file is `too_large`. Anything else at the name
// is refused before it is opened, and again should it take the name between
// the look and the open.
FileRead read_whole_file(const std::filesystem::path& path, std::size_t max_bytes = kMaxParsedFileBytes);

// Creates or truncates the regular file at `path` (following symbolic links)
// and writes `bytes`: one plain write, no flush to disk, permission bits of a
// new file from the process's umask. Anything but a regular file at the name
// is refused, never opened for writing.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` with `bytes` only when nothing at all has that name yet,
// not even a dangling link. The file appears only whole: the bytes go to a
// temporary file beside it first, which takes the name once every byte is
// written, so a reader, a kill or a full disk never leaves a part of them
// under `path`. On a failure nothing is left under either name. Not flushed
// to disk. Permission bits from the process's umask.
enum class NewFile { written, name_taken, failed };
NewFile create_new_file(const std::filesystem::path& path, ByteView bytes);

// As create_new_file, for a file that must get some free name: the bytes are
// written once, and the whole file then takes the first of `name_for(0)`,
// `name_for(1)`, ... in `directory` that nothing holds yet. Gives the name
// taken, or nothing when the write failed (then nothing is left under any
// name).
std::optional<std::string> create_file_under_free_name(const std::filesystem::path& directory, ByteView bytes,
                                                       const std::function<std::string(std::uint64_t attempt)>& name_for);

// For a file that the program owns and rewrites whole (latest.jpg, the MCP
// script): the bytes go to a temporary file beside `path`, which is then
// renamed over the name, so that a link or a FIFO standing there is replaced
// and never written through. `mode`: the permission bits, set on the
// temporary file before the rename (a failure to set them is ignored); when
// empty, those of a new file. Not flushed to disk: the file is made again
// from what the program holds. A directory at the name is not replaced.
Result<void> replace_owned_file(const std::filesystem::path& path, std::string_view bytes,
                                std::optional<mode_t> mode);

// For a file that the user owns and may have linked on purpose (config.json,
// the agent tools' files): when `path` is a symbolic link, the file it points
// to is replaced and the link stays. The replacement is atomic and durable:
// a temporary file beside the target, flushed to disk, renamed over it, so a
// reader, a crash or a full disk sees the old content or the new one, never a
// mix. `mode`: the permission bits the file ends with (applied to the
// temporary file before any byte is written); when empty, those of a new
// file. A target that exists but is not a regular file (a FIFO, a device, a
// socket, a directory) is refused and left as it is.
Result<void> replace_user_file(const std::filesystem::path& path, std::string_view bytes,
                               std::optional<mode_t> mode);

// For a file that the user owns and has set up on purpose (the agent tools'
// files): the write honours how it stands. Symbolic links are followed to
// the file at their end, as replace_user_file does, and the file keeps its
// permission bits.
// - A regular file with one link, in a directory the process may write: as
//   replace_user_file (a temporary file, flushed, renamed over it).
// - A file with more than one hard link, or in a directory the process may
//   not write: written in place, so every name sees the new content; opened
//   as it stands (never created), truncated, written and flushed. A failure
//   part-way (a full disk) leaves it cut short.
// - A file with none of its write bits set (even for root, who could write
//   it), or one that the process may not write: left untouched ("Permission
//   denied").
// - No file yet: created as replace_user_file does, with the default bits.
// Anything but a regular file at the end of the links is refused.
Result<void> rewrite_user_file(const std::filesystem::path& path, std::string_view bytes);

// The platform's description of an errno value ("No such file or directory").
std::string error_text(int errno_value);

}  // namespace pixlatch
