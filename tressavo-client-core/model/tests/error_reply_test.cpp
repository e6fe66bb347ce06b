/*
 * Checks how a failed HTTP response, or an error body on its own, is turned into the core's error
 * values. error_from_response first tries to read the body as an error envelope; when that works
 * the envelope decides the result, and otherwise the status alone does. The later tests read the
 * same structures directly, through parse_error_envelope and from MessagePack, to see details that
 * the resulting CoreError does not show. Reading is strict about the code, the message and the
 * overall shape, but forgiving inside details, where a misfit value is dropped.
 */
#include "tressavo/core/model/error_reply.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tressavo::core::model {
namespace {

// The server's error, as the core keeps it.
CoreError server(ErrorCode code, std::string message, std::optional<std::string> reason = {}) {
  return CoreError::server(code, message, std::move(reason));
}

// Covers both outcomes. A readable envelope gives a server error whatever the status, even 503. An
// unreadable body gives the text "HTTP <status>": a server error with code Unknown for the 400 and
// 404 cases, a network error for 500, 502 and 503.
TEST(ErrorFromResponse, Table) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    CoreError expected;
  };
  // An unlisted code word still counts as a readable envelope, so TEAPOT becomes Unknown but keeps
  // the server's message, unlike the fallback's "HTTP 400". In the array form the outer array is
  // the envelope and the inner one is code, message, request_id, details; within details the third
  // place is retry_after_ms, here 250. The 10,000 nested arrays have to end in the ordinary
  // fallback rather than exhaust the stack.
  const Case cases[] = {
      {"envelope with reason", 404,
       R"({"error":{"code":"NOT_FOUND","message":"no such channel","request_id":"r-1",)"
       R"("details":{"reason":"channel_deleted","limit":3}}})",
       server(ErrorCode::NotFound, "no such channel", "channel_deleted")},
      {"envelope without details", 403, R"({"error":{"code":"FORBIDDEN","message":"no"}})",
       server(ErrorCode::Forbidden, "no")},
      {"details without reason", 409,
       R"({"error":{"code":"NAME_TAKEN","message":"taken","details":{"field":"name"}}})",
       server(ErrorCode::NameTaken, "taken")},
      {"503 with an envelope is a server error", 503,
       R"({"error":{"code":"UPSTREAM_UNAVAILABLE","message":"drive down"}})",
       server(ErrorCode::UpstreamUnavailable, "drive down")},
      {"unknown code word", 400, R"({"error":{"code":"TEAPOT","message":"short and stout"}})",
       server(ErrorCode::Unknown, "short and stout")},
      {"code UNKNOWN", 400, R"({"error":{"code":"UNKNOWN","message":"m"}})",
       server(ErrorCode::Unknown, "m")},
      {"code in single-key map form", 404,
       R"({"error":{"code":{"NOT_FOUND":null},"message":"gone"}})",
       server(ErrorCode::NotFound, "gone")},
      {"array forms", 429, R"([["RATE_LIMITED","slow down",null,["per_user",null,250]]])",
       server(ErrorCode::RateLimited, "slow down", "per_user")},
      {"extra keys at every level, nulls", 400,
       " {\"x\":1,\"error\":{\"details\":null,\"request_id\":null,\"code\":\"CONFLICT\","
       "\"message\":\"c\",\"y\":[{}]}} \n",
       server(ErrorCode::Conflict, "c")},
      {"empty body, 404", 404, "", server(ErrorCode::Unknown, "HTTP 404")},
      {"not JSON, 404", 404, "Not Found", server(ErrorCode::Unknown, "HTTP 404")},
      {"not JSON, 503", 503, "Service Unavailable", CoreError::network("HTTP 503")},
      {"HTML page, 502", 502, "<html><body>Bad Gateway</body></html>",
       CoreError::network("HTTP 502")},
      {"HTML page, 500", 500, "<!doctype html><p>oops", CoreError::network("HTTP 500")},
      {"JSON that is no envelope", 400, R"({"message":"x"})",
       server(ErrorCode::Unknown, "HTTP 400")},
      {"numeric code", 400, R"({"error":{"code":404,"message":"x"}})",
       server(ErrorCode::Unknown, "HTTP 400")},
      {"missing message", 400, R"({"error":{"code":"NOT_FOUND"}})",
       server(ErrorCode::Unknown, "HTTP 400")},
      {"two code keys", 400, R"({"error":{"code":"NOT_FOUND","code":"FORBIDDEN","message":"x"}})",
       server(ErrorCode::Unknown, "HTTP 400")},
      {"two error keys", 400,
       R"({"error":{"code":"NOT_FOUND","message":"x"},"error":{"code":"NOT_FOUND","message":"x"}})",
       server(ErrorCode::Unknown, "HTTP 400")},
      {"mistyped request_id", 400, R"({"error":{"code":"NOT_FOUND","message":"x","request_id":7}})",
       server(ErrorCode::Unknown, "HTTP 400")},
      {"trailing content", 404, R"({"error":{"code":"NOT_FOUND","message":"x"}} x)",
       server(ErrorCode::Unknown, "HTTP 404")},
      {"body array too long", 400, R"([["NOT_FOUND","x",null,null,1]])",
       server(ErrorCode::Unknown, "HTTP 400")},
      {"deeply nested", 400, std::string(10000, '[') + std::string(10000, ']'),
       server(ErrorCode::Unknown, "HTTP 400")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is compared first because it makes a failure easy to read. It does not contain the
    // reason, so the comparison of whole values after it is still needed.
    EXPECT_EQ(error_from_response(c.status, c.body).text(), c.expected.text());
    EXPECT_EQ(error_from_response(c.status, c.body), c.expected);
  }
}

