/*
 * Gives a CoreError its display text and its wire code, and joins the two in a CommandError that
 * is written as JSON. TextOf and CodeOf are visitors over the same variant, so a new alternative
 * does not compile until both can take it. Codes read from the wire go the other way, through a
 * table search that falls back to Unknown.
 */
#include "tressavo/core/model/errors.hpp"

#include <ostream>

namespace tressavo::core::model {
namespace {

std::string prefixed(std::string_view prefix, std::string_view text) {
  std::string out;
  out.reserve(prefix.size() + 2 + text.size());
  out.append(prefix).append(": ").append(text);
  return out;
}

struct TextOf {
  std::string operator()(const CoreError::Store& e) const { return prefixed("store", e.text); }
  std::string operator()(const CoreError::Network& e) const { return prefixed("network", e.text); }
  std::string operator()(const CoreError::Protocol& e) const {
    return prefixed("protocol", e.text);
  }
  std::string operator()(const CoreError::Server& e) const {
    std::string out("server: ");
    out.append(error_code_name(e.code)).append(": ").append(e.message);
    return out;
  }
  std::string operator()(const CoreError::Invalid& e) const { return prefixed("invalid", e.text); }
  std::string operator()(const CoreError::UnknownAccount&) const { return "unknown account"; }
  std::string operator()(const CoreError::SignInRequired&) const { return "sign in required"; }
  // The account's error text passes through as it is, without a prefix.
  std::string operator()(const CoreError::Account& e) const { return e.error.text(); }
  std::string operator()(const CoreError::RuntimeStopped&) const {
    return "account runtime stopped";
  }
};

// Several alternatives share "INTERNAL", so the alternative cannot be told back from the code.
struct CodeOf {
  std::string_view operator()(const CoreError::Store&) const { return "INTERNAL"; }
  std::string_view operator()(const CoreError::Network&) const { return "UPSTREAM_UNAVAILABLE"; }
  std::string_view operator()(const CoreError::Protocol&) const { return "INTERNAL"; }
  std::string_view operator()(const CoreError::Server& e) const {
    return error_code_wire_text(e.code);
  }
  std::string_view operator()(const CoreError::Invalid&) const { return "VALIDATION_ERROR"; }
  std::string_view operator()(const CoreError::UnknownAccount&) const { return "NOT_FOUND"; }
  std::string_view operator()(const CoreError::SignInRequired&) const { return "SESSION_EXPIRED"; }
  std::string_view operator()(const CoreError::Account&) const { return "INTERNAL"; }
  std::string_view operator()(const CoreError::RuntimeStopped&) const { return "INTERNAL"; }
};

}  // namespace

ErrorCode error_code_from_wire(std::string_view text) {
  // Unknown is the last entry and the fallback, so only the first twenty are matched.
  for (std::size_t i = 0; i + 1 < ERROR_CODE_COUNT; ++i) {
    // The table index is cast straight to the enum, so ERROR_CODE_WIRE_TEXTS must keep the order
    // of ErrorCode's values.
    if (ERROR_CODE_WIRE_TEXTS[i] == text) return static_cast<ErrorCode>(i);
  }
  return ErrorCode::Unknown;
}

std::string CoreError::text() const { return std::visit(TextOf{}, value_); }

CommandError CommandError::make(std::string_view code, std::string_view message) {
  return CommandError{std::string(code), std::string(message), std::nullopt};
}

// Takes the error by value so that the reason can be moved out of it; code and text are built
// first, while the error is whole.
CommandError CommandError::from_core_error(CoreError error) {
  CommandError out;
  out.code = std::string(std::visit(CodeOf{}, error.value()));
  out.message = error.text();
  if (auto* server = std::get_if<CoreError::Server>(&error.value())) {
    out.reason = std::move(server->reason);
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const CoreError& e) { return os << e.text(); }

std::ostream& operator<<(std::ostream& os, const CommandError& e) {
  return os << write_command_error_json(e);
}

nlohmann::ordered_json command_error_to_json(const CommandError& e) {
  // The ordered type writes the keys as inserted: code, message, then reason.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = e.code;
  j["message"] = e.message;
  // An unset reason leaves the key out instead of writing null.
  if (e.reason) j["reason"] = *e.reason;
  return j;
}

std::string write_command_error_json(const CommandError& e) {
  // An indent of -1 gives a single line. With the replace handler, ill-formed UTF-8 in a message
  // comes out as U+FFFD; the default handler would throw.
  return command_error_to_json(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tressavo::core::model
