// Planned messages, reminders and retention.
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

EngineResult Engine::apply_retention(common::Timestamp, Instant) { return {}; }
EngineResult Engine::release_planned_messages(common::Timestamp, Instant) { return {}; }
void Engine::fire_due_reminders(common::Timestamp, Instant) {}

}  // namespace tressavo::core::engine
