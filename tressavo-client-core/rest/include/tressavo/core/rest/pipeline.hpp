#pragma once
// The senders of the REST pipeline. Each runs inside its caller's task, keeps nothing between
// calls and turns every failure into a CoreError:
//   transport failure                      Network (the HTTP client's text)
//   status not 2xx                         error_from_response (envelope, else "HTTP {status}")
//   body over the cap, failed body read    Account (or Network with the same text, see below)
//   2xx body that does not decode          Protocol "REST body: {decoder message}"
//
// The operations are lazy coroutines: the session (and a method or other text passed as a
// view) must outlive the call, which holds when the call is awaited where it is made.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tressavo/common/result.hpp"
#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/error_reply.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/rest/session.hpp"
#include "velmora/account/http_client.hpp"

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 with optimisation pairs a coroutine frame's sized delete (Asio's awaitable frames bring
// their own new and delete) with a new it never used and reports a mismatch that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tressavo::core::rest {

using model::CoreError;
template <class T>
using RestResult = common::Result<T, CoreError>;
template <class T>
using RestTask = boost::asio::awaitable<RestResult<T>>;

// Body caps.
inline constexpr std::size_t STATUS_ERROR_BODY_CAP = 65'536;
inline constexpr std::size_t JSON_REQUEST_BODY_CAP = 1'048'576;
inline constexpr std::size_t JSON_READ_BODY_CAP = 16'777'216;
// At most this many attempts of a rate-limited call, and the longest wait it accepts.
inline constexpr int MAX_ATTEMPTS = 4;
inline constexpr std::uint64_t MAX_RETRY_AFTER_MS = 5'000;

// A final reply of the attempt loop, its body read.
struct RestReply {
  unsigned status = 0;
  std::string body;
};

// Protocol "REST body: {message}".
CoreError rest_body_error(std::string_view decoder_message);

// The attempt loop: copies `request` for each attempt, sends it and reads the body up to `cap`;
// a 429 on one of the first three attempts whose envelope asks for at most 5,000 ms is
// repeated after max(1, retry_after_ms) ms. Every other reply is final and returned as it is.
RestTask<RestReply> send_with_retry(const RestSession& session,
                                    const velmora::account::HttpRequest& request, std::size_t cap);

// One attempt; the body is read only for an error status (at most 65,536 bytes).
// A body given is sent with "Content-Type: application/json".
RestTask<void> send_for_status(const RestSession& session, std::string_view method, ApiPath path,
                               std::optional<std::string> body);

// One attempt with "Accept: application/json"; the reply is one MyChannel. A failed or
// over-long body read is Network here.
RestTask<model::MyChannel> send_for_channel(const RestSession& session, std::string_view method,
                                            ApiPath path, std::optional<std::string> body);

// The generic JSON call: up to four attempts of 30 s each under one new "idempotency-key";
// 204 gives no value (and reads nothing). A method name that is not an HTTP token fails with
// Invalid "method" before anything is sent.
RestTask<std::optional<nlohmann::json>> send_json_request(const RestSession& session,
                                                          std::string_view method, ApiPath path,
                                                          std::optional<nlohmann::json> value);
// The same operation under the name guest access uses.
inline RestTask<std::optional<nlohmann::json>> send_guest_json(
    const RestSession& session, std::string_view method, ApiPath path,
    std::optional<nlohmann::json> value) {
  return send_json_request(session, method, path, std::move(value));
}

// GET "/files/{node}/versions/{version}" for the download command; on a 2xx status the reply
// is handed over open, body unread. Every other status is Network with the client's status
// text (a redirect or informational reply is no file).
RestTask<velmora::account::HttpResponse> get_file_version(const RestSession& session,
                                                          common::Uuid node, common::Uuid version);

// A request of `method` for api_url(path), no headers yet.
velmora::account::HttpRequest make_request(const RestSession& session, std::string_view method,
                                           ApiPath path);

// Sends once; Network on a transport failure.
RestTask<velmora::account::HttpResponse> send_once(const RestSession& session,
                                                   velmora::account::HttpRequest request);

// Reads a reply whose request the caller sent (at most 16,777,216 bytes): a non-2xx status is
// error_from_response, a 2xx body is decoded as T. A failed body read is Network.
RestTask<std::string> read_reply_body(velmora::account::HttpResponse response);

template <class T>
RestTask<T> read_json_response(velmora::account::HttpResponse response) {
  CO_TRY(auto body, co_await read_reply_body(std::move(response)));
  auto value = wire::decode_json_text<T>(body);
  if (!value) co_return std::unexpected(rest_body_error(value.error().message()));
  co_return std::move(*value);
}

// The retrying JSON read: GET with "Accept: application/json", at most 16,777,216 bytes,
// the 2xx body decoded as T.
RestTask<RestReply> get_json_raw(const RestSession& session, ApiPath path);

template <class T>
RestTask<T> get_json(const RestSession& session, ApiPath path) {
  CO_TRY(auto reply, co_await get_json_raw(session, path));
  auto value = wire::decode_json_text<T>(reply.body);
  if (!value) co_return std::unexpected(rest_body_error(value.error().message()));
  co_return std::move(*value);
}

// A one-attempt JSON call whose 2xx reply is decoded as T (at most 16,777,216 bytes), with
// "Accept: application/json", "Content-Type: application/json" when a body is given, and an
// "Idempotency-Key" holding a new version-7 identifier when asked.
RestTask<std::string> send_json_once_raw(const RestSession& session, std::string_view method,
                                         ApiPath path, std::optional<std::string> body,
                                         bool idempotency_key);

template <class T>
RestTask<T> send_json_once(const RestSession& session, std::string_view method, ApiPath path,
                           std::optional<std::string> body, bool idempotency_key) {
  CO_TRY(auto reply,
         co_await send_json_once_raw(session, method, path, std::move(body), idempotency_key));
  auto value = wire::decode_json_text<T>(reply);
  if (!value) co_return std::unexpected(rest_body_error(value.error().message()));
  co_return std::move(*value);
}

}  // namespace tressavo::core::rest

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
