#pragma once
// A reply that crosses tasks once. A sender dropped without an answer gives the receiver
// Stopped, so a caller waiting on a runtime that ended is never left hanging; try_get lets the
// session tick look without waiting.
#include "tressavo/common/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "tressavo/core/runtime/waiter.hpp"

namespace tressavo::core::runtime {

// The value of a reply that carries nothing but its arrival.
using Done = std::monostate;

template <class T>
using Reply = common::Result<T, Stopped>;

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot();

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  bool taken = false;
  std::optional<Waiter<Reply<T>>> waiter;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      drop();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Answers once; false when the receiver is already gone (the value is then dropped).
  bool send(T value) {
    auto state = std::move(state_);
    if (!state) return false;
    std::unique_lock lock(state->mutex);
    state->sender_gone = true;
    if (state->receiver_gone) return false;
    if (state->waiter) {
      auto w = std::move(*state->waiter);
      state->waiter.reset();
      state->taken = true;
      lock.unlock();
      std::move(w).complete(Reply<T>(std::move(value)));
      return true;
    }
    state->value.emplace(std::move(value));
    return true;
  }

  // The receiver was dropped: nobody waits for the answer any longer.
  bool receiver_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot<T>();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

  void drop() {
    auto state = std::move(state_);
    if (!state) return;
    std::unique_lock lock(state->mutex);
    state->sender_gone = true;
    if (state->waiter) {
      auto w = std::move(*state->waiter);
      state->waiter.reset();
      lock.unlock();
      std::move(w).complete(Reply<T>(std::unexpected(Stopped{})));
    }
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  // What a look without waiting finds.
  struct Empty {};
  using Polled = std::variant<Empty, T, Stopped>;

  OneShotReceiver() = default;
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& o) noexcept {
    if (this != &o) {
      drop();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { drop(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Waits for the answer; Stopped when the sender was dropped without one. Call once.
  boost::asio::awaitable<Reply<T>> receive() {
    auto state = state_;
    if (!state) co_return std::unexpected(Stopped{});
    {
      std::lock_guard lock(state->mutex);
      if (auto r = take(*state)) co_return std::move(*r);
    }
    auto park = [state](Waiter<Reply<T>> w) mutable {
      std::unique_lock lock(state->mutex);
      if (auto r = take(*state)) {
        lock.unlock();
        std::move(w).complete(std::move(*r));
        return;
      }
      state->waiter.emplace(std::move(w));
    };
    auto awaited = co_await suspend_until<Reply<T>>(park);
    co_return awaited;
  }

  // Looks without waiting: the answer (taken), Stopped, or Empty while it may still come.
  Polled try_get() {
    if (!state_) return Stopped{};
    std::lock_guard lock(state_->mutex);
    if (auto r = take(*state_)) {
      if (*r) return Polled(std::in_place_index<1>, std::move(**r));
      return Stopped{};
    }
    return Empty{};
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot<T>();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

  static std::optional<Reply<T>> take(detail::OneShotState<T>& s) {
    if (s.value) {
      Reply<T> r(std::move(*s.value));
      s.value.reset();
      s.taken = true;
      return r;
    }
    if (s.sender_gone) return Reply<T>(std::unexpected(Stopped{}));
    return std::nullopt;
  }

  void drop() {
    auto state = std::move(state_);
    if (!state) return;
    std::optional<T> value;
    {
      std::lock_guard lock(state->mutex);
      state->receiver_gone = true;
      value.swap(state->value);
    }
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto s = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

}  // namespace tressavo::core::runtime
