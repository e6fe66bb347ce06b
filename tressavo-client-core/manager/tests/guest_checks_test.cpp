// The per-channel check of a guest lease and the wait for a guest session coming up, on the
// manager's clock.
#include <gtest/gtest.h>

#include "manager_fixture.hpp"
#include "tressavo/core/manager/guest_access.hpp"

namespace tressavo::core::manager {
namespace {

using namespace test_support;

// Writes leases straight into the preferences and asks for one channel at a time. An account with
// no lease passes for any channel in the table, whereas a lease with no channels refuses, so an
// empty lease must not be treated as a missing one.
TEST_F(ManagerTest, ALeaseGrantsOnlyItsChannelsUntilTheirEnd) {
  auto m = start();
  ASSERT_TRUE(m);
  const auto guest = id_of(5);
  const auto now = clock->wall_now();
  const auto open = id_of(40), later = id_of(41), ended = id_of(42), other = id_of(43);
  m->with_prefs([&](LocalPrefs& p) {
    GuestLease lease;
    lease.projects.entries[open] = std::nullopt;
    // One second ahead, as micros counts microseconds. The clock is not moved in this test, so
    // this grant stays in force.
    lease.projects.entries[later] = common::Timestamp{now.micros + 1'000'000};
    lease.projects.entries[ended] = now;  // ends at this very moment
    p.guest_leases.entries[guest] = lease;
    p.guest_leases.entries[id_of(6)] = GuestLease{};  // a lease that grants nothing
  });
  const CoreError gone = CoreError::invalid("guest_access_ended");
  struct Case {
    const char* name;
    common::Uuid account;
    common::Uuid channel;
    bool passes;
  };
  const Case cases[] = {
      {"granted without end", guest, open, true},
      {"granted until later", guest, later, true},
      {"the grant ended now", guest, ended, false},
      {"not granted", guest, other, false},
      {"a lease without channels", id_of(6), open, false},
      {"no lease: an ordinary account", id_of(7), other, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = check_guest_channel_access(*m, c.account, c.channel);
    EXPECT_EQ(r.has_value(), c.passes);
    if (!r) {
      EXPECT_EQ(r.error(), gone);
    }
  }
}

// The looks are 50 ms apart and the first comes at once, so readiness at the third look means a
// wait of 2 x 50 = 100 ms.
TEST_F(ManagerTest, AGuestConnectionIsWaitedForAtMostTenSecondsInFiftyMillisecondSteps) {
  auto m = start();
  ASSERT_TRUE(m);
  struct Case {
    const char* name;
    int ready_at_call;  // 0: never
    bool result;
    runtime::Duration waited;
  };
  const Case cases[] = {
      {"ready at once", 1, true, runtime::Duration{}},
      {"ready at the third look", 3, true, std::chrono::milliseconds(100)},
      {"never ready", 0, false, std::chrono::seconds(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    std::optional<bool> result;
    const auto started = clock->now();
    boost::asio::co_spawn(io,
                          poll_guest_connection(*m,
                                                [&] {
                                                  ++calls;
                                                  // The comparison is "at least", so that the answer
                                                  // stays true once it has become true; zero switches
                                                  // it off altogether.
                                                  return c.ready_at_call != 0 &&
                                                         calls >= c.ready_at_call;
                                                }),
                          [&](std::exception_ptr, bool r) { result = r; });
    // Up to 400 steps of 50 ms allow 20 seconds, twice the expected limit, so a wait that is too
    // long is measured and not cut off.
    for (int step = 0; step < 400 && !result; ++step) {
      settle();
      // The clock stands still once there is a result; otherwise the elapsed time below would be
      // one step too long.
      if (!result) clock->advance(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.result);
    EXPECT_EQ(clock->now() - started, c.waited);
  }
}

}  // namespace
}  // namespace tressavo::core::manager
