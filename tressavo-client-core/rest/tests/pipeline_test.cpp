// The pipeline against the test chat server: what the server receives, and how each kind of
// reply comes back.
#include <gtest/gtest.h>

#include <string>

#include "rest_fixture.hpp"
#include "tressavo/core/model/user_profile.hpp"
#include "tressavo/core/rest/bodies.hpp"
#include "tressavo/core/rest/senders.hpp"

namespace tressavo::core::rest::testing {
namespace {

using model::ErrorCode;
using std::chrono::milliseconds;

// Gives null when the error is of another kind, so callers assert the pointer before they read
// `code` through it.
const model::CoreError::Server* server_error(const model::CoreError& e) {
  return e.get_if<model::CoreError::Server>();
}

TEST_F(RestServerTest, GetJsonSendsSessionHeadersAndDecodesTheReply) {
  auto me = run_op(get_json<model::Me>(s(), ApiPath("/me")));
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->user.email, "alice@example.test");

  auto seen = requests();
  // Has to be an ASSERT: the lines below index into the list, and with no request recorded
  // `seen[0]` would not exist.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["path"], "/api/v1/me");
  EXPECT_EQ(header_value(seen[0], "x-tressavo-guest-support"), "1");
  EXPECT_EQ(header_value(seen[0], "authorization"), std::string("Bearer ") + TEST_TOKEN);
  EXPECT_EQ(header_value(seen[0], "accept"), "application/json");
  // A plain read carries no key; the POST calls further down do, so that their repeated attempts
  // can be recognised as one call.
  EXPECT_TRUE(header_values(seen[0], "idempotency-key").empty());
}

TEST_F(RestServerTest, WithoutATokenNoAuthorizationIsSentAndTheServerErrorComesBack) {
  // The session is changed before the call because the header is formed from it; the guest-support
  // header does not depend on the token and is still expected.
  s().access_token.reset();
  auto me = run_op(get_json<model::Me>(s(), ApiPath("/me")));
  ASSERT_FALSE(me);
  ASSERT_TRUE(server_error(me.error())) << me.error();
  EXPECT_EQ(server_error(me.error())->code, ErrorCode::Unauthorized);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header_value(seen[0], "x-tressavo-guest-support"), "1");
  EXPECT_TRUE(header_values(seen[0], "authorization").empty());
}

TEST_F(RestServerTest, SendForStatusSendsContentTypeOnlyWithABody) {
  // An array queues several replies, which the calls below use up in order: 204 for the DELETE,
  // 200 for the PUT. The second body is not JSON and the call still succeeds, so a status call
  // does not decode what it receives.
  next(nlohmann::json::array({{{"kind", "reply"}, {"status", 204}},
                              {{"kind", "reply"}, {"status", 200}, {"body", "ignored"}}}));
  // No timestamp turns the call into a DELETE without a body; a timestamp turns it into a PUT.
  auto del = run_op(set_dnd(s(), std::nullopt));
  ASSERT_TRUE(del) << del.error();
  // The timestamp counts microseconds: 1714582800000000 is 1714582800 seconds after the epoch,
  // which the body must show as 2024-05-01T17:00:00Z, without a fraction.
  auto put = run_op(set_dnd(s(), common::Timestamp{1714582800000000}));
  ASSERT_TRUE(put) << put.error();

  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["method"], "DELETE");
  EXPECT_EQ(seen[0]["path"], "/api/v1/me/dnd");
  EXPECT_TRUE(header_values(seen[0], "content-type").empty());
  EXPECT_TRUE(header_values(seen[0], "accept").empty());
  EXPECT_EQ(seen[0]["body_text"], "");
  EXPECT_EQ(seen[1]["method"], "PUT");
  EXPECT_EQ(header_value(seen[1], "content-type"), "application/json");
  EXPECT_TRUE(header_values(seen[1], "accept").empty());
  EXPECT_EQ(seen[1]["body_text"], R"({"until":"2024-05-01T17:00:00Z"})");
}

// Every kind of unsuccessful reply, through the generic read.
struct ErrorCase {
  const char* name;
  // What the test server is told to answer; it is queued right before the call of its row.
  nlohmann::json canned;
  bool network;  // else Server
  // Compared only when `network` is false, as is `reason`; the 502 row fills both in without
  // effect.
  ErrorCode code;
  std::string message;
  std::optional<std::string> reason;
};

