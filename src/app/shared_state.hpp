#pragma once

// The one RuntimeState behind its one mutex, shared by reference counting
// between the commands on the main thread and every relay worker.
//
// The lock is poisoned for good when a thread holding it is unwound by an
// exception (an unexpected internal failure, since the core reports expected
// ones as results): from then on every lock attempt fails with
// kStateLockPoisoned and nobody sees the possibly half-changed state again.

#include <memory>
#include <mutex>
#include <string_view>

#include "app/runtime_state.hpp"
#include "common/result.hpp"

namespace pixlatch::app {

inline constexpr std::string_view kStateLockPoisoned = "State lock poisoned";

class StateCell;

// Holds the state lock while it lives (or until unlock()). Movable, not
// copyable; must be released on the thread that took it.
class StateGuard {
 public:
  StateGuard(StateGuard&& other) noexcept;
  StateGuard& operator=(StateGuard&& other) noexcept;
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  ~StateGuard();

  // Only while the guard holds the lock.
  RuntimeState& operator*() const;
  RuntimeState* operator->() const;

  // Releases the lock early; the guard is empty afterwards.
  void unlock();

 private:
  friend class StateCell;
  explicit StateGuard(StateCell& cell);
  void release();

  StateCell* cell_;
  int exceptions_at_lock_;  // std::uncaught_exceptions() when the lock was taken
};

class StateCell {
 public:
  explicit StateCell(RuntimeState initial);
  StateCell(const StateCell&) = delete;
  StateCell& operator=(const StateCell&) = delete;

  // Blocks until the lock is free. Fails with kStateLockPoisoned, holding
  // nothing, once the lock has been poisoned. Not reentrant: a thread that
  // already holds the lock must not call it again. Any thread.
  Result<StateGuard> lock();

 private:
  friend class StateGuard;

  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_; set once, never cleared
  RuntimeState state_;     // guarded by mutex_
};

using SharedState = std::shared_ptr<StateCell>;

SharedState make_shared_state(RuntimeState initial);

}  // namespace pixlatch::app
