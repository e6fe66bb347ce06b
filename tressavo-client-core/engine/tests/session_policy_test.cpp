/*
 * Checks the pure timing rules around a session: how long to wait before reconnecting, what to do
 * when a session ends, and when to ask for the next token. Times and random numbers are passed in
 * as arguments, so nothing here waits or needs a connection. The decision test also builds an
 * engine, because the decision reads its session flags and rewrites its attempt count.
 */
#include "tressavo/core/engine/session_policy.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tressavo::core::engine {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, LimitsDoubleFromTheBaseUpToThirtySeconds) {
  // The seventh entry would be 500 ms * 64 = 32 s, so the cap takes over from n = 6.
  const Duration expected[] = {500ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
  for (std::uint32_t n = 0; n < std::size(expected); ++n) {
    EXPECT_EQ(backoff_limit(500ms, n), expected[n]) << "attempt " << n;
  }
  EXPECT_EQ(backoff_limit(500ms, std::numeric_limits<std::uint32_t>::max()), 30s);
  EXPECT_EQ(backoff_limit(1ms, 3), 8ms) << "a tiny base for tests keeps the same series";
  EXPECT_EQ(backoff_limit(1ms, 40), 30s) << "sixteen doublings of 1 ms pass the cap";
}

TEST(Backoff, TheWaitIsUniformInZeroToTheLimitInclusive) {
  EXPECT_EQ(backoff_delay(500ms, 0, 0), 0ns);
  EXPECT_EQ(backoff_delay(500ms, 0, 500'000'000), 500ms) << "the limit itself is reachable";
  // The random number is reduced modulo the limit in nanoseconds plus one, so 500'000'001 wraps to
  // zero while 500'000'000 stays as it is.
  EXPECT_EQ(backoff_delay(500ms, 0, 500'000'001), 0ns);
  EXPECT_LE(backoff_delay(500ms, 20, std::numeric_limits<std::uint64_t>::max()), 30s);
}

// An empty code stands for an attempt that never became a session. That is why its length, however
// long, leaves the count alone.
struct DecisionCase {
  const char* name;
  bool active, parked, reconnect_now;
  std::optional<std::uint16_t> code;
  Duration lasted;
  Reconnect expected;
  std::uint32_t attempts_after;
};

TEST(ReconnectDecision, ByTable) {
  const DecisionCase cases[] = {
      {"failed attempt backs off", true, false, false, std::nullopt, 2s, Reconnect::AfterBackoff,
       5},
      {"short session backs off", true, false, false, 1006, 10s, Reconnect::AfterBackoff, 5},
      {"a minute-long session resets the series", true, false, false, 1006, 60s,
       Reconnect::AfterBackoff, 0},
      {"an attempt that took a minute does not reset", true, false, false, std::nullopt, 60s,
       Reconnect::AfterBackoff, 5},
      {"accepted move reconnects at once", true, false, true, 4004, 1s, Reconnect::Now, 0},
      {"refused move backs off", true, false, false, 4004, 1s, Reconnect::AfterBackoff, 5},
      {"network change reconnects at once", true, false, true, 1006, 1s, Reconnect::Now, 0},
      {"parked idles", true, true, true, 1000, 1s, Reconnect::Idle, 5},
      {"inactive idles", false, false, false, 1000, 1s, Reconnect::Idle, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e{EngineConfig{}};
    e.session.active = c.active;
    e.session.parked = c.parked;
    e.session.reconnect_now = c.reconnect_now;
    e.session.attempts = 5;
    EXPECT_EQ(reconnect_decision(e, SessionEnd{c.code, c.lasted}), c.expected);
    EXPECT_EQ(e.session.attempts, c.attempts_after);
    // The request for an immediate reconnect is used up by the decision. Left set, it would skip
    // the backoff after the next end as well.
    if (c.expected == Reconnect::Now) {
      EXPECT_FALSE(e.session.reconnect_now);
    }
  }
}

TEST(TokenRefresh, ScheduledAtAFractionOfShortLifetimesWithAFloor) {
  const Instant now = Instant{} + 1h;
  const common::Timestamp wall{1'700'000'000'000'000};
  auto at = [&](Duration valid) {
    return next_refresh_at(
        now, wall,
        common::Timestamp{wall.micros +
                          std::chrono::duration_cast<std::chrono::microseconds>(valid).count()});
  };
  // These values fit the largest of three: lifetime minus 300 s, half the lifetime, and 30 s. For
  // 2 min that is max(-180 s, 60 s, 30 s) = 60 s.
  EXPECT_EQ(at(1h), now + 55min) << "an hour's token: 300 s before it expires";
  EXPECT_EQ(at(10min), now + 5min);
  EXPECT_EQ(at(2min), now + 1min) << "half its life, not at once";
  EXPECT_EQ(at(10s), now + 30s) << "never sooner than the floor";
  EXPECT_EQ(at(-5min), now + 30s) << "an already expired answer is not asked for every tick";
}

}  // namespace
}  // namespace tressavo::core::engine