TEST_F(RestServerTest, ErrorRepliesBecomeCoreErrors) {
  // An envelope decides before the status does: 503 with one stays a server error with its own
  // code and message. Without one the status decides: 502 becomes a network error, 403 and 404
  // server errors with code Unknown, and the message is just `HTTP` and the number.
  const std::vector<ErrorCase> cases = {
      {"envelope with a reason",
       {{"kind", "error"},
        {"status", 404},
        {"code", "NOT_FOUND"},
        {"message", "no such channel"},
        {"details", {{"reason", "gone"}}}},
       false,
       ErrorCode::NotFound,
       "no such channel",
       "gone"},
      {"503 with an envelope stays a server error",
       {{"kind", "error"}, {"status", 503}, {"code", "UPSTREAM_UNAVAILABLE"}, {"message", "later"}},
       false,
       ErrorCode::UpstreamUnavailable,
       "later",
       std::nullopt},
      {"html error page from 500 up",
       {{"kind", "html"}, {"status", 502}},
       true,
       ErrorCode::Unknown,
       "HTTP 502",
       std::nullopt},
      {"html error page below 500",
       {{"kind", "html"}, {"status", 403}},
       false,
       ErrorCode::Unknown,
       "HTTP 403",
       std::nullopt},
      {"empty 404",
       {{"kind", "reply"}, {"status", 404}},
       false,
       ErrorCode::Unknown,
       "HTTP 404",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next(c.canned);
    auto r = run_op(get_json<model::Me>(s(), ApiPath("/me")));
    ASSERT_FALSE(r);
    if (c.network) {
      // Whole errors are compared, so a right message under the wrong kind of error fails too.
      EXPECT_EQ(r.error(), model::CoreError::network(c.message));
    } else {
      EXPECT_EQ(r.error(), model::CoreError::server(c.code, c.message, c.reason));
    }
  }
  // No row may lead to a wait, 502 and 503 included: apart from the 429 rule below, an
  // unsuccessful reply is final at once.
  EXPECT_TRUE(waits_.empty());
}

// The 429 rule: which replies are repeated, and after how long.
struct RateCase {
  const char* name;
  nlohmann::json canned;  // queued before the real reply
  // The expected waits in order. Their count also fixes the number of requests, which is one more
  // than the waits.
  std::vector<milliseconds> waits;
  bool succeeds;
  // Set for the rows that fail; a row that succeeds leaves it empty and the comparison is skipped.
  std::optional<model::CoreError> error;
};

TEST_F(RestServerTest, RateLimitedReadsAreRepeatedOnlyWhenTheServerAllows) {
  // Builds a run of `times` 429 replies. A null `ms` leaves `retry_after_ms` out altogether
  // instead of sending a null, which gives the row without details.
  const auto limited = [](nlohmann::json ms, int times = 1) {
    nlohmann::json c = {{"kind", "rate_limited"}, {"times", times}};
    if (!ms.is_null()) c["retry_after_ms"] = ms;
    return c;
  };
  const auto rate_limited = model::CoreError::server(ErrorCode::RateLimited, "slow down");
  // The limits on both sides: 0 ms is raised to 1 ms, 5000 ms is waited and 5001 ms is not. At
  // most three waits happen per call, so `limited(7, 3)` reaches the real reply with the fourth
  // request, while `limited(10, 4)` spends that request on the last 429 and fails.
  const std::vector<RateCase> cases = {
      {"0 ms waits 1 ms", limited(0), {milliseconds(1)}, true, {}},
      {"5000 ms is still waited", limited(5000), {milliseconds(5000)}, true, {}},
      {"5001 ms is final", limited(5001), {}, false, rate_limited},
      {"no details is final", limited(nullptr), {}, false, rate_limited},
      {"three waits, then the fourth reply is final",
       limited(10, 4),
       {milliseconds(10), milliseconds(10), milliseconds(10)},
       false,
       rate_limited},
      {"three 429s and then success",
       limited(7, 3),
       {milliseconds(7), milliseconds(7), milliseconds(7)},
       true,
       {}},
      {"a 429 that is no envelope",
       {{"kind", "html"}, {"status", 429}},
       {},
       false,
       model::CoreError::server(ErrorCode::Unknown, "HTTP 429")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from an empty reply queue, request log and wait list. The request count
    // below is compared as a total, so anything left from the row before would spoil it.
    script("DELETE", "/rest/next");
    script("DELETE", "/requests");
    waits_.clear();
    next(c.canned);
    auto me = run_op(get_json<model::Me>(s(), ApiPath("/me")));
    EXPECT_EQ(waits_, c.waits);
    // Here the check can fail in either direction, so the message must not read `error()` from a
    // result that holds a value.
    EXPECT_EQ(me.has_value(), c.succeeds) << (me ? std::string() : me.error().text());
    if (c.error && !me) {
      EXPECT_EQ(me.error(), *c.error);
    }
    // Every attempt asks for the same path.
    const auto seen = requests();
    // For the row with waits of 10, 10 and 10 ms this expects four requests; a final first reply
    // expects one.
    EXPECT_EQ(seen.size(), c.waits.size() + 1);
    for (const auto& r : seen) EXPECT_EQ(r["path"], "/api/v1/me");
  }
}

TEST_F(RestServerTest, OneIdempotencyKeyPerCallKeptAcrossItsAttempts) {
  // The first call uses up three replies (two 429s, then 200) and the second call the last one.
  // Requests 0 to 2 therefore belong to one call and request 3 to the other.
  next(nlohmann::json::array({{{"kind", "rate_limited"}, {"retry_after_ms", 0}, {"times", 2}},
                              {{"kind", "reply"}, {"status", 200}, {"json", {{"ok", true}}}},
                              {{"kind", "reply"}, {"status", 200}, {"json", {{"ok", 2}}}}}));
  const nlohmann::json body = {{"refresh", "r1"}};
  auto first = run_op(send_json_request(s(), "POST", ApiPath("/guest/refresh"), body));
  ASSERT_TRUE(first) << first.error();
  // There are two layers: the result of the call, and inside it an optional JSON value. Both are
  // checked before the double dereference.
  ASSERT_TRUE(*first);
  EXPECT_EQ(**first, (nlohmann::json{{"ok", true}}));
  auto second = run_op(send_json_request(s(), "POST", ApiPath("/guest/refresh"), body));
  ASSERT_TRUE(second) << second.error();

  const auto seen = requests();
  ASSERT_EQ(seen.size(), 4u);
  const auto key = header_value(seen[0], "idempotency-key");
  ASSERT_TRUE(key);
  // The text form has 8, 4, 4, 4 and 12 digits with four hyphens, 36 characters in all. The
  // version digit opens the third group, at index 8 + 1 + 4 + 1 = 14.
  EXPECT_EQ(key->size(), 36u);
  EXPECT_EQ((*key)[14], '7');  // a version-7 identifier
  EXPECT_EQ(header_value(seen[1], "idempotency-key"), key);
  EXPECT_EQ(header_value(seen[2], "idempotency-key"), key);
  // A key reused by the next call would make two separate calls look like repeats of one, although
  // their bodies are equal.
  EXPECT_NE(header_value(seen[3], "idempotency-key"), key);
  for (const auto& r : seen) {
    EXPECT_EQ(r["body_text"], R"({"refresh":"r1"})");
    EXPECT_EQ(header_value(r, "content-type"), "application/json");
    EXPECT_EQ(header_value(r, "accept"), "application/json");
  }
}

TEST_F(RestServerTest, SendJsonRequestReplyForms) {
  // The four replies tell apart no content, a missing body, white space around a value and text
  // behind a value. The calls below use them in this order, so adding a call means adding a reply
  // at the same place.
  next(nlohmann::json::array({{{"kind", "reply"}, {"status", 204}},
                              {{"kind", "reply"}, {"status", 200}},
                              {{"kind", "reply"}, {"status", 200}, {"body", " [] "}},
                              {{"kind", "reply"}, {"status", 200}, {"body", "[] x"}}}));
  auto no_content = run_op(send_json_request(s(), "DELETE", ApiPath("/guest/x"), std::nullopt));
  ASSERT_TRUE(no_content) << no_content.error();
  // A 204 is a success without a value, whereas the 200 with an empty body that follows is a
  // protocol error.
  EXPECT_FALSE(*no_content);
  auto empty = run_op(send_json_request(s(), "POST", ApiPath("/guest/x"), std::nullopt));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is<model::CoreError::Protocol>());
  auto array = run_op(send_json_request(s(), "POST", ApiPath("/guest/x"), std::nullopt));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(**array, nlohmann::json::array());
  auto trailing = run_op(send_json_request(s(), "POST", ApiPath("/guest/x"), std::nullopt));
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(trailing.error().is<model::CoreError::Protocol>());
  // No body: no content type.
  EXPECT_TRUE(header_values(requests()[0], "content-type").empty());
}

// The generic reply is bounded like every other reply body: 128 nested levels read, 129 and a
// body that is nothing but openers fail before a value that deep exists.
TEST_F(RestServerTest, SendJsonRequestBoundsTheNesting) {
  // `nested(3)` gives `[[[]]]`, so the argument is the depth and the text is twice as long.
  const auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  // This text is never closed and so would also fail as broken JSON. The expected depth message
  // shows that the nesting is refused before the parser gets to the end.
  const std::string openers(200'000, '[');
  next(nlohmann::json::array({{{"kind", "reply"}, {"status", 200}, {"body", nested(128)}},
                              {{"kind", "reply"}, {"status", 200}, {"body", nested(129)}},
                              {{"kind", "reply"}, {"status", 200}, {"body", openers}}}));
  auto deepest = run_op(send_json_request(s(), "GET", ApiPath("/x"), std::nullopt));
  ASSERT_TRUE(deepest) << deepest.error();
  // Writing the value out again must give the same text, which proves that all 128 levels were
  // kept.
  EXPECT_EQ((*deepest)->dump(), nested(128));
  // The names only label the trace; the two passes take the 129-level reply and the openers from
  // the queue in that order.
  for (const char* name : {"one level more", "openers only"}) {
    SCOPED_TRACE(name);
    auto deeper = run_op(send_json_request(s(), "GET", ApiPath("/x"), std::nullopt));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error(), model::CoreError::protocol("reply body nests too deep"));
  }
}

TEST_F(RestServerTest, SendJsonRequestChecksTheMethodName) {
  // The space would split the request line, so the name is refused on the client, and the empty
  // request log confirms that nothing went out.
  auto bad = run_op(send_json_request(s(), "GET /x", ApiPath("/me"), std::nullopt));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), model::CoreError::invalid("method"));
  EXPECT_TRUE(requests().empty());

  // The method need not be a common one: `PURGE` passes as a well-formed name. The reply is a bare
  // number, so a JSON value that is neither object nor array is accepted as well.
  next({{"kind", "reply"}, {"status", 200}, {"json", 1}});
  auto extension = run_op(send_json_request(s(), "PURGE", ApiPath("/me"), std::nullopt));
  ASSERT_TRUE(extension) << extension.error();
  EXPECT_EQ(requests()[0]["method"], "PURGE");
}

