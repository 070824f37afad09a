/*
 * Reads and writes whole files on bare POSIX descriptors and turns errno into text right where a
 * call fails. The plain write goes straight into the named file, while the atomic one follows
 * links to the real target, fills and flushes a temporary file beside it, renames that over the
 * target and finally flushes the directory. A failure before the rename removes the temporary file
 * and leaves the target as it was.
 */
#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace pixlatch {
namespace {

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(error_text(errno));
    }
    // The kernel may take fewer bytes than offered: if 4 of 10 are written, the next round offers
    // the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

// The file that writing `path` must replace: the end of its chain of links.
std::filesystem::path resolve_links(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  // The cap ends a loop of links such as a -> b -> a, which never reaches a plain file.
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    // A path that does not exist is not a link either, so a new file, or the absent target of a
    // link, is returned as it stands.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) break;
    std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) break;
    // A relative link counts from the directory that holds it: /etc/a/x pointing to ../b/x becomes
    // /etc/a/../b/x.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

void sync_directory(const std::filesystem::path& directory) {
  // A bare file name has an empty parent path, which stands for the current directory. Failures
  // are ignored here because the rename has already taken effect.
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string error_text(int errno_value) { return std::system_category().message(errno_value); }

FileRead read_whole_file(const std::filesystem::path& path) {
  FileRead result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.status = errno == ENOENT ? FileRead::Status::missing : FileRead::Status::failed;
    result.error = error_text(errno);
    return result;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      result.error = error_text(errno);
      // Drops what was read so far, so a failed read never passes on partial content; the status
      // still has its initial value, failed.
      result.bytes.clear();
      ::close(fd);
      return result;
    }
    if (got == 0) break;
    result.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  result.status = FileRead::Status::ok;
  return result;
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(error_text(errno));
  Result<void> written = write_all(fd, bytes);
  // The descriptor is closed in either case, but a close error is reported only when the writing
  // succeeded, so the earlier error wins.
  if (::close(fd) != 0 && written.ok()) return fail(error_text(errno));
  return written;
}

Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                     std::optional<mode_t> mode) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path target = resolve_links(path);
  // ".config.json.tmp-PID-N": hidden, beside the target, unique within the process.
  std::string temporary_name = ".";
  temporary_name += target.filename().string();
  temporary_name += ".tmp-";
  temporary_name += std::to_string(::getpid());
  temporary_name += '-';
  temporary_name += std::to_string(counter.fetch_add(1));
  std::filesystem::path temporary = target;
  // Staying in the target's directory keeps both names on one file system, which rename requires.
  temporary.replace_filename(temporary_name);

  // Created with at most the final bits, so the content is never readable by
  // anybody the final file would not admit.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666));
  if (fd < 0) return fail(error_text(errno));
  // Takes the errno value as an argument because close and unlink may overwrite errno before the
  // text is made.
  const auto abandon = [&](int errno_value) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(error_text(errno_value));
  };
  // The umask may have removed bits at creation: 0664 under a umask of 022 starts as 0644, and
  // this restores 0664.
  if (mode && ::fchmod(fd, *mode) != 0) return abandon(errno);
  if (Result<void> written = write_all(fd, bytes); !written) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return written;
  }
  // The content must reach the disk before the rename, or a crash could leave the target's name on
  // an incomplete file.
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    // Does not go through abandon, which would close the descriptor a second time.
    const int close_errno = errno;
    ::unlink(temporary.c_str());
    return fail(error_text(close_errno));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(temporary.c_str());
    return fail(error_text(rename_errno));
  }
  // Flushes the directory entry, so that the rename itself also lasts through a crash.
  sync_directory(target.parent_path());
  return success();
}

}  // namespace pixlatch
