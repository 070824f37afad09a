#pragma once

// Naming the frontmost application with the system tool lsappinfo.

#include <string>
#include <string_view>

namespace pixlatch::autopaste::macos {

inline constexpr std::string_view kLsappinfoPath = "/usr/bin/lsappinfo";

struct FrontmostApp {
  std::string bundle_id;     // empty when not found
  std::string display_name;  // empty when not found

  bool operator==(const FrontmostApp&) const = default;
};

// Runs the tool twice, "front" and then "info -only bundleid,name <front>",
// each by its absolute path without a shell, with standard input empty and
// standard error discarded, waiting for each to end (no time-out; the exit
// status is not read). Both texts are empty when the tool is missing, cannot
// be run or names no front application; then the second run is not made.
// Blocks the calling thread for both runs; any thread, no lock.
FrontmostApp frontmost_app();
FrontmostApp frontmost_app(const std::string& tool_path);

// Reads the second run's output: the last line that begins with
// `"CFBundleIdentifier"=` gives the bundle identifier and the last that
// begins with `"LSDisplayName"=` the display name, each value trimmed of
// white space and then of the double quotes at either end. Invalid UTF-8
// becomes U+FFFD; CR LF ends a line as LF does.
FrontmostApp parse_front_app_info(std::string_view output);

}  // namespace pixlatch::autopaste::macos
