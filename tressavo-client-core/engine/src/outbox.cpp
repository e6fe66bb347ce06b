// The outbox: tracked operations, pacing, acknowledgements and refusals.
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

void Engine::resend_after_cell_change(std::uint64_t, Instant) {}
EngineResult Engine::apply_outbox_ack(const PendingRequest&, const MessageAck*, Instant) {
  return {};
}
EngineResult Engine::apply_outbox_refusal(const PendingRequest&, const model::ErrorBody&, Instant) {
  return {};
}
void Engine::pump_outbox(Instant) {}
void Engine::requeue_in_flight() {}

}  // namespace tressavo::core::engine
