/*
 * Hands a fixed number of permits to coroutines and queues those that find none. Permits and the
 * semaphore share one mutex-guarded state by shared_ptr, so a permit can be released after the
 * semaphore object is gone. A release gives the permit to the oldest waiter or, with nobody
 * waiting, raises the count; closing answers the queue with Stopped.
 */
#include "tressavo/core/runtime/async_semaphore.hpp"

#include <vector>

namespace tressavo::core::runtime {

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    // The permit held so far goes back first; overwriting state_ alone would leave the count one
    // short.
    release();
    state_ = std::move(o.state_);
  }
  return *this;
}

void AsyncSemaphore::Permit::release() {
  // Taking state_ out leaves it null, so a second release() returns at once and cannot give the
  // same permit back twice.
  auto state = std::move(state_);
  if (!state) return;
  std::unique_lock lock(state->mutex);
  if (!state->waiting.empty()) {
    // The permit passes straight to the first waiter, so a later try_acquire cannot overtake it.
    auto w = std::move(state->waiting.front());
    state->waiting.pop_front();
    lock.unlock();
    std::move(w).complete(Permit(std::move(state)));
    return;
  }
  ++state->available;
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_shared<State>()) {
  state_->available = permits;
}

boost::asio::awaitable<common::Result<AsyncSemaphore::Permit, Stopped>> AsyncSemaphore::acquire() {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) co_return std::unexpected(Stopped{});
    if (state->available > 0 && state->waiting.empty()) {
      --state->available;
      co_return Permit(state);
    }
  }
  // The lock was dropped between the check above and the suspension, so a release or close may
  // have slipped in. Checking again under the lock that stores the waiter keeps that wake-up from
  // being missed.
  auto park = [state](Waiter<common::Result<Permit, Stopped>> w) {
    std::unique_lock lock(state->mutex);
    if (state->closed) {
      lock.unlock();
      std::move(w).complete(std::unexpected(Stopped{}));
      return;
    }
    if (state->available > 0 && state->waiting.empty()) {
      --state->available;
      lock.unlock();
      std::move(w).complete(Permit(state));
      return;
    }
    state->waiting.push_back(std::move(w));
  };
  auto awaited = co_await suspend_until<common::Result<Permit, Stopped>>(park);
  co_return awaited;
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->closed || state_->available == 0 || !state_->waiting.empty()) return std::nullopt;
  --state_->available;
  return Permit(state_);
}

void AsyncSemaphore::close() {
  std::deque<Waiter<common::Result<Permit, Stopped>>> waiting;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    waiting.swap(state_->waiting);
  }
  for (auto& w : waiting) std::move(w).complete(std::unexpected(Stopped{}));
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  // The mutex is never closed, so acquiring always yields a permit.
  auto r = co_await sem_.acquire();
  co_return std::move(*r);
}

}  // namespace tressavo::core::runtime
