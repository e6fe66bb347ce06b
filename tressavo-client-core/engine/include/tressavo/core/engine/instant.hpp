#pragma once
// The engine's monotonic time, without the runtime clock's executor machinery.
#include <chrono>

namespace tressavo::core::engine {

using Instant = std::chrono::steady_clock::time_point;

}  // namespace tressavo::core::engine
