/*
 * Checks locking around the shared RuntimeState by taking guards from a StateCell, letting them go
 * in different ways and looking at what the next lock returns. A guard that is unlocked,
 * overwritten or destroyed normally leaves the cell usable. One destroyed by an exception thrown
 * while it held the lock makes later locks fail with a fixed text. The threaded tests copy the
 * SharedState handle into each worker, so they contend for one cell.
 */
#include "app/shared_state.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pixlatch::app {
namespace {

SharedState fresh_state() { return make_shared_state(make_initial_state(config::AppConfig{})); }

// Turns a refused lock into an exception, so a test cannot carry on without a guard. The guard is
// moved out of the Result, and the caller then owns the lock.
StateGuard must_lock(StateCell& cell) {
  auto locked = cell.lock();
  if (!locked) throw std::logic_error("lock failed: " + locked.error());
  return std::move(locked).value();
}

void expect_poisoned(StateCell& cell) {
  auto locked = cell.lock();
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), "State lock poisoned");
  EXPECT_EQ(locked.error(), kStateLockPoisoned);
}

// Whether `thread` set `done` within `wait`; joins it when it did.
bool finishes_within(std::thread& thread, std::atomic<bool>& done, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Read once, so the returned answer and the decision to join cannot disagree.
  const bool finished = done;
  // On false the thread is still joinable. The caller must join it later, because destroying a
  // joinable std::thread ends the program.
  if (!finished) return false;
  thread.join();
  return true;
}

TEST(SharedState, GuardGivesTheStateAndReleasesOnUnlockMoveAndDestruction) {
  SharedState state = fresh_state();
  {
    StateGuard guard = must_lock(*state);
    guard->last_event = "first";
    (*guard).relay_generation = 7;
    guard.unlock();
    guard.unlock();  // a second unlock does nothing
  }
  SharedState unrelated = fresh_state();
  StateGuard spare = must_lock(*unrelated);
  StateGuard moved_from = must_lock(*state);
  EXPECT_EQ(moved_from->last_event, "first");
  EXPECT_EQ(moved_from->relay_generation, 7u);
  StateGuard holder = std::move(moved_from);

  // The moved-to guard holds the lock: another thread waits for it.
  std::atomic<bool> done = false;
  std::thread other([&] {
    StateGuard guard = must_lock(*state);
    guard->last_event = "second";
    done = true;
  });
  EXPECT_FALSE(finishes_within(other, done, std::chrono::milliseconds(50)));
  holder->last_event = "held";
  holder = std::move(spare);  // assigning over a guard releases its lock
  // This join would hang if the assignment above had kept the first lock, since the other thread
  // is waiting for it.
  other.join();
  // The holder now has the lock of the unrelated cell, which must be free before this thread locks
  // that cell again below.
  holder.unlock();
  // "held" was written before the release and "second" after it, so the later value shows that the
  // thread really waited.
  EXPECT_EQ(must_lock(*state)->last_event, "second");
  EXPECT_EQ(must_lock(*unrelated)->last_event, kInitialLastEvent);
}

TEST(SharedState, ThrowInsideLockedSectionPoisonsTheLockForGood) {
  SharedState state = fresh_state();
  try {
    StateGuard guard = must_lock(*state);
    guard->last_event = "half-written";
    throw std::runtime_error("unexpected");
  } catch (const std::runtime_error&) {
  }
  // Repeated attempts show that a refused lock does not clear the poisoning.
  for (int attempt = 0; attempt < 3; ++attempt) expect_poisoned(*state);
  std::thread([&] { expect_poisoned(*state); }).join();
}

// The guard stays inside the Result here, so it is destroyed as part of the Result during
// unwinding.
TEST(SharedState, GuardInsideAResultUnwoundByAThrowPoisons) {
  SharedState state = fresh_state();
  try {
    auto locked = state->lock();
    ASSERT_TRUE(locked.ok());
    throw std::runtime_error("unexpected");
  } catch (const std::runtime_error&) {
  }
  expect_poisoned(*state);
}

TEST(SharedState, OnlyUnwindingThatStartsWhileLockedPoisons) {
  SharedState state = fresh_state();

  // Released before the throw: the section was complete.
  try {
    StateGuard guard = must_lock(*state);
    guard.unlock();
    throw std::runtime_error("after the section");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state->lock().ok());

  // Locked and released normally inside a catch handler.
  try {
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
    must_lock(*state)->last_event = "from a handler";
  }
  EXPECT_TRUE(state->lock().ok());

  // Locked and released normally by a destructor that runs during unwinding.
  struct LocksOnDestruction {
    StateCell& cell;
    // This guard is created and destroyed while an exception is already in flight. Testing merely
    // whether one is active would poison the cell here, so what counts is unwinding that began
    // after the lock was taken.
    ~LocksOnDestruction() { must_lock(cell)->last_event = "from a destructor"; }
  };
  try {
    LocksOnDestruction cleanup{*state};
    throw std::runtime_error("unwinds through cleanup");
  } catch (const std::runtime_error&) {
  }
  auto locked = state->lock();
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ((*locked)->last_event, "from a destructor");
}

TEST(SharedState, ThreadsSerialiseAndAThreadEndedByAThrowPoisonsTheOthers) {
  SharedState state = fresh_state();
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([state] {
      for (int i = 0; i < kRounds; ++i) {
        StateGuard guard = must_lock(*state);
        guard->relay_generation += 1;
        // The vector ends each round as it began, but unsynchronised threads would corrupt it.
        guard->snap_dimensions.push_back({"photo.jpg", 1, 2});
        guard->snap_dimensions.pop_back();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The generation starts at 1, so 8 threads of 2000 rounds give 16001. A lost update would make
  // it smaller.
  EXPECT_EQ(must_lock(*state)->relay_generation, 1u + kThreads * kRounds);

  // A worker's body ended by an unexpected failure while holding the lock.
  std::thread([state] {
    // The exception is caught inside the thread body because one that escapes a std::thread
    // terminates the program. The guard lives in the try block, so it is still unwound.
    try {
      StateGuard guard = must_lock(*state);
      guard->relay_generation = 0;
      throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
  }).join();

  std::atomic<int> refused = 0;
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([state, &refused] {
      for (int i = 0; i < 100; ++i) {
        auto locked = state->lock();
        if (!locked && locked.error() == kStateLockPoisoned) ++refused;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(refused, kThreads * 100);
}

}  // namespace
}  // namespace pixlatch::app
