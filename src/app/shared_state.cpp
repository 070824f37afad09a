/*
 * Pairs a mutex with a guard that gives it back: lock passes the held mutex to a StateGuard, and
 * its destructor, unlock and move assignment all end in release. That step marks the cell poisoned
 * while the mutex is still held, so the next lock call is sure to see the flag.
 */
#include "app/shared_state.hpp"

#include <cassert>
#include <exception>
#include <utility>

namespace pixlatch::app {

// The mutex is already held here. The exception count is a baseline: a guard taken in a destructor
// during unwinding starts at 1 and does not poison on an ordinary release.
StateGuard::StateGuard(StateCell& cell) : cell_(&cell), exceptions_at_lock_(std::uncaught_exceptions()) {}

StateGuard::StateGuard(StateGuard&& other) noexcept
    : cell_(std::exchange(other.cell_, nullptr)), exceptions_at_lock_(other.exceptions_at_lock_) {}

StateGuard& StateGuard::operator=(StateGuard&& other) noexcept {
  if (this != &other) {
    release();
    cell_ = std::exchange(other.cell_, nullptr);
    exceptions_at_lock_ = other.exceptions_at_lock_;
  }
  return *this;
}

StateGuard::~StateGuard() { release(); }

RuntimeState& StateGuard::operator*() const {
  assert(cell_ != nullptr);
  return cell_->state_;
}

RuntimeState* StateGuard::operator->() const { return &**this; }

void StateGuard::unlock() { release(); }

void StateGuard::release() {
  if (cell_ == nullptr) return;
  // Released by stack unwinding: whatever the holder was doing stopped halfway.
  if (std::uncaught_exceptions() > exceptions_at_lock_) cell_->poisoned_ = true;
  cell_->mutex_.unlock();
  cell_ = nullptr;
}

StateCell::StateCell(RuntimeState initial) : state_(std::move(initial)) {}

Result<StateGuard> StateCell::lock() {
  mutex_.lock();
  if (poisoned_) {
    mutex_.unlock();
    return fail(std::string(kStateLockPoisoned));
  }
  return StateGuard(*this);
}

SharedState make_shared_state(RuntimeState initial) { return std::make_shared<StateCell>(std::move(initial)); }

}  // namespace pixlatch::app
