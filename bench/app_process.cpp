/*
 * Spawns a private X server and child programs, prepares the environment and home directory the
 * children get, and reads a process's memory from /proc. The X server has to be constructed before
 * the children, because it sets DISPLAY in this process and child_environment copies this
 * process's variables. A constructor that fails leaves an empty display, a zero pid or an empty
 * path, which ok() and started() report and callers must check.
 */
#include "app_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "common/files.hpp"
#include "config/app_config.hpp"
#include "support/sample_config.hpp"

extern char** environ;

namespace pixlatch::bench {

namespace fs = std::filesystem;

PrivateXServer::PrivateXServer() {
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Xvfb picks a free display and writes its number, then a newline, to descriptor 5, as
  // -displayfd asks.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 5);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"Xvfb", "-displayfd", "5", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
                        nullptr};
  const bool spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy closed, read() sees end of file at once if Xvfb exits early, instead of
  // polling for the full 10 seconds.
  close(fds[1]);
  std::string number;
  pollfd readable{fds[0], POLLIN, 0};
  char c = 0;
  while (spawned && poll(&readable, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // A failed spawn leaves the pid unspecified, and the destructor must not signal a stray process.
  if (!spawned) pid_ = 0;
  // No digits means no display: ok() is false and DISPLAY stays as it was. Reading "99" gives
  // ":99".
  if (number.empty()) return;
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

PrivateXServer::~PrivateXServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool capture_stdout) {
  // The pointers borrow from argv and env, which outlive the spawn call; both arrays must end in
  // null.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (const std::string& var : env) vars.push_back(const_cast<char*>(var.c_str()));
  vars.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (capture_stdout && pipe(fds) == 0) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), vars.data()) != 0) pid_ = 0;
  posix_spawn_file_actions_destroy(&actions);
  if (fds[1] >= 0) close(fds[1]);
  stdout_ = fds[0];
}

Child::~Child() {
  if (stdout_ >= 0) close(stdout_);
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::optional<std::string> Child::line() {
  pollfd readable{stdout_, POLLIN, 0};
  // The zero timeout keeps this from waiting for output. A partial line stays in pending_: "loa"
  // now and "ded 5" with its newline later give "loaded 5" on the later call.
  while (stdout_ >= 0 && poll(&readable, 1, 0) == 1) {
    char c = 0;
    if (read(stdout_, &c, 1) != 1) break;
    if (c == '\n') {
      std::string done;
      done.swap(pending_);
      return done;
    }
    pending_ += c;
  }
  return std::nullopt;
}

std::vector<std::string> child_environment(const std::optional<fs::path>& home) {
  std::vector<std::string> env;
  for (char** var = environ; *var != nullptr; ++var) {
    const std::string entry(*var);
    if (home && entry.starts_with("HOME=")) continue;
    env.push_back(entry);
  }
  if (home) env.push_back("HOME=" + home->string());
  env.emplace_back("NO_AT_BRIDGE=1");
  env.emplace_back("GTK_A11Y=none");
  env.emplace_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
  return env;
}

AppHome::AppHome(const test::FakeRelay& relay, const char* key_b64) {
  std::string pattern = (fs::temp_directory_path() / "pixlatch-bench-home-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return;
  config::AppConfig config = testing::sample_config(relay.base_url());
  config.room_id = relay.room_id();
  config.key_b64 = key_b64;
  config.auto_paste = false;
  config.region_mode = "cn";
  std::error_code ignored;
  fs::create_directories(fs::path(pattern) / ".pixlatch", ignored);
  // path_ is still empty here, so the destructor would leave the directory behind; a failed write
  // has to remove it on the spot.
  if (!write_whole_file(fs::path(pattern) / ".pixlatch" / "config.json", config::serialize_config_json(config))) {
    fs::remove_all(pattern, ignored);
    return;
  }
  path_ = pattern;
}

AppHome::~AppHome() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::optional<ResidentMemory> resident_memory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  ResidentMemory memory;
  bool now = false, peak = false;
  std::string key;
  while (status >> key) {
    // /proc gives these values in kB, so 204800 becomes 200 MiB. A zombie has no such lines, which
    // ends in an empty result.
    double kib = 0;
    if (key == "VmRSS:" && status >> kib) {
      memory.now_mib = kib / 1024;
      now = true;
    } else if (key == "VmHWM:" && status >> kib) {
      memory.peak_mib = kib / 1024;
      peak = true;
    }
  }
  if (!now || !peak) return std::nullopt;
  return memory;
}

}  // namespace pixlatch::bench
