#pragma once

// ThreadSanitizer slows every thread down several times over, and CI runs
// its tests beside others. Tests that check a time-out to within 10 % use
// read time-outs scaled by this factor, so that the margin still measures
// the code rather than the tool.

#include <chrono>

namespace pixlatch::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kTimingScale = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kTimingScale = 3;
#else
inline constexpr int kTimingScale = 1;
#endif
#else
inline constexpr int kTimingScale = 1;
#endif

// A read time-out of one second, scaled.
inline constexpr std::chrono::milliseconds kCheckedReadTimeOut{1000 * kTimingScale};

}  // namespace pixlatch::testing
