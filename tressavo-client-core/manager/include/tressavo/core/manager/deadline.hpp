#pragma once
// A request raced against a deadline: whichever ends first decides. Used where a slow server
// must not hold up what the user is doing (the bot names of a channel: two seconds).
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::manager {

inline constexpr std::chrono::milliseconds BOT_FETCH_DEADLINE{2000};

namespace detail {

template <class T>
struct Race {
  bool done = false;
  std::optional<T> value;
  explicit Race(boost::asio::any_io_executor ex)
      : signal(ex, boost::asio::steady_timer::time_point::max()) {}
  // Ended by cancel() when the race is decided; every step runs on the one executor.
  boost::asio::steady_timer signal;

  void finish(std::optional<T> v) {
    if (done) return;
    done = true;
    value = std::move(v);
    signal.cancel();
  }
};

}  // namespace detail

// Runs `request` and `deadline` beside the caller, on the caller's executor, which must run one
// handler at a time (a strand or a single-threaded context: the race's state has no lock). The
// request's value when it succeeds first; none when it fails or the deadline ends first. The
// loser is not waited for: a late request finishes on its own and its result is dropped.
template <class T>
boost::asio::awaitable<std::optional<T>> first_before_deadline(
    boost::asio::awaitable<common::Result<T, model::CoreError>> request,
    boost::asio::awaitable<void> deadline) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<detail::Race<T>>(ex);
  // co_spawn keeps each function object, and so its captures, alive until its coroutine ends.
  asio::co_spawn(
      ex,
      [race, req = std::move(request)]() mutable -> asio::awaitable<void> {
        auto result = co_await std::move(req);
        race->finish(result ? std::optional<T>(std::move(*result)) : std::nullopt);
      },
      asio::detached);
  asio::co_spawn(
      ex,
      [race, d = std::move(deadline)]() mutable -> asio::awaitable<void> {
        co_await std::move(d);
        race->finish(std::nullopt);
      },
      asio::detached);
  if (!race->done) {
    boost::system::error_code ec;
    co_await race->signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return std::move(race->value);
}

// The usual deadline: a timer on `ex` that ends after `d`.
inline boost::asio::awaitable<void> after(boost::asio::any_io_executor ex,
                                          std::chrono::steady_clock::duration d) {
  boost::asio::steady_timer timer(ex, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace tressavo::core::manager
