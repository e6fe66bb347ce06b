// Presence, typing, status and calls.
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

namespace {
SyncCommandResult not_built() {
  return std::unexpected(model::CoreError::invalid("not supported by this build"));
}
}  // namespace

void Engine::apply_presence(std::span<const Presence>, Instant) {}
void Engine::apply_typing(const Typing&, Instant) {}
void Engine::emit_typing(const Uuid&, std::optional<std::uint64_t>) {}
void Engine::expire_typing(Instant) {}
void Engine::incoming_call(const CallRinging&, Instant) {}
void Engine::end_call(const CallUpdate&, CallEnd) {}
void Engine::ring_refused(const PendingRequest&) {}
void Engine::refresh_presence_subscription(Instant) {}

SyncCommandResult handle_command(Engine&, C::Typing&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::SetStatus&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::SetDoNotDisturb&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::RingCall&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::AnswerCall&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::DeclineCall&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::CancelCall&, Instant, common::Timestamp) {
  return not_built();
}

}  // namespace tressavo::core::engine