// Caps: a body of exactly the cap is read, one byte more is refused (never cut short).
TEST_F(RestServerTest, BodyCapsAtExactlyTheCapAndOneByteMore) {
  // The account error keeps its protocol kind when it becomes a `CoreError`. The channel call at
  // the end of this test is the exception and reports the same failure as a network error.
  const auto too_large =
      model::CoreError(velmora::account::AccountError::protocol("response body too large"));
  {
    SCOPED_TRACE("status call, error body");
    // A body of exactly the cap is read, found to be no envelope, and reported by its status. With
    // one byte more the size error takes the place of the 404.
    next({{"kind", "oversized"}, {"status", 404}, {"size", STATUS_ERROR_BODY_CAP}});
    auto at = run_op(send_for_status(s(), "DELETE", ApiPath("/me/dnd"), std::nullopt));
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error(), model::CoreError::server(ErrorCode::Unknown, "HTTP 404"));
    next({{"kind", "oversized"}, {"status", 404}, {"size", STATUS_ERROR_BODY_CAP + 1}});
    auto over = run_op(send_for_status(s(), "DELETE", ApiPath("/me/dnd"), std::nullopt));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), too_large);
  }
  {
    SCOPED_TRACE("generic JSON call");
    next({{"kind", "oversized"}, {"size", JSON_REQUEST_BODY_CAP}});
    auto at = run_op(send_json_request(s(), "GET", ApiPath("/x"), std::nullopt));
    ASSERT_TRUE(at) << at.error();
    // The reply is `{"pad":"..."}`, whose braces, quotes, name and colon take 10 bytes, so the
    // string holds the cap less 10. A body cut short would not reach this length.
    EXPECT_EQ((**at)["pad"].get<std::string>().size(), JSON_REQUEST_BODY_CAP - 10);
    next({{"kind", "oversized"}, {"size", JSON_REQUEST_BODY_CAP + 1}});
    auto over = run_op(send_json_request(s(), "GET", ApiPath("/x"), std::nullopt));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), too_large);
  }
  {
    SCOPED_TRACE("retrying read");
    next({{"kind", "oversized"}, {"size", JSON_READ_BODY_CAP}});
    auto at = run_op(get_json<model::MyChannelList>(s(), ApiPath("/channels")));
    ASSERT_FALSE(at);
    // Read whole, then refused by the decoder, not by the cap.
    EXPECT_TRUE(at.error().is<model::CoreError::Protocol>()) << at.error();
    // `rfind` with position 0 can match only at the start, so this tests for a prefix and leaves
    // the rest of the decoder's text open.
    EXPECT_EQ(at.error().text().rfind("protocol: REST body: ", 0), 0u) << at.error();
    next({{"kind", "oversized"}, {"size", JSON_READ_BODY_CAP + 1}});
    auto over = run_op(get_json<model::MyChannelList>(s(), ApiPath("/channels")));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), too_large);
  }
  {
    SCOPED_TRACE("channel call: the same failure as a network error");
    next({{"kind", "oversized"}, {"size", JSON_READ_BODY_CAP + 1}});
    NewChannelBody body;
    body.name = "x";
    auto over = run_op(create_channel(s(), body));
    ASSERT_FALSE(over);
    // The text of the protocol error, with its `protocol: ` prefix, becomes the message of the
    // network error.
    EXPECT_EQ(over.error(), model::CoreError::network("protocol: response body too large"));
  }
}

