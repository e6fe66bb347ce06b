// User events and the account meta record.
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

store::AccountMeta Engine::account_meta() const { return meta; }
EngineResult Engine::put_meta() { return {}; }
std::expected<bool, model::CoreError> Engine::apply_user_event(const UserEvent&, Instant) {
  return true;
}

}  // namespace tressavo::core::engine
