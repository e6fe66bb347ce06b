/*
 * Turns the body of a failed HTTP reply into a CoreError. A body that decodes as an error envelope
 * gives a server error with its code, message and optional reason; for others the status alone
 * picks the kind. Details may come as a map or as an array, and one that does not decode stays
 * unset without failing the read.
 */
#include "tressavo/core/model/error_reply.hpp"

#include <array>
#include <utility>

namespace tressavo::core::model {
namespace {

// The order is part of the format: an entry's index is its case in read_detail and its position in
// an array.
constexpr std::array<std::string_view, 7> DETAIL_KEYS = {
    "reason", "field", "retry_after_ms", "url", "wipe", "channel", "limit"};

// Sets the field unless it is already set; a value that does not read as the field's type,
// and a nil, leave it as it is.
template <class T>
void take(std::optional<T>& field, const wire::ContentRef& value) {
  if (field || value.is_nil()) return;
  if (auto v = wire::decode_content<T>(value)) field = std::move(*v);
}

void read_detail(ErrorDetails& d, std::size_t index, const wire::ContentRef& value) {
  switch (index) {
    case 0:
      return take(d.reason, value);
    case 1:
      return take(d.field, value);
    case 2:
      return take(d.retry_after_ms, value);
    case 3:
      return take(d.url, value);
    case 4:
      return take(d.wipe, value);
    case 5:
      return take(d.channel, value);
    case 6:
      return take(d.limit, value);
    default:
      return;  // unknown key: skipped
  }
}

// Returns DETAIL_KEYS.size() for a key it does not know, which read_detail's default case skips.
std::size_t detail_index(const wire::ContentRef& key) {
  if (auto name = key.text()) {
    for (std::size_t i = 0; i < DETAIL_KEYS.size(); ++i) {
      if (DETAIL_KEYS[i] == *name) return i;
    }
    return DETAIL_KEYS.size();
  }
  // Positions name fields in MessagePack only; JSON keys are always text.
  if (key.origin() == wire::Origin::Msgpack) {
    if (auto pos = key.position(); pos && *pos < DETAIL_KEYS.size()) return *pos;
  }
  return DETAIL_KEYS.size();
}

}  // namespace

// A value that is neither map nor array gives empty details, not an error.
wire::Result<ErrorDetails> wire_read(wire::Tag<ErrorDetails>, wire::ContentRef value) {
  ErrorDetails d;
  if (value.is_map()) {
    for (auto [key, v] : value.entries()) read_detail(d, detail_index(key), v);
  } else if (value.is_array()) {
    std::size_t i = 0;
    // A nil item still uses up its position, and items past the last key are ignored.
    for (auto item : value.items()) read_detail(d, i++, item);
  }
  return d;
}

wire::Result<ErrorEnvelope> parse_error_envelope(std::string_view body) {
  return wire::decode_json_text<ErrorEnvelope>(body);
}

CoreError error_from_response(std::uint16_t status, std::string_view body) {
  if (auto envelope = parse_error_envelope(body)) {
    ErrorBody& e = envelope->error;
    std::optional<std::string> reason;
    if (e.details) reason = std::move(e.details->reason);
    return CoreError::server(e.code, e.message, std::move(reason));
  }
  const std::string text = "HTTP " + std::to_string(status);
  // So a bare 503 becomes a network error "HTTP 503", and a bare 404 a server error with code
  // Unknown.
  if (status >= 500) return CoreError::network(text);
  return CoreError::server(ErrorCode::Unknown, text);
}

}  // namespace tressavo::core::model
