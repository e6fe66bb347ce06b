// The channel event stream: sequence bookkeeping, repairs, catch-up and warm-up.
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

void merge_channel(store::ChannelRecord&, const model::Channel&, const model::Membership*) {}

EngineResult Engine::apply_channel_events(const Uuid&, std::span<const ChannelEvent>, bool,
                                          Instant) {
  return {};
}
EngineResult Engine::apply_channels_state(const ChannelsState&, Instant) { return {}; }
EngineResult Engine::apply_channel_bump(const ChannelBump&, Instant) { return {}; }
EngineResult Engine::apply_channel_events_page(const ChannelEvents&, Instant) { return {}; }
void Engine::repair_refused(const Uuid&, model::ErrorCode, Instant) {}
EngineResult Engine::apply_message_page(const Uuid&, const model::MessagePage&, bool, Instant) {
  return {};
}
void Engine::catch_up_channel(const Uuid&, Instant) {}
void Engine::drain_catch_up_queue(Instant) {}
void Engine::warm_channels(Instant) {}

}  // namespace tressavo::core::engine
