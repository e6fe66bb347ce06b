/*
 * Sends REST calls and turns their outcomes into values or a CoreError. A request starts in
 * make_request, gets the session headers, then goes through send_once for a single try or through
 * attempt_loop, which repeats it after a 429 that names an acceptable wait. Those two do not judge
 * other statuses; the helpers built on them read the reply under a byte cap and turn a status
 * outside 2xx into an error. The coroutines hold the session by reference, so it must outlive a
 * running call.
 */
#include "tressavo/core/rest/pipeline.hpp"

#include "tressavo/common/result.hpp"
#include "tressavo/core/model/json_codec.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 with optimisation pairs a coroutine frame's sized delete (Asio's awaitable frames bring
// their own new and delete) with a new it never used and reports a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tressavo::core::rest {

namespace account = velmora::account;
using model::error_from_response;

namespace {

bool is_2xx(unsigned status) { return status >= 200 && status <= 299; }

// RFC 9110 token characters.
bool is_http_token(std::string_view s) {
  // The loop below would accept an empty string without testing anything, so it is refused here.
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

CoreError network_from(const account::HttpError& e) { return CoreError::network(e.text); }

// Clamps before narrowing: 70000 becomes 65535, where a bare cast would wrap it to 4464.
std::uint16_t status16(unsigned status) {
  return static_cast<std::uint16_t>(std::min(status, 65535u));
}

boost::asio::awaitable<void> timer_sleep(std::chrono::milliseconds wait) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(wait);
  // as_tuple hands the wait's error back as a value, which is dropped here, so a cancelled timer
  // does not throw from this line.
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

// The wait a rate-limited reply allows, when it allows one.
std::optional<std::chrono::milliseconds> retry_wait(std::string_view body) {
  auto envelope = model::parse_error_envelope(body);
  if (!envelope || !envelope->error.details) return std::nullopt;
  const auto& ms = envelope->error.details->retry_after_ms;
  if (!ms || *ms > MAX_RETRY_AFTER_MS) return std::nullopt;
  return std::chrono::milliseconds(std::max<std::uint64_t>(1, *ms));
}

// The attempt loop; with `stop_at_204` a 204 ends it before its body is read.
RestTask<RestReply> attempt_loop(const RestSession& session, account::HttpRequest request,
                                 std::size_t cap, bool stop_at_204) {
  // Refused before anything is sent; the streamed download in get_file_version goes through
  // send_once instead.
  if (request.stream) co_return std::unexpected(CoreError::invalid("request cannot be retried"));
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    // The request is passed without a move because a later attempt needs it intact.
    auto sent = co_await session.http.send(request);
    // A transport failure ends the loop at once; it is not a reason to repeat the request.
    if (!sent) co_return std::unexpected(network_from(sent.error()));
    const unsigned status = sent->status();
    if (stop_at_204 && status == 204) co_return RestReply{status, {}};
    // The body is read even for a 429, since the permitted wait is inside it.
    CO_TRY(auto body, co_await account::read_body_capped(std::move(*sent), cap));
    // The last attempt never waits: if MAX_ATTEMPTS were 3, a 429 at attempts 0 and 1 could be
    // retried, while one at attempt 2 is returned to the caller.
    if (status == 429 && attempt + 1 < MAX_ATTEMPTS) {
      if (auto wait = retry_wait(body)) {
        if (session.sleep) {
          co_await session.sleep(*wait);
        } else {
          co_await timer_sleep(*wait);
        }
        continue;
      }
    }
    // Error statuses come back as ordinary replies too, so the caller must check the status.
    co_return RestReply{status, std::move(body)};
  }
  // Reached only if the loop made no attempt, because the last attempt always returns from inside
  // it.
  co_return std::unexpected(CoreError::invalid("request retry limit"));
}

}  // namespace

CoreError rest_body_error(std::string_view decoder_message) {
  return CoreError::protocol("REST body: " + std::string(decoder_message));
}

