#pragma once
// Counting permits for coroutines (an account's fetch tasks: four at a time, each permit held
// until its result has been handed to the session task). Waiters are served first come, first
// served; closing wakes every waiter with Stopped.
#include "tressavo/common/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "tressavo/core/runtime/waiter.hpp"

namespace tressavo::core::runtime {

class AsyncSemaphore {
  struct State;

 public:
  // One permit; given back when destroyed.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& o) noexcept;
    ~Permit() { release(); }
    explicit operator bool() const { return state_ != nullptr; }
    void release();

   private:
    friend class AsyncSemaphore;
    explicit Permit(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  explicit AsyncSemaphore(std::size_t permits);
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  boost::asio::awaitable<common::Result<Permit, Stopped>> acquire();
  std::optional<Permit> try_acquire();
  // Fails every waiting and later acquire; permits already out stay valid.
  void close();
  std::size_t available() const;

 private:
  struct State {
    std::mutex mutex;
    std::size_t available = 0;
    bool closed = false;
    std::deque<Waiter<common::Result<Permit, Stopped>>> waiting;
  };
  std::shared_ptr<State> state_;
};

// Mutual exclusion that may be held across co_await (the token cache, guest sessions): a
// waiting coroutine suspends instead of blocking its thread.
class AsyncMutex {
 public:
  using Guard = AsyncSemaphore::Permit;
  AsyncMutex() : sem_(1) {}
  boost::asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock() { return sem_.try_acquire(); }

 private:
  AsyncSemaphore sem_;
};

}  // namespace tressavo::core::runtime
