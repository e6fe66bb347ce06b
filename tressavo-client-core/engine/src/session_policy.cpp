/*
 * Holds the timing rules of a session: how long to wait before reconnecting, whether to wait at
 * all, and when to refresh a token. The delay is a random point between zero and a limit that
 * doubles with the attempts up to a cap.
 */
#include "tressavo/core/engine/session_policy.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "tressavo/core/protocol/ws_random.hpp"

namespace tressavo::core::engine {

Duration backoff_limit(Duration base, std::uint32_t attempts) {
  const auto n = std::min(attempts, reconnect_max_doublings);
  auto d = base;
  // Stopping at the cap also keeps the doubling from overflowing.
  for (std::uint32_t i = 0; i < n && d < reconnect_cap; ++i) d *= 2;
  return std::min(d, reconnect_cap);
}

Duration backoff_delay(Duration base, std::uint32_t attempts, std::uint64_t random) {
  const auto limit =
      std::chrono::duration_cast<std::chrono::nanoseconds>(backoff_limit(base, attempts));
  // The extra 1 makes the limit itself reachable and avoids a modulo by zero.
  const auto span = static_cast<std::uint64_t>(limit.count()) + 1;
  return std::chrono::duration_cast<Duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(random % span)));
}

std::uint64_t backoff_random(const std::function<std::uint64_t()>& random) {
  if (random) return random();
  std::array<std::uint8_t, 8> bytes{};
  (void)protocol::fill_random(bytes);
  std::uint64_t v = 0;
  for (std::uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

Reconnect reconnect_decision(Engine& engine, const SessionEnd& end) {
  if (end.code && end.lasted >= reconnect_reset_after) engine.session.attempts = 0;
  // Checked before reconnect_now, so that request stays set while the session is idle.
  if (engine.session.parked || !engine.session.active) return Reconnect::Idle;
  if (engine.session.reconnect_now) {
    engine.session.reconnect_now = false;
    engine.session.attempts = 0;
    return Reconnect::Now;
  }
  return Reconnect::AfterBackoff;
}

Instant next_refresh_at(Instant now, common::Timestamp wall_now, common::Timestamp expiry) {
  const Duration lifetime = std::chrono::microseconds(expiry.micros - wall_now.micros);
  // Short lifetimes refresh at half: if lifetime / 2 is below refresh_margin, 60 seconds left
  // means 30, unless refresh_floor is longer.
  const Duration margin = std::min(refresh_margin, lifetime / 2);
  return now + std::max(lifetime - margin, refresh_floor);
}

}  // namespace tressavo::core::engine
