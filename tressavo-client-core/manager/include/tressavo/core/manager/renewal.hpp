#pragma once
// The retry rules of an expired session's renewal.
#include <chrono>
#include <cstdint>

#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/runtime/clock.hpp"

namespace tressavo::core::manager {

// Renewal retries: 2 s doubling up to 5 minutes, and at once on a network change.
inline constexpr std::chrono::seconds RENEWAL_RETRY_BASE{2};
inline constexpr std::chrono::seconds RENEWAL_RETRY_CAP{300};
runtime::Duration renewal_retry_delay(std::uint32_t failures);
// Failures that end the retries: the account is gone or no longer waits for a session.
bool renewal_gives_up(const model::CoreError& error);

}  // namespace tressavo::core::manager