TEST_F(RestServerTest, TransportFailuresAreNetworkErrors) {
  next({{"kind", "drop"}});
  auto dropped = run_op(get_json<model::Me>(s(), ApiPath("/me")));
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().is<model::CoreError::Network>()) << dropped.error();

  // A stalled reply runs into the per-attempt limit (made short here).
  s().json_attempt_timeout = milliseconds(200);
  next({{"kind", "stall"}});
  auto stalled = run_op(send_json_request(s(), "GET", ApiPath("/me"), std::nullopt));
  // The held reply is released before the assertions, because a failing ASSERT leaves the test and
  // would skip this line.
  script("POST", "/rest/release");
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().is<model::CoreError::Network>()) << stalled.error();

  // Relies on nothing listening on port 1 of the loopback address. It is a session of its own, so
  // the one from the fixture keeps its server.
  RestSession closed = make_session("http://127.0.0.1:1", velmora::account::HttpConfig::defaults());
  auto refused = run_op(get_json<model::Me>(closed, ApiPath("/me")));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<model::CoreError::Network>()) << refused.error();
}

TEST_F(RestServerTest, SequentialCallsShareOneConnection) {
  for (int i = 0; i < 3; ++i) {
    auto me = run_op(get_json<model::Me>(s(), ApiPath("/me")));
    ASSERT_TRUE(me) << me.error();
    // The count must be 1 after every pass: 0 would mean the connection was not given back, and 2
    // that a new one was opened beside it.
    EXPECT_EQ(s().http.idle_connections(), 1u);
  }
  next({{"kind", "error"}, {"status", 409}, {"code", "CONFLICT"}, {"message", "m"}});
  auto failed = run_op(get_json<model::Me>(s(), ApiPath("/me")));
  ASSERT_FALSE(failed);
  // An error reply read whole leaves its connection reusable too.
  EXPECT_EQ(s().http.idle_connections(), 1u);
}

