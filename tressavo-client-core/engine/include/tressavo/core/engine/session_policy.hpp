#pragma once
// The session task's timing rules, apart from the task so that they are tested without a
// socket: the reconnect back-off, what follows the end of a connection, and when the access
// token is refreshed next.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "tressavo/common/time.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/instant.hpp"

namespace tressavo::core::engine {

using Duration = std::chrono::steady_clock::duration;

inline constexpr Duration reconnect_cap = std::chrono::seconds(30);
inline constexpr std::uint32_t reconnect_max_doublings = 16;
// A session that lasted this long starts the back-off series again.
inline constexpr Duration reconnect_reset_after = std::chrono::seconds(60);
inline constexpr Duration refresh_margin = std::chrono::seconds(300);
inline constexpr Duration refresh_retry_delay = std::chrono::seconds(300);
// No token is asked for again sooner than this after the last one arrived.
inline constexpr Duration refresh_floor = std::chrono::seconds(30);

// The longest wait before attempt number `attempts` (counted from 0): base x 2^min(attempts,
// 16), saturating, at most 30 s.
Duration backoff_limit(Duration base, std::uint32_t attempts);
// The wait itself: uniform in 0..=limit, drawn from 8 random bytes.
Duration backoff_delay(Duration base, std::uint32_t attempts, std::uint64_t random);
// Those 8 bytes: from `random` when given (tests), else from the system's random source.
std::uint64_t backoff_random(const std::function<std::uint64_t()>& random);

enum class Reconnect : std::uint8_t { Now, Idle, AfterBackoff };

// How a connection or attempt ended: the close code when a session was live, and how long
// since the attempt began.
struct SessionEnd {
  std::optional<std::uint16_t> code;
  Duration lasted{};
};

// The decision after a connection or attempt; resets engine.attempts and consumes
// engine.reconnect_now as it says. A server move reconnects at once only when handle_moved
// accepted the new address (it sets reconnect_now); a refused move backs off like any failure.
Reconnect reconnect_decision(Engine& engine, const SessionEnd& end);

// When to refresh again after a new token valid until `expiry` (wall time) arrived at `now`:
// the margin before expiry is 300 s, but at most half the token's lifetime, and never sooner
// than 30 s from now, so a short-lived token is not asked for again on every tick.
Instant next_refresh_at(Instant now, common::Timestamp wall_now, common::Timestamp expiry);

}  // namespace tressavo::core::engine
