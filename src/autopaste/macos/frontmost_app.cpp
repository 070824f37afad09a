#include "autopaste/macos/frontmost_app.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "common/text.hpp"

extern char** environ;

namespace pixlatch::autopaste::macos {
namespace {

constexpr std::string_view kBundleIdPrefix = "\"CFBundleIdentifier\"=";
constexpr std::string_view kDisplayNamePrefix = "\"LSDisplayName\"=";

// Runs `program` (an absolute path: no search) with `arguments` and returns
// what it wrote to standard output, or nothing when it could not be started
// or its output could not be read.
std::optional<std::string> run_and_capture(const std::string& program, std::vector<std::string> arguments) {
  // Close-on-exec, so that a child started at the same time by another
  // thread does not inherit the pipe and keep it open.
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::string program_copy = program;
  std::vector<char*> argv{program_copy.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }

  std::string output;
  bool read_failed = false;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(pipe_fds[0], buffer, sizeof buffer);
    if (count > 0) {
      output.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      read_failed = true;
      break;
    }
  }
  close(pipe_fds[0]);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (read_failed) return std::nullopt;
  return output;
}

// The value after a prefix: trimmed, then without the quotes at either end.
std::string unquote(std::string_view value) {
  value = trim_unicode_whitespace(value);
  const std::size_t first = value.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  const std::size_t last = value.find_last_not_of('"');
  return std::string(value.substr(first, last - first + 1));
}

}  // namespace

FrontmostApp parse_front_app_info(std::string_view output) {
  const std::string text = to_utf8_lossy(output);
  FrontmostApp app;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kBundleIdPrefix)) {
      app.bundle_id = unquote(line.substr(kBundleIdPrefix.size()));
    } else if (line.starts_with(kDisplayNamePrefix)) {
      app.display_name = unquote(line.substr(kDisplayNamePrefix.size()));
    }
  }
  return app;
}

FrontmostApp frontmost_app() { return frontmost_app(std::string(kLsappinfoPath)); }

FrontmostApp frontmost_app(const std::string& tool_path) {
  const auto front = run_and_capture(tool_path, {"front"});
  if (!front) return {};
  const std::string specifier(trim_unicode_whitespace(to_utf8_lossy(*front)));
  if (specifier.empty()) return {};
  const auto info = run_and_capture(tool_path, {"info", "-only", "bundleid,name", specifier});
  if (!info) return {};
  return parse_front_app_info(*info);
}

}  // namespace pixlatch::autopaste::macos
