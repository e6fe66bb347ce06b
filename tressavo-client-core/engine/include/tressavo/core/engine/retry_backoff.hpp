#pragma once
// A failed request asked for again from the tick, after the back-off of the reconnects: the
// failures since the last success set the wait (backoff_delay), which stays under its cap.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "tressavo/core/engine/instant.hpp"

namespace tressavo::core::engine {

class RetryBackoff {
 public:
  // A failure at `now`: the next attempt is due once the back-off for the failures so far has
  // passed, drawn from eight bytes of `random` (empty: the system's random source).
  void failed(std::chrono::steady_clock::duration base,
              const std::function<std::uint64_t()>& random, Instant now);
  // True, once, when an attempt is due at `now`.
  bool take_due(Instant now);

 private:
  std::uint32_t attempts_ = 0;
  std::optional<Instant> due_;  // none while nothing waits
};

}  // namespace tressavo::core::engine