// A detail of the wrong type costs only that detail: the code, the message and the reason stay.
TEST(ErrorFromResponse, AMisfitDetailDoesNotHideTheServerError) {
  // The misfits are a float, a malformed id, then a negative number and two wrong types placed
  // before the reason, which shows that reading goes on after a bad detail. In the last body
  // reason occurs twice and the second value is a number; the first one is kept. A repeated code
  // key, by contrast, spoils the whole envelope.
  const std::string bodies[] = {
      R"({"error":{"code":"RATE_LIMITED","message":"slow down",)"
      R"("details":{"reason":"per_user","retry_after_ms":1500.0}}})",
      R"({"error":{"code":"RATE_LIMITED","message":"slow down",)"
      R"("details":{"reason":"per_user","channel":"not-a-uuid"}}})",
      R"({"error":{"code":"RATE_LIMITED","message":"slow down",)"
      R"("details":{"retry_after_ms":-5,"wipe":"yes","limit":"ten","reason":"per_user"}}})",
      R"({"error":{"code":"RATE_LIMITED","message":"slow down",)"
      R"("details":{"reason":"per_user","reason":42}}})",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(error_from_response(429, body),
              server(ErrorCode::RateLimited, "slow down", "per_user"));
  }
  // A details value that is no record at all reads as no details.
  EXPECT_EQ(error_from_response(
                429, R"({"error":{"code":"RATE_LIMITED","message":"slow down","details":"x"}})"),
            server(ErrorCode::RateLimited, "slow down"));
  // A reason of the wrong type is dropped itself.
  EXPECT_EQ(
      error_from_response(
          400, R"({"error":{"code":"VALIDATION_ERROR","message":"m","details":{"reason":1}}})"),
      server(ErrorCode::ValidationError, "m"));
}

