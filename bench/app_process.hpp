#pragma once

// Programs run from outside by the benchmarks that measure the real
// application: a private X server for the run, and child processes that are
// killed and reaped when their object goes.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace pixlatch::bench {

// An Xvfb of this run's own, so that nothing appears on the user's desktop;
// DISPLAY points at it while the object lives.
class PrivateXServer {
 public:
  PrivateXServer();
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  bool ok() const { return !display_.empty(); }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// A child process with standard error on /dev/null and, when asked,
// standard output on a pipe.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool capture_stdout);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // A whole line of the child's output, if one has arrived.
  std::optional<std::string> line();

 private:
  pid_t pid_ = 0;
  int stdout_ = -1;
  std::string pending_;
};

// This process's environment for a child: HOME replaced by `home` when
// given, no accessibility bus and no session bus.
std::vector<std::string> child_environment(const std::optional<std::filesystem::path>& home);

// A fresh home directory for the application whose config.json points both
// relays at `relay`, with auto-paste off; removed when the object goes.
class AppHome {
 public:
  AppHome(const test::FakeRelay& relay, const char* key_b64);
  ~AppHome();
  AppHome(const AppHome&) = delete;
  AppHome& operator=(const AppHome&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What /proc says of a process's memory, in MiB: resident now and at its peak.
struct ResidentMemory {
  double now_mib = 0;
  double peak_mib = 0;
};
std::optional<ResidentMemory> resident_memory(pid_t pid);

}  // namespace pixlatch::bench
