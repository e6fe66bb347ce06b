#pragma once
// The shell's own registered state, made once at process start and looked up by every shell
// handler and shell command through `App::state<Shell>()`.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "tressavo/app/platform/tray.hpp"

namespace tressavo::app::platform {

// The start-up measuring mode, from the environment variable TRESSAVO_BENCH.
enum class BenchMode : std::uint8_t { off = 0, cold = 1, warm = 2, memory = 3 };

// Exact, case-sensitive, untrimmed: "Cold", " cold" and "cold\n" are all off; so is no value.
constexpr BenchMode bench_mode_from(const char* text) {
  if (!text) return BenchMode::off;
  const std::string_view t(text);
  if (t == "cold") return BenchMode::cold;
  if (t == "warm") return BenchMode::warm;
  if (t == "memory") return BenchMode::memory;
  return BenchMode::off;
}

struct Shell {
  using Clock = std::chrono::steady_clock;

  explicit Shell(Clock::time_point started_at, BenchMode mode) : started(started_at), bench(mode) {}

  const Clock::time_point started;
  const BenchMode bench;

  // Set by the first shell_ready only.
  std::once_flag ui_ready_once;
  std::optional<std::uint64_t> ui_ready_ms;

  std::mutex shown_at_mutex;
  std::optional<Clock::time_point> shown_at;

  std::mutex tray_mutex;
  std::unique_ptr<TrayIcon> tray;

  // Main thread only.
  std::uint32_t badge = 0;
  std::uint8_t language = 0;

  // Whole milliseconds since `started` (fractions dropped).
  std::uint64_t elapsed_ms(Clock::time_point now = Clock::now()) const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
  }
};

}  // namespace tressavo::app::platform
