/*
 * Turns typed request bodies into JSON text and two enumerations into their wire words, taking
 * both from the codec's descriptions so that sending and reading share one spelling.
 */
#include "tressavo/core/rest/bodies.hpp"

namespace tressavo::core::rest {

namespace {

template <class T>
RestResult<std::string> write_body(const T& body) {
  // The codec's text writer does not fail: invalid UTF-8 is written as U+FFFD.
  std::string text = wire::encode_json_text(body);
  // Even an empty JSON object has two characters, so empty text means nothing was written and must
  // not be sent as a body.
  if (text.empty()) return std::unexpected(CoreError::protocol("request body not written"));
  return text;
}

}  // namespace

RestResult<std::string> serialize_dnd_body(common::Timestamp until) {
  return write_body(DndBody{until});
}

RestResult<std::string> serialize_upload_request(const UploadBody& body) {
  return write_body(body);
}

RestResult<std::string> serialize_new_channel(NewChannelBody body) { return write_body(body); }

std::string_view channel_kind_text(model::ChannelKind kind) {
  return wire::enum_of<model::ChannelKind>.text(kind);
}

std::string_view notify_level_text(model::NotifyLevel level) {
  return wire::enum_of<model::NotifyLevel>.text(level);
}

}  // namespace tressavo::core::rest
