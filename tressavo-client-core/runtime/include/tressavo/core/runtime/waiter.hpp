#pragma once
// A suspended coroutine parked inside one of the runtime's primitives. The primitive stores it
// under its own lock and completes it later from any thread; the completion is always posted to
// the waiter's own executor, so nothing resumes inline under a primitive's lock.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <utility>

namespace tressavo::core::runtime {

// What every primitive answers once its other end is gone: the session task has ended, or the
// value's sender was dropped without an answer.
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};

template <class R>
class Waiter {
 public:
  Waiter(boost::asio::any_io_executor ex, std::move_only_function<void(R)> fn)
      : ex_(std::move(ex)), fn_(std::move(fn)) {}

  // Resumes the waiting coroutine with r on its executor.
  void complete(R r) && {
    boost::asio::post(ex_, [fn = std::move(fn_), r = std::move(r)]() mutable { fn(std::move(r)); });
  }

  // The same from a handler already running on the waiter's executor and holding no lock: the
  // coroutine resumes there and then, without another trip through the executor's queue.
  void complete_here(R r) && {
    boost::asio::dispatch(ex_,
                          [fn = std::move(fn_), r = std::move(r)]() mutable { fn(std::move(r)); });
  }

 private:
  boost::asio::any_io_executor ex_;
  std::move_only_function<void(R)> fn_;
};

// Suspends the calling coroutine and hands its waiter to park, which either completes it at once
// or stores it; park runs after the coroutine has suspended. A plain function, and the
// initiation holds park only through a raw pointer: g++ 12 destroys non-trivial coroutine
// parameters and co_await temporaries twice in some shapes, so nothing non-trivial crosses
// into a coroutine by value here.
template <class R, class Park>
boost::asio::awaitable<R> suspend_until(Park park) {
  auto* p = new Park(std::move(park));
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
      [p](auto handler) {
        std::unique_ptr<Park> owned(p);
        auto ex = boost::asio::get_associated_executor(handler);
        (*owned)(Waiter<R>(boost::asio::any_io_executor(ex),
                           [h = std::move(handler)](R r) mutable { std::move(h)(std::move(r)); }));
      },
      boost::asio::use_awaitable);
}

}  // namespace tressavo::core::runtime
