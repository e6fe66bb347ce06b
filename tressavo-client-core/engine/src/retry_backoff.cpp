#include "tressavo/core/engine/retry_backoff.hpp"

#include <array>
#include <limits>

#include "tressavo/core/engine/session_policy.hpp"
#include "tressavo/core/protocol/ws_random.hpp"

namespace tressavo::core::engine {

void RetryBackoff::failed(std::chrono::steady_clock::duration base,
                          const std::function<std::uint64_t()>& random, Instant now) {
  std::uint64_t r = 0;
  if (random) {
    r = random();
  } else {
    std::array<std::uint8_t, 8> bytes{};
    (void)protocol::fill_random(bytes);
    for (std::uint8_t b : bytes) r = (r << 8) | b;
  }
  due_ = now + backoff_delay(base, attempts_, r);
  if (attempts_ != std::numeric_limits<std::uint32_t>::max()) ++attempts_;
}

bool RetryBackoff::take_due(Instant now) {
  if (!due_ || *due_ > now) return false;
  due_.reset();
  return true;
}

}  // namespace tressavo::core::engine
