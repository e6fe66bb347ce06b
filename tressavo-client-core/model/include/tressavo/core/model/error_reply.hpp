#pragma once
// The chat server's error reply, {"error": {code, message, request_id, details}}: the body of a
// failed REST call (JSON) and the payload of the live session's "error" frame (MessagePack),
// and its conversion into the core's error.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::model {

// Further data for some codes. Only `reason` reaches the page; the retry loops read
// `retry_after_ms`, the account runtime `url` and `wipe`.
struct ErrorDetails {
  std::optional<std::string> reason;
  std::optional<std::string> field;
  std::optional<std::uint64_t> retry_after_ms;
  std::optional<std::string> url;
  std::optional<bool> wipe;
  std::optional<common::Uuid> channel;
  std::optional<std::uint64_t> limit;

  friend bool operator==(const ErrorDetails&, const ErrorDetails&) = default;
};

// The details are read entry by entry, in map form (keys by name or, from MessagePack, by
// position) or array form: an entry that does not fit its field, a repeat of a field already
// read and anything past the seventh element are dropped, and a value that is neither a map nor
// an array reads as empty details. So one odd detail never costs the server's code and message.
wire::Result<ErrorDetails> wire_read(wire::Tag<ErrorDetails>, wire::ContentRef value);

// Writes the present fields as a map in declaration order (for fixtures; the client only reads).
template <class Out>
void wire_write(const ErrorDetails& d, Out& out) {
  std::size_t n = 0;
  auto count = [&](const auto& f) { n += f.has_value() ? 1 : 0; };
  count(d.reason), count(d.field), count(d.retry_after_ms), count(d.url), count(d.wipe);
  count(d.channel), count(d.limit);
  out.map(n);
  auto put = [&](std::string_view key, const auto& f) {
    if (!f) return;
    out.key(key);
    wire::write_value(*f, out);
  };
  put("reason", d.reason);
  put("field", d.field);
  put("retry_after_ms", d.retry_after_ms);
  put("url", d.url);
  put("wipe", d.wipe);
  put("channel", d.channel);
  put("limit", d.limit);
  out.end_map();
}

struct ErrorBody {
  ErrorCode code = ErrorCode::Unknown;
  std::string message;
  std::optional<std::string> request_id;
  std::optional<ErrorDetails> details;

  friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

constexpr auto wire_schema(wire::Tag<ErrorBody>) {
  using namespace wire::fields;
  return wire::record(
      "ErrorBody", req("code", &ErrorBody::code), req("message", &ErrorBody::message),
      opt("request_id", &ErrorBody::request_id), opt("details", &ErrorBody::details));
}

struct ErrorEnvelope {
  ErrorBody error;

  friend bool operator==(const ErrorEnvelope&, const ErrorEnvelope&) = default;
};

constexpr auto wire_schema(wire::Tag<ErrorEnvelope>) {
  using namespace wire::fields;
  return wire::record("ErrorEnvelope", req("error", &ErrorEnvelope::error));
}

// Reads one JSON value (white space around it allowed, nothing else) as an envelope, in object
// or array form. The envelope and the body are strict: a missing or mistyped code or message, a
// mistyped request_id or a repeated key fails.
wire::Result<ErrorEnvelope> parse_error_envelope(std::string_view body);

// The error of a REST reply whose status is not 2xx: the envelope's code, message and the
// details' reason whatever the status; without a readable envelope "HTTP {status}", a network
// error from 500 on and a server error with code Unknown below.
CoreError error_from_response(std::uint16_t status, std::string_view body);

}  // namespace tressavo::core::model
