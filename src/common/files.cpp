#include "common/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/temporary_files.hpp"

namespace pixlatch {
namespace {

namespace fs = std::filesystem;

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Closes now and gives close's own errno, or 0.
  int close_reporting() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// What to say about a name that holds something other than a regular file.
std::string not_regular_file_text(mode_t mode) {
  if (S_ISDIR(mode)) return error_text(EISDIR);
  if (S_ISLNK(mode)) return error_text(ELOOP);
  if (S_ISFIFO(mode)) return "Not a regular file (FIFO)";
  if (S_ISCHR(mode)) return "Not a regular file (character device)";
  if (S_ISBLK(mode)) return "Not a regular file (block device)";
  if (S_ISSOCK(mode)) return "Not a regular file (socket)";
  return "Not a regular file";
}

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
fs::path resolve_links(const fs::path& path) {
  fs::path target = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec))) break;
    fs::path next = fs::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

void sync_directory(const fs::path& directory) {
  const FileDescriptor fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.is_open()) ::fsync(fd.get());
}

enum class Flush { to_disk, no };

// Writes `bytes` to a new, hidden file beside `target` (named as
// temporary_files.hpp says) and gives its path. It is created with at most
// the final bits, so its content is never readable by anybody the final file
// would not admit. On a failure nothing of it is left.
Result<fs::path> write_temporary_beside(const fs::path& target, std::string_view bytes, std::optional<mode_t> mode,
                                        Flush flush) {
  Result<TemporaryFile> created = create_temporary_beside(target, mode.value_or(0666));
  if (!created) return fail(created.error());
  const fs::path temporary = std::move(created->path);
  FileDescriptor fd(created->fd);
  const auto abandon = [&](std::string text) -> Result<fs::path> {
    fd.close_reporting();
    ::unlink(temporary.c_str());
    return fail(std::move(text));
  };
  if (mode && ::fchmod(fd.get(), *mode) != 0) return abandon(error_text(errno));
  if (Result<void> written = write_all(fd.get(), bytes); !written) return abandon(written.error());
  if (flush == Flush::to_disk && ::fsync(fd.get()) != 0) return abandon(error_text(errno));
  if (const int close_errno = fd.close_reporting(); close_errno != 0) {
    ::unlink(temporary.c_str());
    return fail(error_text(close_errno));
  }
  return temporary;
}

Result<void> rename_into_place(const fs::path& temporary, const fs::path& target) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(temporary.c_str());
    return fail(error_text(rename_errno));
  }
  return success();
}

// Gives the finished `temporary` the name `target` unless something holds
// that name already, in one step where the file system can: a reader sees
// no file or the whole one. Gives 0, or the errno of the failure (EEXIST for
// a name taken, also by a dangling link).
int move_to_free_name(const fs::path& temporary, const fs::path& target) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a second link never replaces a name
  // either, and the temporary name is dropped right after it.
  if (::link(temporary.c_str(), target.c_str()) != 0) return errno;
  (void)::unlink(temporary.c_str());
  return 0;
}

}  // namespace

std::string error_text(int errno_value) { return std::system_category().message(errno_value); }

FileRead read_whole_file(const fs::path& path, std::size_t max_bytes) {
  FileRead result;
  // Looked at before opening: opening a device can have an effect of its own
  // (a serial line resets the board behind it), and opening a FIFO releases
  // a writer that waits on it.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    result.status = errno == ENOENT ? FileRead::Status::missing : FileRead::Status::failed;
    result.error = error_text(errno);
    return result;
  }
  if (!S_ISREG(status.st_mode)) {
    result.error = not_regular_file_text(status.st_mode);
    return result;
  }
  // O_NONBLOCK: should a FIFO take the name in between, the open must not
  // wait for a writer that may never come.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open()) {
    result.status = errno == ENOENT ? FileRead::Status::missing : FileRead::Status::failed;
    result.error = error_text(errno);
    return result;
  }
  if (::fstat(fd.get(), &status) != 0) {
    result.error = error_text(errno);
    return result;
  }
  if (!S_ISREG(status.st_mode)) {
    result.error = not_regular_file_text(status.st_mode);
    return result;
  }
  // A regular file after all: its reads may block on the disk as usual.
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    result.error = error_text(errno);
    return result;
  }
  const auto too_large = [&] {
    result.status = FileRead::Status::too_large;
    result.error = "File is larger than " + std::to_string(max_bytes) + " bytes";
    result.bytes.clear();
    result.bytes.shrink_to_fit();
    return result;
  };
  if (static_cast<std::uint64_t>(status.st_size) > max_bytes) return too_large();
  result.bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      result.error = error_text(errno);
      result.bytes.clear();
      return result;
    }
    if (got == 0) break;
    // The file may have grown since fstat.
    if (static_cast<std::size_t>(got) > max_bytes - result.bytes.size()) return too_large();
    result.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  result.status = FileRead::Status::ok;
  return result;
}

