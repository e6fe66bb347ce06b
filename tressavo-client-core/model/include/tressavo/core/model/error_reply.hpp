#pragma once
// The chat server's error reply to a failed REST call, {"error": {code, message, request_id,
// details}}, and its conversion into the core's error.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::model {

// Further data for some codes. Only `reason` reaches the page; the retry loop reads
// `retry_after_ms`.
struct ErrorDetails {
  std::optional<std::string> reason;
  std::optional<std::string> field;
  std::optional<std::uint64_t> retry_after_ms;
  std::optional<std::string> url;
  std::optional<bool> wipe;
  std::optional<std::array<std::uint8_t, 16>> channel;  // a channel id
  std::optional<std::uint64_t> limit;

  friend bool operator==(const ErrorDetails&, const ErrorDetails&) = default;
};

struct ErrorBody {
  ErrorCode code = ErrorCode::Unknown;
  std::string message;
  std::optional<std::string> request_id;
  std::optional<ErrorDetails> details;

  friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

struct ErrorEnvelope {
  ErrorBody error;

  friend bool operator==(const ErrorEnvelope&, const ErrorEnvelope&) = default;
};

// Reads one JSON value (white space around it allowed, nothing else) as an envelope, in object
// or array form. The envelope and the body are read strictly: a missing or mistyped code or
// message, or a repeated key, fails. The details are read entry by entry and an entry that does
// not fit its field is dropped, so that one odd detail never hides the server's code and message.
std::expected<ErrorEnvelope, std::string> parse_error_envelope(std::string_view body);

// The error of a REST reply whose status is not 2xx: the envelope's code, message and the
// details' reason; without a readable envelope "HTTP {status}", a network error from 500 on and a
// server error with code Unknown below.
CoreError error_from_response(std::uint16_t status, std::string_view body);

}  // namespace tressavo::core::model
