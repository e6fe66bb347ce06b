#pragma once
// Random bytes for handshake keys, frame masks and reconnect jitter. There is deliberately no
// clock-based fallback: predictable masks and keys defeat their purpose, so a failing source
// fails the caller.
#include <cstdint>
#include <span>

#include "tressavo/common/result.hpp"
#include "tressavo/core/protocol/ws_error.hpp"

namespace tressavo::core::protocol {

// Fills out from the operating system's cryptographic generator.
common::Result<void, WsError> fill_random(std::span<std::uint8_t> out);

// Injectable source (tests replace it to show what a failing generator does).
using RandomSource = common::Result<void, WsError> (*)(std::span<std::uint8_t>);

}  // namespace tressavo::core::protocol
