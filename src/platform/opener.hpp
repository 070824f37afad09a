#pragma once

// Opening a folder, file or link with the desktop's own handler.

#include <string_view>

#include "common/result.hpp"

namespace pixlatch::platform {

// The desktop's tool that opens a folder, file or link with its handler,
// found through the executable search path.
inline constexpr std::string_view kOpenTool = "xdg-open";

// Starts kOpenTool with `target` as its one argument (no shell), with the
// standard streams inherited, and returns without waiting for it; the child
// is reaped in the background. Fails with the system's text when the tool
// cannot be started ("No such file or directory" when it is missing). Any
// thread; costs one process start.
Result<void> start_open_tool(std::string_view target);

}  // namespace pixlatch::platform