TEST_F(RestServerTest, FileVersionIsHandedOverOpenOnlyOn2xx) {
  const auto node = *common::Uuid::parse("0190a4f2-0000-7000-8000-000000000001");
  const auto version = *common::Uuid::parse("0190a4f2-0000-7000-8000-000000000002");
  next({{"kind", "reply"}, {"status", 200}, {"body", "file bytes"}});
  auto open = run_op(get_file_version(s(), node, version));
  ASSERT_TRUE(open) << open.error();
  // The status is read first, because the open reply is moved into the body reader below and must
  // not be used afterwards.
  EXPECT_EQ(open->status(), 200u);
  auto body = run_op(velmora::account::read_body_capped(std::move(*open), 100));
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "file bytes");
  auto seen = requests();
  EXPECT_EQ(seen[0]["path"],
            "/api/v1/files/0190a4f2-0000-7000-8000-000000000001/versions/"
            "0190a4f2-0000-7000-8000-000000000002");
  EXPECT_TRUE(header_values(seen[0], "accept").empty());

  // Unlike the JSON reads, this call reports even a 404 as a network error, and a redirect counts
  // as a failure like the others.
  for (int status : {302, 404, 503}) {
    SCOPED_TRACE(status);
    next({{"kind", "reply"}, {"status", status}, {"body", "<html>not the file</html>"}});
    auto failed = run_op(get_file_version(s(), node, version));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<model::CoreError::Network>()) << failed.error();
  }
}

