#pragma once

// Runs a call that must not hang on its own thread and gives up waiting for
// it after a deadline. A call that overruns is left running, detached: the
// test fails at once instead of hanging, and the process ends it on exit.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace pixlatch::testing {

// True when `call` returned within `deadline`.
inline bool finishes_within(std::chrono::milliseconds deadline, std::function<void()> call) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([call = std::move(call), done] {
    call();
    done->set_value();
  }).detach();
  return finished.wait_for(deadline) == std::future_status::ready;
}

inline constexpr std::chrono::milliseconds kHangDeadline{1000};

// How many times longer than the optimised program a call of real size (a
// parse of megabytes) takes in this build: the test builds are unoptimised,
// and a sanitiser multiplies that again. A deadline for such work scales by
// it; what it must catch is a cost that grows with the square of the size,
// which overruns by far more than this.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PIXLATCH_TEST_SANITISED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PIXLATCH_TEST_SANITISED 1
#endif
#endif
#if defined(PIXLATCH_TEST_SANITISED)
inline constexpr int kBuildSlowdown = 4;
#elif defined(__OPTIMIZE__)
inline constexpr int kBuildSlowdown = 1;
#else
inline constexpr int kBuildSlowdown = 2;
#endif

}  // namespace pixlatch::testing