// Adds no headers; callers that talk to the session's server also call add_session_headers.
account::HttpRequest make_request(const RestSession& session, std::string_view method,
                                  ApiPath path) {
  account::HttpRequest request;
  request.method = std::string(method);
  request.url = api_url(session, path);
  return request;
}

// Consumes the request, so it cannot be repeated. An error here means that no response arrived; a
// 4xx or 5xx is still a success at this level.
RestTask<account::HttpResponse> send_once(const RestSession& session,
                                          account::HttpRequest request) {
  auto sent = co_await session.http.send(std::move(request));
  if (!sent) co_return std::unexpected(network_from(sent.error()));
  co_return std::move(*sent);
}

// Copies the request into the loop at the call, so the caller's object may go away before the task
// ends; the session may not.
RestTask<RestReply> send_with_retry(const RestSession& session, const account::HttpRequest& request,
                                    std::size_t cap) {
  return attempt_loop(session, request, cap, false);
}

RestTask<void> send_for_status(const RestSession& session, std::string_view method, ApiPath path,
                               std::optional<std::string> body) {
  auto request = make_request(session, method, path);
  add_session_headers(request, session);
  if (body) {
    request.header("Content-Type", "application/json");
    request.body = std::move(body);
  }
  CO_TRY(auto sent, co_await send_once(session, std::move(request)));
  const unsigned status = sent.status();
  // Dropping a 2xx reply unread closes its connection when a body is still to come; the
  // replies of these calls are empty or tiny.
  if (is_2xx(status)) co_return RestResult<void>{};
  // If reading the error body fails, that failure is returned in place of the status error.
  CO_TRY(auto error_body,
         co_await account::read_body_capped(std::move(sent), STATUS_ERROR_BODY_CAP));
  co_return std::unexpected(error_from_response(status16(status), error_body));
}

// Reads the body before judging the status, because error_from_response needs it. A failed or
// over-long read is therefore a network error whatever the status was.
RestTask<std::string> read_reply_body(account::HttpResponse response) {
  const unsigned status = response.status();
  auto body = co_await account::read_body_capped(std::move(response), JSON_READ_BODY_CAP);
  if (!body) co_return std::unexpected(CoreError::network(body.error().text()));
  if (!is_2xx(status)) co_return std::unexpected(error_from_response(status16(status), *body));
  co_return std::move(*body);
}

// Sends once and without an Idempotency-Key, unlike send_json_once_raw with its flag set.
RestTask<model::MyChannel> send_for_channel(const RestSession& session, std::string_view method,
                                            ApiPath path, std::optional<std::string> body) {
  auto request = make_request(session, method, path);
  request.header("Accept", "application/json");
  if (body) {
    request.header("Content-Type", "application/json");
    request.body = std::move(body);
  }
  add_session_headers(request, session);
  CO_TRY(auto sent, co_await send_once(session, std::move(request)));
  co_return co_await read_json_response<model::MyChannel>(std::move(sent));
}

RestTask<std::string> send_json_once_raw(const RestSession& session, std::string_view method,
                                         ApiPath path, std::optional<std::string> body,
                                         bool idempotency_key) {
  auto request = make_request(session, method, path);
  if (body) {
    request.header("Content-Type", "application/json");
    request.body = std::move(body);
  }
  request.header("Accept", "application/json");
  if (idempotency_key) {
    // The key is made anew for each call, so calling this function again is a new operation to the
    // server. If no key can be made, nothing is sent.
    auto key = common::Uuid::new_v7();
    if (!key) co_return std::unexpected(CoreError::invalid("idempotency key: " + key.error()));
    request.header("Idempotency-Key", common::to_string(*key));
  }
  add_session_headers(request, session);
  CO_TRY(auto sent, co_await send_once(session, std::move(request)));
  co_return co_await read_reply_body(std::move(sent));
}

