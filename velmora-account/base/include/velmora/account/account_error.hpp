#pragma once
// The error of the account subsystem (sign-in, discovery, secret stores). The client core wraps
// it whole and shows its text unchanged, so the texts below are what the user may read: callers
// must never put a token, key or URL with credentials into the carried text.
#include "tressavo/common/result.hpp"
#include "tressavo/common/value_members.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmora::account {

// Every fallible operation of the account subsystem returns one, most with an AccountError.
using tressavo::common::Result;

class AccountError {
 public:
  // Variants carrying a text: "{prefix}: {text}".
  struct Invalid {
    std::string text;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct Network {
    std::string text;
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct Protocol {
    std::string text;
    friend bool operator==(const Protocol&, const Protocol&) = default;
  };
  struct NoEnvironment {
    friend bool operator==(const NoEnvironment&, const NoEnvironment&) = default;
  };
  struct DnsRecordMissing {
    friend bool operator==(const DnsRecordMissing&, const DnsRecordMissing&) = default;
  };
  // An identity provider's refusal: its code, and the description it may add. Only the code is
  // shown; the description is the provider's own prose, kept for logs and diagnostics.
  struct OAuth {
    std::string error;
    std::optional<std::string> error_description;
    friend bool operator==(const OAuth&, const OAuth&) = default;
  };
  struct TokenRejected {
    friend bool operator==(const TokenRejected&, const TokenRejected&) = default;
  };
  struct AccountNotActive {
    friend bool operator==(const AccountNotActive&, const AccountNotActive&) = default;
  };
  struct LoginStateMismatch {
    friend bool operator==(const LoginStateMismatch&, const LoginStateMismatch&) = default;
  };
  struct DeviceCodeExpired {
    friend bool operator==(const DeviceCodeExpired&, const DeviceCodeExpired&) = default;
  };
  struct SecretStore {
    std::string text;
    friend bool operator==(const SecretStore&, const SecretStore&) = default;
  };

  using Value = std::variant<Invalid, Network, Protocol, NoEnvironment, DnsRecordMissing, OAuth,
                             TokenRejected, AccountNotActive, LoginStateMismatch, DeviceCodeExpired,
                             SecretStore>;

  template <class V>
  requires std::is_constructible_v<Value, V&&> AccountError(V&& v)
      : value_(std::forward<V>(v)) {}  // NOLINT: implicit from each variant

  static AccountError invalid(std::string_view text) { return Invalid{std::string(text)}; }
  static AccountError network(std::string_view text) { return Network{std::string(text)}; }
  static AccountError protocol(std::string_view text) { return Protocol{std::string(text)}; }
  static AccountError oauth(std::string_view error,
                            std::optional<std::string> error_description = std::nullopt) {
    return OAuth{std::string(error), std::move(error_description)};
  }
  static AccountError secret_store(std::string_view text) { return SecretStore{std::string(text)}; }

  const Value& value() const { return value_; }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  // The display text, for example "network: connection refused" or "token rejected".
  std::string text() const;

  TRESSAVO_VALUE_COPY_MOVE(AccountError);
  friend bool operator==(const AccountError&, const AccountError&);

 private:
  Value value_;
};

inline std::string to_string(const AccountError& e) { return e.text(); }
std::ostream& operator<<(std::ostream& os, const AccountError& e);

}  // namespace velmora::account
