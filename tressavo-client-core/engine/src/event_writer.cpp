#include "tressavo/core/engine/event_writer.hpp"

#include "tressavo/common/uuid.hpp"

namespace tressavo::core::engine {

EventWriter& EventWriter::id(std::string_view key, const Uuid& value) {
  char text[36];
  common::format_uuid(value, text);
  return this->text(key, std::string_view(text, 36));
}

CoreEvent account_event(EventKind kind, const Uuid& account) {
  return EventWriter(account).event(kind);
}

CoreEvent channel_event(EventKind kind, const Uuid& account, const Uuid& channel) {
  return EventWriter(account).id("channelId", channel).event(kind);
}

std::string event_json(const CoreEvent& event) {
  const auto type = event.type();
  std::string out;
  out.reserve(type.size() + event.data.size() + 12);
  out += R"({"type":")";
  out += type;  // the kind texts need no escaping
  out += '"';
  // The payload is one object: its keys follow "type", or nothing when it has none.
  const std::string_view data = event.data;
  if (data.size() > 2) {
    out += ',';
    out.append(data.substr(1));
  } else {
    out += '}';
  }
  return out;
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tressavo::core::engine
