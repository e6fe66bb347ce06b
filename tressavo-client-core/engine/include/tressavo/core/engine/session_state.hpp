#pragma once
// Where the account's connection stands: what the session task decides on (connect, back off,
// park, reconnect at once) and the phase of the live connection that every component checks.
// Plain data, read and written by the session task and the frame handlers on one strand.
#include <atomic>
#include <cstdint>
#include <memory>

namespace tressavo::core::engine {

struct SessionState {
  bool active = false;
  bool parked = false;
  bool reconnect_now = false;
  std::uint32_t attempts = 0;
  std::uint8_t connection_phase = 0;  // 0 none, 1 awaiting welcome, 2 welcomed, 3 live
  std::uint8_t ping_outstanding = 0;
  bool resync_requested = false;
  std::uint64_t hello_user_seq = 0;
  // One value per connection; fetch results of another generation are stale.
  std::shared_ptr<std::atomic<std::uint64_t>> generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);

  bool live() const { return connection_phase == 3; }
  bool welcomed() const { return connection_phase >= 2; }
};

}  // namespace tressavo::core::engine
