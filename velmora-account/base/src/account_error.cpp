/*
 * Turns an AccountError into one line of text. text() visits the stored variant with TextOf, where
 * the alternative held picks the overload: those that show a message put a fixed prefix before it
 * through prefixed(), the others return a fixed phrase. The stream operator goes through text() as
 * well, so printed and returned texts stay the same.
 */
#include "velmora/account/account_error.hpp"

#include <ostream>

namespace velmora::account {

// Copied, moved, destroyed and compared here once (value_members.hpp).
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(AccountError, AccountError::Value);
bool operator==(const AccountError&, const AccountError&) = default;

namespace {

std::string prefixed(std::string_view prefix, const std::string& text) {
  std::string out;
  // The 2 is room for the colon and the space, which are written even when the text is empty.
  out.reserve(prefix.size() + 2 + text.size());
  out.append(prefix).append(": ").append(text);
  return out;
}

// std::visit needs an overload for each alternative, so a new kind of error does not compile until
// it gets its text here.
struct TextOf {
  std::string operator()(const AccountError::Invalid& e) const {
    return prefixed("invalid", e.text);
  }
  std::string operator()(const AccountError::Network& e) const {
    return prefixed("network", e.text);
  }
  std::string operator()(const AccountError::Protocol& e) const {
    return prefixed("protocol", e.text);
  }
  std::string operator()(const AccountError::NoEnvironment&) const {
    return "no velmora environment found";
  }
  std::string operator()(const AccountError::DnsRecordMissing&) const {
    return "tressavo DNS record missing";
  }
  // Only the error code is shown; error_description stays out of the text.
  std::string operator()(const AccountError::OAuth& e) const { return prefixed("oauth", e.error); }
  std::string operator()(const AccountError::TokenRejected&) const { return "token rejected"; }
  std::string operator()(const AccountError::AccountNotActive&) const {
    return "account not active";
  }
  std::string operator()(const AccountError::LoginStateMismatch&) const {
    return "login state mismatch";
  }
  std::string operator()(const AccountError::DeviceCodeExpired&) const {
    return "device code expired";
  }
  std::string operator()(const AccountError::SecretStore& e) const {
    return prefixed("secret store", e.text);
  }
};

}  // namespace

std::string AccountError::text() const { return std::visit(TextOf{}, value_); }

std::ostream& operator<<(std::ostream& os, const AccountError& e) { return os << e.text(); }

}  // namespace velmora::account