Result<void> write_whole_file(const fs::path& path, std::string_view bytes) {
  // Looked at before opening: opening a device or a FIFO for writing can
  // already have an effect, or wait.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return fail(not_regular_file_text(status.st_mode));
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.is_open()) return fail(error_text(errno));
  if (::fstat(fd.get(), &status) != 0) return fail(error_text(errno));
  if (!S_ISREG(status.st_mode)) return fail(not_regular_file_text(status.st_mode));
  if (::ftruncate(fd.get(), 0) != 0) return fail(error_text(errno));
  if (Result<void> written = write_all(fd.get(), bytes); !written) return written;
  if (const int close_errno = fd.close_reporting(); close_errno != 0) return fail(error_text(close_errno));
  return success();
}

NewFile create_new_file(const fs::path& path, ByteView bytes) {
  Result<fs::path> temporary = write_temporary_beside(path, as_text(bytes), std::nullopt, Flush::no);
  if (!temporary) return NewFile::failed;
  const int move_errno = move_to_free_name(*temporary, path);
  if (move_errno == 0) return NewFile::written;
  (void)::unlink(temporary->c_str());
  return move_errno == EEXIST ? NewFile::name_taken : NewFile::failed;
}

std::optional<std::string> create_file_under_free_name(const fs::path& directory, ByteView bytes,
                                                       const std::function<std::string(std::uint64_t)>& name_for) {
  std::string name = name_for(0);
  Result<fs::path> temporary = write_temporary_beside(directory / name, as_text(bytes), std::nullopt, Flush::no);
  if (!temporary) return std::nullopt;
  for (std::uint64_t attempt = 1;; ++attempt) {
    const int move_errno = move_to_free_name(*temporary, directory / name);
    if (move_errno == 0) return name;
    if (move_errno != EEXIST) {
      (void)::unlink(temporary->c_str());
      return std::nullopt;
    }
    name = name_for(attempt);
  }
}

Result<void> replace_owned_file(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
  Result<fs::path> temporary = write_temporary_beside(path, bytes, std::nullopt, Flush::no);
  if (!temporary) return fail(temporary.error());
  // The bits are a courtesy here: a failure to set them keeps the default ones.
  if (mode) ::chmod(temporary->c_str(), *mode);
  return rename_into_place(*temporary, path);
}

Result<void> replace_user_file(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
  const fs::path target = resolve_links(path);
  struct stat status {};
  if (::lstat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    return fail(not_regular_file_text(status.st_mode));
  }
  Result<fs::path> temporary = write_temporary_beside(target, bytes, mode, Flush::to_disk);
  if (!temporary) return fail(temporary.error());
  if (Result<void> renamed = rename_into_place(*temporary, target); !renamed) return renamed;
  sync_directory(target.parent_path());
  return success();
}

namespace {

// Whether the process may add and remove names in `directory`.
bool may_write_directory(const fs::path& directory) {
  return ::faccessat(AT_FDCWD, directory.empty() ? "." : directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Overwrites the regular file at `target` through its own inode, keeping
// every name and the permission bits it has.
Result<void> write_in_place(const fs::path& target, std::string_view bytes) {
  // No O_CREAT: only the file that was looked at is written. O_NONBLOCK
  // keeps a FIFO put there meanwhile from making the open wait.
  FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.is_open()) return fail(error_text(errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return fail(error_text(errno));
  if (!S_ISREG(status.st_mode)) return fail(not_regular_file_text(status.st_mode));
  if (::ftruncate(fd.get(), 0) != 0) return fail(error_text(errno));
  if (Result<void> written = write_all(fd.get(), bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return fail(error_text(errno));
  if (const int close_errno = fd.close_reporting(); close_errno != 0) return fail(error_text(close_errno));
  return success();
}

}  // namespace

Result<void> rewrite_user_file(const fs::path& path, std::string_view bytes) {
  const fs::path target = resolve_links(path);
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0) {
    if (errno != ENOENT) return fail(error_text(errno));
    return replace_user_file(target, bytes, std::nullopt);
  }
  if (!S_ISREG(status.st_mode)) return fail(not_regular_file_text(status.st_mode));
  // A rename ignores the file's own bits, and root passes every access test:
  // the bits are asked directly, since taking all of them away is the
  // owner's way of saying "do not change this".
  constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
  if ((status.st_mode & kAnyWriteBit) == 0) return fail(error_text(EACCES));
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(error_text(errno));
  // A rename would split the hard links (the other names keeping the old
  // content) and needs a directory it may write.
  if (status.st_nlink > 1 || !may_write_directory(target.parent_path())) return write_in_place(target, bytes);
  return replace_user_file(target, bytes, status.st_mode & 07777);
}

}  // namespace pixlatch
