#pragma once

// Runs a piece of a test in a forked child, for what must not touch the test
// runner itself: a changed account, a private mount namespace, a file size
// limit. The child reports back a text through a pipe.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace pixlatch::testing {

struct ChildOutcome {
  int exit_code = -1;  // the child's exit status; -1 when it did not exit normally
  std::string report;  // the text `call` returned
};

// Calls `call` in a child process, which then exits with 0, and gives its
// exit status and the text it returned; nothing when no child could be made.
// `call` may end the child earlier with ::_exit(code) to say why it could not
// go on. It must not use test assertions: a failing one would return into the
// test runner, which would then go on in two processes.
inline std::optional<ChildOutcome> run_in_child(const std::function<std::string()>& call) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const std::string text = call();
    const bool sent = ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  ChildOutcome outcome;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    outcome.report.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return std::nullopt;
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

}  // namespace pixlatch::testing
