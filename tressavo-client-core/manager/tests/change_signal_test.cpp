/*
 * Checks a change counter that coroutines wait on until it passes the count they last saw. A
 * SignalWaiter stays empty until its coroutine finishes, and handlers run only inside poll(). Each
 * later poll() follows a restart(), because an io_context that ran out of work stays stopped.
 */
#include "tressavo/core/manager/change_signal.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>

namespace tressavo::core::manager {
namespace {

struct SignalWaiter {
  std::optional<std::uint64_t> woke_with;
};

void wait_on(boost::asio::io_context& io, ChangeSignal& signal, std::uint64_t seen,
             SignalWaiter& out) {
  // The handler keeps a reference, so the waiter must outlive the io_context's work.
  boost::asio::co_spawn(io, signal.wait_after(seen),
                        [&out](std::exception_ptr, std::uint64_t n) { out.woke_with = n; });
}

TEST(ChangeSignal, WakesEveryWaiterAndKeepsANotificationForABusyTask) {
  boost::asio::io_context io;
  ChangeSignal signal;
  EXPECT_EQ(signal.count(), 0u);
  SignalWaiter a, b;
  wait_on(io, signal, signal.count(), a);
  wait_on(io, signal, signal.count(), b);
  io.poll();
  EXPECT_FALSE(a.woke_with);
  EXPECT_FALSE(b.woke_with) << "nothing changed yet";
  signal.notify();
  io.restart();
  io.poll();
  EXPECT_EQ(a.woke_with, 1u);
  EXPECT_EQ(b.woke_with, 1u);

  // A task that saw count 1 and was busy during two notifications returns at once.
  signal.notify();
  signal.notify();
  SignalWaiter late;
  // Having seen 1 while the count is 3, it wakes once with the latest count, not once per
  // notification.
  wait_on(io, signal, 1, late);
  io.restart();
  io.poll();
  EXPECT_EQ(late.woke_with, 3u);
}

TEST(ChangeSignal, AWaiterWakesWhenTheSignalGoes) {
  boost::asio::io_context io;
  SignalWaiter w;
  {
    auto signal = std::make_unique<ChangeSignal>();
    wait_on(io, *signal, signal->count(), w);
    io.poll();
    EXPECT_FALSE(w.woke_with);
  }
  io.restart();
  io.poll();
  // Destroying the signal must end the wait; the count delivered is left open.
  EXPECT_TRUE(w.woke_with.has_value());
}

}  // namespace
}  // namespace tressavo::core::manager
