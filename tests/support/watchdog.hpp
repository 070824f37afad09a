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

}  // namespace pixlatch::testing
