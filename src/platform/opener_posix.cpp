#include "platform/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "common/files.hpp"

extern char** environ;

namespace pixlatch::platform {

Result<void> start_open_tool(std::string_view target) {
  std::string tool(kOpenTool);
  std::string argument(target);
  char* argv[] = {tool.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, tool.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return fail(error_text(rc));
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The tool runs; without a thread to wait for it, it stays a zombie
    // until the process ends, which is better than reporting a failure.
  }
  return success();
}

}  // namespace pixlatch::platform
