#include "tressavo/core/engine/event_writer.hpp"

#include "tressavo/common/uuid.hpp"

namespace tressavo::core::engine {

EventWriter& EventWriter::id(std::string_view key, const Uuid& value) {
  char text[36];
  common::format_uuid(value, text);
  return this->text(key, std::string_view(text, 36));
}

CoreEvent account_event(std::string type, const Uuid& account) {
  return EventWriter(account).event(std::move(type));
}

CoreEvent channel_event(std::string type, const Uuid& account, const Uuid& channel) {
  return EventWriter(account).id("channelId", channel).event(std::move(type));
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tressavo::core::engine
