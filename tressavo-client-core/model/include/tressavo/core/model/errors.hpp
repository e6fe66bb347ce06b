#pragma once
// The error values every layer of the client core shares: the chat server's error codes, the
// core's own error with its display texts, and the one error object every IPC command answers.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "tressavo/common/value_members.hpp"
#include "tressavo/core/model/codec.hpp"
#include "velmora/account/account_error.hpp"

namespace tressavo::core::model {

// The server's error codes, in their declaration order. Every text the server sends that is not
// one of the first twenty reads as Unknown, so reading a code never fails on its text.
enum class ErrorCode : std::uint8_t {
  Unauthorized,
  SessionExpired,
  SessionRevoked,
  TressavoNotEnabled,
  IssuerNotTrusted,
  Forbidden,
  NotAMember,
  EditWindowClosed,
  NotFound,
  ChannelArchived,
  NameTaken,
  Conflict,
  ResyncRequired,
  MessageTooLarge,
  Moved,
  ValidationError,
  RateLimited,
  Internal,
  UpstreamUnavailable,
  TeamDriveRequired,
  Unknown,
};

inline constexpr std::size_t ERROR_CODE_COUNT = 21;

// Wire texts by declaration order; the page branches on these.
inline constexpr std::array<std::string_view, ERROR_CODE_COUNT> ERROR_CODE_WIRE_TEXTS = {
    "UNAUTHORIZED",         "SESSION_EXPIRED",     "SESSION_REVOKED",
    "TRESSAVO_NOT_ENABLED", "ISSUER_NOT_TRUSTED",  "FORBIDDEN",
    "NOT_A_MEMBER",         "EDIT_WINDOW_CLOSED",  "NOT_FOUND",
    "CHANNEL_ARCHIVED",     "NAME_TAKEN",          "CONFLICT",
    "RESYNC_REQUIRED",      "MESSAGE_TOO_LARGE",   "MOVED",
    "VALIDATION_ERROR",     "RATE_LIMITED",        "INTERNAL",
    "UPSTREAM_UNAVAILABLE", "TEAM_DRIVE_REQUIRED", "UNKNOWN",
};

// Variant names by declaration order: what a server error's display text shows.
inline constexpr std::array<std::string_view, ERROR_CODE_COUNT> ERROR_CODE_NAMES = {
    "Unauthorized",        "SessionExpired",    "SessionRevoked",
    "TressavoNotEnabled",  "IssuerNotTrusted",  "Forbidden",
    "NotAMember",          "EditWindowClosed",  "NotFound",
    "ChannelArchived",     "NameTaken",         "Conflict",
    "ResyncRequired",      "MessageTooLarge",   "Moved",
    "ValidationError",     "RateLimited",       "Internal",
    "UpstreamUnavailable", "TeamDriveRequired", "Unknown",
};

constexpr std::string_view error_code_wire_text(ErrorCode c) {
  return ERROR_CODE_WIRE_TEXTS[static_cast<std::size_t>(c)];
}
constexpr std::string_view error_code_name(ErrorCode c) {
  return ERROR_CODE_NAMES[static_cast<std::size_t>(c)];
}
// Exact, case-sensitive match; every other text (including "UNKNOWN" and "") gives Unknown.
ErrorCode error_code_from_wire(std::string_view text);

// The codec's plain-text form: written as the wire text; every text or position the table does
// not name reads as Unknown.
constexpr auto wire_enum(wire::Tag<ErrorCode>) {
  using enum ErrorCode;
  return wire::enum_spec<ErrorCode>("ErrorCode", {{Unauthorized, ERROR_CODE_WIRE_TEXTS[0]},
                                                  {SessionExpired, ERROR_CODE_WIRE_TEXTS[1]},
                                                  {SessionRevoked, ERROR_CODE_WIRE_TEXTS[2]},
                                                  {TressavoNotEnabled, ERROR_CODE_WIRE_TEXTS[3]},
                                                  {IssuerNotTrusted, ERROR_CODE_WIRE_TEXTS[4]},
                                                  {Forbidden, ERROR_CODE_WIRE_TEXTS[5]},
                                                  {NotAMember, ERROR_CODE_WIRE_TEXTS[6]},
                                                  {EditWindowClosed, ERROR_CODE_WIRE_TEXTS[7]},
                                                  {NotFound, ERROR_CODE_WIRE_TEXTS[8]},
                                                  {ChannelArchived, ERROR_CODE_WIRE_TEXTS[9]},
                                                  {NameTaken, ERROR_CODE_WIRE_TEXTS[10]},
                                                  {Conflict, ERROR_CODE_WIRE_TEXTS[11]},
                                                  {ResyncRequired, ERROR_CODE_WIRE_TEXTS[12]},
                                                  {MessageTooLarge, ERROR_CODE_WIRE_TEXTS[13]},
                                                  {Moved, ERROR_CODE_WIRE_TEXTS[14]},
                                                  {ValidationError, ERROR_CODE_WIRE_TEXTS[15]},
                                                  {RateLimited, ERROR_CODE_WIRE_TEXTS[16]},
                                                  {Internal, ERROR_CODE_WIRE_TEXTS[17]},
                                                  {UpstreamUnavailable, ERROR_CODE_WIRE_TEXTS[18]},
                                                  {TeamDriveRequired, ERROR_CODE_WIRE_TEXTS[19]},
                                                  {Unknown, ERROR_CODE_WIRE_TEXTS[20]}})
      .with_fallback(Unknown);
}

// The error every operation of the client core returns.
class CoreError {
 public:
  struct Store {
    std::string text;
    friend bool operator==(const Store&, const Store&) = default;
  };
  struct Network {
    std::string text;
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct Protocol {
    std::string text;
    friend bool operator==(const Protocol&, const Protocol&) = default;
  };
  // A server's error reply: its message, the details' reason when it gave one, and its code.
  struct Server {
    std::string message;
    std::optional<std::string> reason;
    ErrorCode code = ErrorCode::Unknown;
    friend bool operator==(const Server&, const Server&) = default;
  };
  struct Invalid {
    std::string text;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct UnknownAccount {
    friend bool operator==(const UnknownAccount&, const UnknownAccount&) = default;
  };
  struct SignInRequired {
    friend bool operator==(const SignInRequired&, const SignInRequired&) = default;
  };
  struct Account {
    velmora::account::AccountError error;
    friend bool operator==(const Account&, const Account&) = default;
  };
  struct RuntimeStopped {
    friend bool operator==(const RuntimeStopped&, const RuntimeStopped&) = default;
  };

