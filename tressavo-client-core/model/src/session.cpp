/*
 * Decodes a session reply, from text or from a parsed JSON document, into SessionCreated.
 */
#include "tressavo/core/model/session.hpp"

namespace tressavo::core::model {

wire::Result<SessionCreated> decode_session_created(std::string_view body) {
  auto content = wire::content_from_json_text(body);
  // A fixed text replaces the parser's own; decoding errors below pass through unchanged.
  if (!content) return wire::fail("the session reply is not valid JSON");
  return wire::decode_content<SessionCreated>(*content);
}

wire::Result<SessionCreated> decode_session_created_value(const nlohmann::json& document) {
  return wire::decode_json_value<SessionCreated>(document);
}

}  // namespace tressavo::core::model
