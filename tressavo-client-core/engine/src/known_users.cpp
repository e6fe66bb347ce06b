// The known-user step: users that messages and members name are read from the store or fetched.
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

void Engine::ensure_users(std::vector<Uuid>) {}
void Engine::ensure_authors(std::span<const model::Message>) {}

}  // namespace tressavo::core::engine
