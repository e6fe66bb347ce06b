#pragma once
// Running coroutines in the primitives' tests: on one io_context that the test drives, or on a
// thread pool for the races.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <utility>

namespace tressavo::core::runtime::test {

namespace asio = boost::asio;

template <class Ex, class F>
void spawn(Ex&& ex, F&& f) {
  asio::co_spawn(std::forward<Ex>(ex), std::forward<F>(f), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

// Runs everything that is ready, then returns (the io_context is ready to run again).
inline void run_ready(asio::io_context& io) {
  io.restart();
  io.poll();
  io.restart();
}

}  // namespace tressavo::core::runtime::test