  using Value = std::variant<Store, Network, Protocol, Server, Invalid, UnknownAccount,
                             SignInRequired, Account, RuntimeStopped>;

  template <class V>
  requires std::is_constructible_v<Value, V&&> CoreError(V&& v)
      : value_(std::forward<V>(v)) {}  // NOLINT: implicit from each variant
  CoreError(velmora::account::AccountError e) : value_(Account{std::move(e)}) {}  // NOLINT

  static CoreError store(std::string_view text) { return Store{std::string(text)}; }
  static CoreError network(std::string_view text) { return Network{std::string(text)}; }
  static CoreError protocol(std::string_view text) { return Protocol{std::string(text)}; }
  static CoreError invalid(std::string_view text) { return Invalid{std::string(text)}; }
  static CoreError server(ErrorCode code, std::string_view message,
                          std::optional<std::string> reason = std::nullopt) {
    return Server{std::string(message), std::move(reason), code};
  }

  const Value& value() const { return value_; }
  Value& value() { return value_; }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  // The display text: "store: …", "server: NotFound: no such channel", "unknown account", …
  // An account error shows its own text without a prefix.
  std::string text() const;

  TRESSAVO_VALUE_COPY_MOVE(CoreError);
  friend bool operator==(const CoreError&, const CoreError&);

 private:
  Value value_;
};

inline std::string to_string(const CoreError& e) { return e.text(); }
std::ostream& operator<<(std::ostream& os, const CoreError& e);

// The error object of every IPC command, as the page receives it.
struct CommandError {
  std::string code;     // one of the ErrorCode wire texts
  std::string message;  // what the page may show
  std::optional<std::string> reason;

  // A failure without a CoreError, for example make("INTERNAL", "the core did not start").
  static CommandError make(std::string_view code, std::string_view message);
  static CommandError from_core_error(CoreError error);

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

std::ostream& operator<<(std::ostream& os, const CommandError& e);

// {"code": …, "message": …, "reason": …} in that order; "reason" left out when absent.
nlohmann::ordered_json command_error_to_json(const CommandError& e);
// The same as JSON text. Never throws: bytes that are not UTF-8 become U+FFFD.
std::string write_command_error_json(const CommandError& e);

}  // namespace tressavo::core::model
