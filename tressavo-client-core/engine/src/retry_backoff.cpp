/*
 * Keeps one retry deadline, which failed() sets after a randomised delay and take_due() reports
 * once when reached.
 */
#include "tressavo/core/engine/retry_backoff.hpp"

#include <limits>

#include "tressavo/core/engine/session_policy.hpp"

namespace tressavo::core::engine {

void RetryBackoff::failed(std::chrono::steady_clock::duration base,
                          const std::function<std::uint64_t()>& random, Instant now) {
  due_ = now + backoff_delay(base, attempts_, backoff_random(random));
  // Stops at the maximum, since wrapping to 0 would restart the short delays.
  if (attempts_ != std::numeric_limits<std::uint32_t>::max()) ++attempts_;
}

bool RetryBackoff::take_due(Instant now) {
  if (!due_ || *due_ > now) return false;
  due_.reset();
  return true;
}

}  // namespace tressavo::core::engine
