// Server bytes into the WebSocket frame reader, split into chunks by the first input byte, so
// that every state boundary is crossed at every offset. Checks the limits the reader promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "tressavo/core/protocol/ws_frame_reader.hpp"

using namespace tressavo::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  std::span<const std::uint8_t> input(data + 1, size - 1);
  protocol::WsFrameReader reader;
  while (!input.empty() && !reader.finished()) {
    auto window = input.first(input.size() < chunk ? input.size() : chunk);
    while (!window.empty() && !reader.finished()) {
      auto step = reader.feed(window);
      if (step.consumed > window.size()) std::abort();
      if (step.consumed == 0 && !step.event) std::abort();  // no progress
      window = window.subspan(step.consumed);
      input = input.subspan(step.consumed);
      if (step.event && step.event->has_value()) {
        const protocol::WsMessage& m = **step.event;
        if (auto* b = std::get_if<protocol::WsMessage::Binary>(&m.value)) {
          if (b->bytes.size() > protocol::ws_max_message) std::abort();
        } else if (auto* p = std::get_if<protocol::WsMessage::Ping>(&m.value)) {
          if (p->payload.size() > protocol::ws_max_control_payload) std::abort();
        } else if (!reader.finished()) {
          std::abort();  // a close ends the reader
        }
      } else if (step.event && !reader.finished()) {
        std::abort();  // so does an error
      }
    }
  }
  if (!reader.finished()) (void)reader.end_of_stream();
  return 0;
}