// The download is streamed, yet the total time covers its body: a body that keeps dripping
// (here: stops after its first bytes, while the idle limit is far away) fails at the total.
TEST_F(RestServerTest, FileVersionBodyIsBoundedByTheTotalTime) {
  const auto node = *common::Uuid::parse("0190a4f2-0000-7000-8000-000000000001");
  auto config = velmora::account::HttpConfig::defaults();
  // The total of 200 ms is far below the idle limit of 20 seconds, so a quick failure can come
  // only from the total.
  config.request_timeout = milliseconds(200);
  config.stream_idle_timeout = milliseconds(20'000);
  RestSession short_total = make_session(server().base, config);
  // The status and the first bytes do arrive, so opening succeeds and the time runs out while the
  // body is being read.
  next({{"kind", "stall_body"}, {"body", "first bytes"}});
  auto open = run_op(get_file_version(short_total, node, node));
  ASSERT_TRUE(open) << open.error();
  // The cap of 1 << 20 bytes is far above the 11 bytes sent, which rules out the size error as the
  // cause.
  auto body = run_op(velmora::account::read_body_capped(std::move(*open), 1 << 20));
  script("POST", "/rest/release");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), velmora::account::AccountError::network("request timed out"));
}

// The pipeline writes no log lines, so the error texts are where the token could leak.
TEST_F(RestServerTest, TheTokenReachesNoErrorText) {
  std::vector<std::string> texts;
  // Four replies are queued for five calls, so the last call gets the server's own answer for this
  // path, and that has to fail as well. The 9000 ms lie above the longest accepted wait, which
  // makes the 429 final at once.
  next(nlohmann::json::array({{{"kind", "drop"}},
                              {{"kind", "html"}, {"status", 500}},
                              {{"kind", "rate_limited"}, {"retry_after_ms", 9000}},
                              {{"kind", "oversized"}, {"size", JSON_READ_BODY_CAP + 1}}}));
  for (int i = 0; i < 5; ++i) {
    auto r = run_op(get_json<model::MyChannelList>(s(), ApiPath("/channels/browse")));
    if (!r) texts.push_back(r.error().text());
  }
  // Without this count a call that succeeds would add no text, and the search below would pass
  // without having looked at its case.
  EXPECT_EQ(texts.size(), 5u);
  for (const auto& t : texts) EXPECT_EQ(t.find(TEST_TOKEN), std::string::npos) << t;
}

}  // namespace
}  // namespace tressavo::core::rest::testing

namespace tressavo::core::rest::testing {
namespace {

TEST_F(RestServerTest, WithoutAnInjectedWaitTheRuntimeTimerIsUsed) {
  // The other tests record their waits through this hook. With it empty the wait really takes
  // place, so the reply asks for 0 ms, which the rule raises to just 1 ms.
  s().sleep = nullptr;
  next({{"kind", "rate_limited"}, {"retry_after_ms", 0}});
  auto me = run_op(get_json<model::Me>(s(), ApiPath("/me")));
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(requests().size(), 2u);
}

}  // namespace
}  // namespace tressavo::core::rest::testing
