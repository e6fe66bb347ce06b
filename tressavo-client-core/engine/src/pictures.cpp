// Pictures, avatars and the directory refresh.
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

namespace {
SyncCommandResult not_built() {
  return std::unexpected(model::CoreError::invalid("not supported by this build"));
}
}  // namespace

std::string data_url(std::string_view, std::span<const std::uint8_t>) { return {}; }
void Engine::refresh_directory(common::Timestamp) {}

SyncCommandResult handle_command(Engine&, C::LoadPictures&, Instant, common::Timestamp) {
  return not_built();
}

SyncCommandResult handle_command(Engine&, C::LoadAvatars&, Instant, common::Timestamp) {
  return not_built();
}

}  // namespace tressavo::core::engine
