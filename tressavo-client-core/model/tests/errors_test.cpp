/*
 * Checks the error codes' wire texts and the way core errors become the command errors handed on
 * as JSON. Codes are converted to text and back directly, then through the JSON and MessagePack
 * codecs, where an unlisted word reads as Unknown but a value of the wrong shape is an error.
 * After that, core errors of each tested variant go through from_core_error, and
 * write_command_error_json turns the result into text.
 */
#include "tressavo/core/model/errors.hpp"

#include <gtest/gtest.h>

namespace tressavo::core::model {
namespace {

using velmora::account::AccountError;

TEST(ErrorCode, WireTextsRoundTripAndEverythingElseIsUnknown) {
  // The cast relies on the enum values running from 0 to ERROR_CODE_COUNT - 1 without gaps. Two
  // codes sharing one wire text would fail here, since the text can lead back to just one of them.
  for (std::size_t i = 0; i < ERROR_CODE_COUNT; ++i) {
    const auto code = static_cast<ErrorCode>(i);
    EXPECT_EQ(error_code_from_wire(error_code_wire_text(code)), code) << i;
  }
  EXPECT_EQ(error_code_wire_text(ErrorCode::TeamDriveRequired), "TEAM_DRIVE_REQUIRED");
  // The name is a second spelling, apart from the wire text; it is the form that appears in a
  // server error's text, as in "server: NotFound: no such channel".
  EXPECT_EQ(error_code_name(ErrorCode::NotAMember), "NotAMember");
  EXPECT_EQ(error_code_from_wire("NOT_FOUND"), ErrorCode::NotFound);
  // Matching is exact: another case, a trailing space or the name form instead of the wire text
  // all end as Unknown.
  for (const char* text : {"UNKNOWN", "not_found", "TEAPOT", "", "NOT_FOUND ", "Unauthorized"}) {
    EXPECT_EQ(error_code_from_wire(text), ErrorCode::Unknown) << text;
  }
}

TEST(ErrorCode, CodecReadsWithTheFallbackAndWritesTheWireText) {
  EXPECT_EQ(encode_json_text(ErrorCode::NotAMember), R"("NOT_A_MEMBER")");
  EXPECT_EQ(encode_json_text(ErrorCode::Unknown), R"("UNKNOWN")");
  const auto bytes = encode_msgpack(ErrorCode::Moved);
  // 0xa5 is the MessagePack header of a five-byte text, so codes are written as words although
  // positions can be read too.
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xa5, 'M', 'O', 'V', 'E', 'D'}));
  EXPECT_EQ(decode_msgpack<ErrorCode>(bytes), ErrorCode::Moved);

  struct Case {
    const char* json;
    ErrorCode code;
  };
  const Case cases[] = {
      {R"("NOT_FOUND")", ErrorCode::NotFound},
      {R"("not_found")", ErrorCode::Unknown},
      {R"("TEAPOT")", ErrorCode::Unknown},
      {R"("")", ErrorCode::Unknown},
      {R"({"FORBIDDEN":null})", ErrorCode::Forbidden},
      {R"({"TEAPOT":null})", ErrorCode::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_json_text<ErrorCode>(c.json), c.code) << c.json;
  }
  // The fallback covers unlisted words, not wrong shapes. Numbers are refused in JSON even though
  // MessagePack reads them as positions, and the map form needs exactly one key with a null value.
  for (const char* bad : {"404", "null", "[]", R"({})", R"({"FORBIDDEN":1})"}) {
    EXPECT_FALSE(decode_json_text<ErrorCode>(bad).has_value()) << bad;
  }
  // MessagePack positions: 8 names NotFound, every position from 20 up is Unknown.
  EXPECT_EQ(decode_msgpack<ErrorCode>(std::vector<std::uint8_t>{0x08}), ErrorCode::NotFound);
  EXPECT_EQ(decode_msgpack<ErrorCode>(std::vector<std::uint8_t>{0x15}), ErrorCode::Unknown);
  // cc c8 is the integer 200 in its two-byte form, so positions too large for a single byte must
  // also fall back.
  EXPECT_EQ(decode_msgpack<ErrorCode>(std::vector<std::uint8_t>{0xcc, 0xc8}), ErrorCode::Unknown);
}

TEST(CommandError, FromEveryCoreErrorVariant) {
  struct Case {
    CoreError error;
    const char* code;
    const char* message;
    std::optional<std::string> reason;
  };
  // A server error passes its own code on as wire text, and a reason if it has one. A core network
  // error becomes UPSTREAM_UNAVAILABLE, but a network error inside an AccountError becomes
  // INTERNAL, as store, protocol and stopped-runtime errors do.
  const Case cases[] = {
      {CoreError::store("disk full"), "INTERNAL", "store: disk full", {}},
      {CoreError::network("HTTP 503"), "UPSTREAM_UNAVAILABLE", "network: HTTP 503", {}},
      {CoreError::protocol("bad frame"), "INTERNAL", "protocol: bad frame", {}},
      {CoreError::server(ErrorCode::RateLimited, "slow down", "per_user"), "RATE_LIMITED",
       "server: RateLimited: slow down", "per_user"},
      {CoreError::server(ErrorCode::NotFound, "no such channel"),
       "NOT_FOUND",
       "server: NotFound: no such channel",
       {}},
      {CoreError::server(ErrorCode::Unknown, "teapot"), "UNKNOWN", "server: Unknown: teapot", {}},
      {CoreError::invalid("must not be empty"),
       "VALIDATION_ERROR",
       "invalid: must not be empty",
       {}},
      {CoreError::UnknownAccount{}, "NOT_FOUND", "unknown account", {}},
      {CoreError::SignInRequired{}, "SESSION_EXPIRED", "sign in required", {}},
      {CoreError(AccountError::TokenRejected{}), "INTERNAL", "token rejected", {}},
      {CoreError(AccountError::network("timed out")), "INTERNAL", "network: timed out", {}},
      {CoreError::RuntimeStopped{}, "INTERNAL", "account runtime stopped", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The command's message is the core error's own text, so one expected string serves for both
    // checks.
    EXPECT_EQ(c.error.text(), c.message);
    const CommandError e = CommandError::from_core_error(c.error);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.reason, c.reason);
  }
}

TEST(CommandError, JsonKeepsKeyOrderAndLeavesOutAbsentReason) {
  // With no reason the key is missing altogether rather than written as null.
  EXPECT_EQ(write_command_error_json(CommandError::make("INTERNAL", "the core did not start")),
            R"({"code":"INTERNAL","message":"the core did not start"})");
  const CommandError server = CommandError::from_core_error(
      CoreError::server(ErrorCode::RateLimited, "slow \"down\"", "per_user"));
  EXPECT_EQ(write_command_error_json(server),
            R"({"code":"RATE_LIMITED","message":"server: RateLimited: slow \"down\"",)"
            R"("reason":"per_user"})");
  // A message with bytes that are not UTF-8 is still written, never thrown on.
  EXPECT_EQ(write_command_error_json(CommandError::make("INTERNAL", "bad \xff byte")),
            "{\"code\":\"INTERNAL\",\"message\":\"bad \xef\xbf\xbd byte\"}");
}

}  // namespace
}  // namespace tressavo::core::model