TEST(ParseErrorEnvelope, ReadsEveryDetail) {
  // The retry value is 2^64 - 1, the largest a 64-bit unsigned integer holds, and would lose
  // digits if it passed through a double. The channel id mixes upper and lower case inside braces,
  // and the unlisted key "other" has to be skipped along with its nested value.
  const auto ok = parse_error_envelope(
      R"({"error":{"code":"MOVED","message":"moved","request_id":"req-9","details":{)"
      R"("reason":"r","field":"f","retry_after_ms":18446744073709551615,"url":"https://a.test/",)"
      R"("wipe":true,"channel":"{01234567-89AB-cdef-0123-456789abcdef}","limit":0,"other":{"x":[]}}}})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  const ErrorBody& b = ok->error;
  EXPECT_EQ(b.code, ErrorCode::Moved);
  EXPECT_EQ(b.request_id, "req-9");
  ASSERT_TRUE(b.details.has_value());
  const ErrorDetails& d = *b.details;
  EXPECT_EQ(d.reason, "r");
  EXPECT_EQ(d.field, "f");
  EXPECT_EQ(d.retry_after_ms, 18446744073709551615ULL);
  EXPECT_EQ(d.url, "https://a.test/");
  EXPECT_EQ(d.wipe, true);
  const common::Uuid id{{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67,
                         0x89, 0xab, 0xcd, 0xef}};
  EXPECT_EQ(d.channel, id);
  // A limit of zero is a value that was sent, so it must not read as absent.
  EXPECT_EQ(d.limit, 0u);
}

// Each text is placed in an otherwise valid envelope. A refused id must leave the envelope and its
// details readable, with just the channel unset.
TEST(ParseErrorEnvelope, ChannelIdTextForms) {
  const common::Uuid id{{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67,
                         0x89, 0xab, 0xcd, 0xef}};
  struct Case {
    const char* text;
    bool read;
  };
  // The accepted forms differ in case, hyphens, braces and the urn prefix but all give the same 16
  // bytes. Among the refused ones, the first is a digit short and the second ends in a letter that
  // is not hexadecimal. The third has the right length of 36, with 32 digits and four hyphens, but
  // the hyphens stand in the wrong places, so counting characters is not enough.
  const Case cases[] = {
      {"01234567-89ab-cdef-0123-456789abcdef", true},
      {"01234567-89AB-CDEF-0123-456789ABCDEF", true},
      {"0123456789abcdef0123456789abcdef", true},
      {"{01234567-89ab-cdef-0123-456789abcdef}", true},
      {"urn:uuid:01234567-89ab-cdef-0123-456789abcdef", true},
      {"01234567-89ab-cdef-0123-456789abcde", false},
      {"01234567-89ab-cdef-0123-456789abcdeg", false},
      {"0123456789ab-cdef-0123-456789abcdef-", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto e = parse_error_envelope(std::string(R"({"error":{"code":"NOT_FOUND","message":)"
                                                    R"("m","details":{"channel":")") +
                                        c.text + "\"}}}");
    ASSERT_TRUE(e.has_value());
    ASSERT_TRUE(e->error.details.has_value());
    if (c.read) {
      EXPECT_EQ(e->error.details->channel, id);
    } else {
      EXPECT_FALSE(e->error.details->channel.has_value());
    }
  }
}

// MessagePack bytes built by hand: integers are single bytes, texts are added as fixstr.
struct Mp {
  std::vector<std::uint8_t> b;
  // Returns the builder itself, so calls chain in wire order: header bytes, a text, more bytes.
  // Values must lie in 0 to 255, since the cast keeps just the low eight bits.
  Mp& operator()(std::initializer_list<int> bytes) {
    for (int x : bytes) b.push_back(static_cast<std::uint8_t>(x));
    return *this;
  }
  Mp& str(std::string_view s) {
    // A fixstr header holds the length in its low five bits, so texts may have at most 31 bytes.
    // "RATE_LIMITED" has 12 and gets 0xac; 32 bytes would give 0xc0, which means nil.
    b.push_back(static_cast<std::uint8_t>(0xa0 + s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

// The payload of the live session's "error" frame.
TEST(ErrorBodyMsgpack, ArrayMapAndPositionForms) {
  {
    Mp m;
    // 0x94 opens an array of four: code, message, nil for request_id, and details. The details are
    // a map of one entry (0x81) whose value cd 05 dc is the 16-bit integer 1500.
    m({0x94}).str("RATE_LIMITED").str("M")({0xc0, 0x81}).str("retry_after_ms")({0xcd, 0x05, 0xdc});
    const auto body = decode_msgpack<ErrorBody>(m.b);
    ASSERT_TRUE(body.has_value()) << body.error().message();
    EXPECT_EQ(body->code, ErrorCode::RateLimited);
    EXPECT_EQ(body->message, "M");
    EXPECT_FALSE(body->request_id.has_value());
    ASSERT_TRUE(body->details.has_value());
    EXPECT_EQ(body->details->retry_after_ms, 1500u);
  }
  {
    Mp m;
    // An array of one element carries the code but no message, and the message is required.
    m({0x91}).str("RATE_LIMITED");
    EXPECT_FALSE(decode_msgpack<ErrorBody>(m.b).has_value());
  }
  {
    // Keys by position, a code position past the table, details keyed by position with a
    // 16-byte channel id and a float where an integer belongs.
    Mp m;
    // 0x83 opens a map of three. Key 0 is the code, at position 25; key 1 is the message; key 3 is
    // details, again a map of three, whose key 5 starts the channel as 16 bytes of binary data.
    m({0x83, 0x00, 0x19, 0x01}).str("m")({0x03, 0x83, 0x05, 0xc4, 0x10});
    for (int i = 0; i < 16; ++i) m({i});
    // Key 2 is retry_after_ms, given as the double 1.0. Even a whole-numbered float is dropped,
    // and the entry after it, keyed by name in the same map, must still be read.
    m({0x02, 0xcb, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0}).str("wipe")({0xc3});
    const auto body = decode_msgpack<ErrorBody>(m.b);
    ASSERT_TRUE(body.has_value()) << body.error().message();
    EXPECT_EQ(body->code, ErrorCode::Unknown);
    ASSERT_TRUE(body->details.has_value());
    ASSERT_TRUE(body->details->channel.has_value());
    EXPECT_EQ(body->details->channel->bytes[15], 15);
    EXPECT_FALSE(body->details->retry_after_ms.has_value());
    EXPECT_EQ(body->details->wipe, true);
  }
}

TEST(ErrorDetails, WrittenFieldsReadBack) {
  ErrorDetails d;
  d.reason = "client_too_old";
  d.retry_after_ms = 20;
  d.wipe = false;
  d.channel = common::Uuid{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  // Fields that were not set are left out, while wipe is written because false was set explicitly.
  // Keys follow a fixed order, so the whole text can be compared.
  EXPECT_EQ(encode_json_text(d), R"({"reason":"client_too_old","retry_after_ms":20,"wipe":false,)"
                                 R"("channel":"01020304-0506-0708-090a-0b0c0d0e0f10"})");
  EXPECT_EQ(decode_json_text<ErrorDetails>(encode_json_text(d)), d);
  EXPECT_EQ(decode_msgpack<ErrorDetails>(encode_msgpack(d)), d);
}

}  // namespace
}  // namespace tressavo::core::model
