#pragma once
// A request raced against a deadline: whichever ends first decides. Used where a slow server
// must not hold up what the user is doing (the bot names of a channel: two seconds).
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::manager {

inline constexpr std::chrono::milliseconds BOT_FETCH_DEADLINE{2000};

namespace detail {

template <class T>
struct Race {
  std::mutex mutex;
  bool done = false;
  std::optional<T> value;
  std::optional<boost::asio::any_completion_handler<void()>> waiter;
  boost::asio::any_io_executor waiter_executor;  // where the waiting coroutine resumes

  void finish(std::optional<T> v) {
    std::optional<boost::asio::any_completion_handler<void()>> h;
    boost::asio::any_io_executor ex;
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      value = std::move(v);
      h.swap(waiter);
      ex = waiter_executor;
    }
    if (h) boost::asio::post(ex, [h = std::move(*h)]() mutable { std::move(h)(); });
  }
};

}  // namespace detail

// Runs `request` and `deadline` on `ex`. The request's value when it succeeds first; none when
// it fails or the deadline ends first. The loser is not waited for: a late request finishes on
// its own and its result is dropped.
template <class T>
boost::asio::awaitable<std::optional<T>> first_before_deadline(
    boost::asio::any_io_executor ex,
    boost::asio::awaitable<std::expected<T, model::CoreError>> request,
    boost::asio::awaitable<void> deadline) {
  namespace asio = boost::asio;
  auto race = std::make_shared<detail::Race<T>>();
  asio::co_spawn(
      ex,
      [](std::shared_ptr<detail::Race<T>> r,
         asio::awaitable<std::expected<T, model::CoreError>> req) -> asio::awaitable<void> {
        auto result = co_await std::move(req);
        r->finish(result ? std::optional<T>(std::move(*result)) : std::nullopt);
      }(race, std::move(request)),
      asio::detached);
  asio::co_spawn(
      ex,
      [](std::shared_ptr<detail::Race<T>> r, asio::awaitable<void> d) -> asio::awaitable<void> {
        co_await std::move(d);
        r->finish(std::nullopt);
      }(race, std::move(deadline)),
      asio::detached);
  auto own = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [race, own](auto handler) {
        std::unique_lock lock(race->mutex);
        if (race->done) {
          lock.unlock();
          asio::post(own, [h = std::move(handler)]() mutable { std::move(h)(); });
          return;
        }
        race->waiter.emplace(std::move(handler));
        race->waiter_executor = own;
      },
      asio::use_awaitable);
  std::lock_guard lock(race->mutex);
  co_return std::move(race->value);
}

// The usual deadline: a timer on `ex` that ends after `d`.
inline boost::asio::awaitable<void> after(boost::asio::any_io_executor ex,
                                          std::chrono::steady_clock::duration d) {
  boost::asio::steady_timer timer(ex, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace tressavo::core::manager