RestTask<std::optional<nlohmann::json>> send_json_request(const RestSession& session,
                                                          std::string_view method, ApiPath path,
                                                          std::optional<nlohmann::json> value) {
  // The method is checked first: a space or line break in it would corrupt the request line.
  if (!is_http_token(method)) co_return std::unexpected(CoreError::invalid("method"));
  auto key = common::Uuid::new_v7();
  if (!key) co_return std::unexpected(CoreError::invalid("idempotency key: " + key.error()));
  auto request = make_request(session, method, path);
  add_session_headers(request, session);
  request.header("accept", "application/json");
  // One key per call: every attempt carries it, so the server can tell a repeat.
  request.header("idempotency-key", common::to_string(*key));
  request.timeout = session.json_attempt_timeout;
  if (value) {
    std::string text;
    try {
      // Strict handling throws on text that is not valid UTF-8; the catch turns that into a
      // protocol error before anything is sent.
      text = value->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
      co_return std::unexpected(CoreError::protocol(e.what()));
    }
    request.header("Content-Type", "application/json");
    request.body = std::move(text);
  }
  CO_TRY(auto reply,
         co_await attempt_loop(session, std::move(request), JSON_REQUEST_BODY_CAP, true));
  // An empty optional means 204, which stays distinct from a body holding JSON null.
  if (reply.status == 204) co_return std::optional<nlohmann::json>{};
  if (!is_2xx(reply.status)) {
    co_return std::unexpected(error_from_response(status16(reply.status), reply.body));
  }
  // The parser's own message quotes the text around the fault, and these replies may carry
  // credentials (a renewed session), so the text says only what went wrong. The nesting is
  // bounded as in every other reply body: copying or comparing a value recurses.
  bool too_deep = false;
  auto parsed = nlohmann::json::parse(
      reply.body,
      [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        // The outermost container has depth 0, so JSON_DEPTH_LIMIT nested containers pass and one
        // more sets the flag. The flag then makes the callback drop everything that follows.
        if (opens && depth >= static_cast<int>(wire::JSON_DEPTH_LIMIT)) too_deep = true;
        return !too_deep;
      },
      false);
  // Tested before is_discarded, since a refused value may look discarded too and would get the
  // wrong message.
  if (too_deep) co_return std::unexpected(CoreError::protocol("reply body nests too deep"));
  if (parsed.is_discarded()) {
    co_return std::unexpected(CoreError::protocol("reply body is not one JSON value"));
  }
  co_return std::optional<nlohmann::json>(std::move(parsed));
}

// Returns the response with its body unread, so the caller reads it and sets any size limit. An
// error status is reported from its number alone.
RestTask<account::HttpResponse> get_file_version(const RestSession& session, common::Uuid node,
                                                 common::Uuid version) {
  auto request =
      make_request(session, "GET", ApiPath("/files").id(node).add("/versions").id(version));
  add_session_headers(request, session);
  request.stream = true;
  // Streamed for its size, but still one request: the total time covers reading the reply, so
  // a body that drips cannot hold the download open past it.
  request.timeout = session.http.request_timeout();
  CO_TRY(auto sent, co_await send_once(session, std::move(request)));
  const unsigned status = sent.status();
  if (!is_2xx(status)) {
    co_return std::unexpected(CoreError::network(account::http_status_error_text(status)));
  }
  co_return std::move(sent);
}

// Returns the undecoded body of a 2xx reply, with a 429 retried on the way.
RestTask<RestReply> get_json_raw(const RestSession& session, ApiPath path) {
  auto request = make_request(session, "GET", path);
  request.header("Accept", "application/json");
  add_session_headers(request, session);
  CO_TRY(auto reply, co_await attempt_loop(session, std::move(request), JSON_READ_BODY_CAP, false));
  if (!is_2xx(reply.status)) {
    co_return std::unexpected(error_from_response(status16(reply.status), reply.body));
  }
  co_return std::move(reply);
}

}  // namespace tressavo::core::rest
