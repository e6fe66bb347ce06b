#pragma once
// The one shared HTTP/1.1 client of the process (account subsystem and REST pipeline), on
// Boost.Beast over Asio and OpenSSL. Copies share one connection pool (idle connections kept
// for a while, a few per host) and may be used from any task at once.
//
// A call sends a request and returns the reply open, its body unread; read_body_capped (or
// HttpResponse::read_chunk for a stream) takes the body. Nothing here logs or returns a header
// value, a URL path or a query: those may hold bearer tokens, keys or capability URLs.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/common/secret.hpp"
#include "velmora/account/account_error.hpp"
#include "velmora/account/tls.hpp"

namespace velmora::account {

struct HttpConfig {
  std::string user_agent = "velmora-account/0.1.0";
  // Resolving, TCP connect and TLS handshake of a new connection.
  std::chrono::milliseconds connect_timeout{10'000};
  // The whole exchange of one call: connect, send and reading the reply, body included.
  std::chrono::milliseconds request_timeout{30'000};
  // A call in streaming mode (HttpRequest::stream) is bounded by request_timeout only up to the
  // reply's head; after that by this longest wait for the next body bytes, so that a long
  // download that keeps moving is not cut off.
  std::chrono::milliseconds stream_idle_timeout{30'000};
  std::chrono::milliseconds pool_idle_timeout{90'000};
  std::size_t pool_max_idle_per_host = 2;
  // The clock of every deadline and of the ageing of idle pooled connections; tests inject one.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Extra trust for tests; the system trust store is always used.
  TlsOptions tls;

  static HttpConfig defaults() { return {}; }
};

struct HttpHeader {
  std::string name;
  std::string value;
  // Kept out of every description of the request. The client never logs header values at all;
  // the mark says which ones the callers treat as credentials.
  bool sensitive = false;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  // Replaces HttpConfig::request_timeout for this call.
  std::optional<std::chrono::milliseconds> timeout;
  // Streaming mode: the body is read chunk by chunk under the idle timeout (see HttpConfig).
  bool stream = false;

  HttpRequest& header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value), false});
    return *this;
  }
  HttpRequest& sensitive_header(std::string name, const tressavo::common::Secret& value) {
    headers.push_back({std::move(name), value.expose(), true});
    return *this;
  }
  // "Authorization: Bearer {token}", marked sensitive.
  HttpRequest& bearer(const tressavo::common::Secret& token) {
    headers.push_back({"Authorization", "Bearer " + token.expose(), true});
    return *this;
  }
};

// A transport failure. The text is safe to show: it names at most the host.
struct HttpError {
  enum class Kind { Request, Connect, Tls, Timeout, Io };
  Kind kind;
  std::string text;
};

// AccountError::Network carrying the transport error's own text.
AccountError from_http(const HttpError& error);

// The client's description of an error status, for callers that fail on one without reading
// the body: "HTTP status client error (404 Not Found)", "HTTP status server error (503 Service
// Unavailable)", "HTTP status redirection (302 Found)". Never names the URL.
std::string http_status_error_text(unsigned status);

class HttpResponse {
 public:
  struct State;
  // An empty reply (status 0, no headers, empty body), so that results holding a reply can be
  // default-constructed as Asio's co_spawn requires.
  HttpResponse();
  explicit HttpResponse(std::unique_ptr<State> state);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  // A reply dropped before its body ended closes its connection instead of pooling it.
  ~HttpResponse();

  unsigned status() const;
  const std::vector<HttpHeader>& headers() const;
  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
  // The exact body length when the reply announces one (Content-Length, or 0 for a reply
  // that has no body such as 204).
  std::optional<std::uint64_t> content_length() const;
  bool body_complete() const;

  // The next piece of the body; empty at its end. The view stays valid until the next call.
  boost::asio::awaitable<Result<std::string_view, HttpError>> read_chunk();

 private:
  std::unique_ptr<State> state_;
};

class HttpClient {
 public:
  struct Impl;
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // Sends the request and returns once the reply's head has arrived. Refused before sending:
  // a bad URL, method or header name, a header value with CR, LF or NUL.
  boost::asio::awaitable<Result<HttpResponse, HttpError>> send(HttpRequest request) const;

  // Idle connections currently pooled, over all hosts (for tests and diagnostics).
  std::size_t idle_connections() const;
  // HttpConfig::request_timeout, for a streamed call that must stay within it to the end.
  std::chrono::milliseconds request_timeout() const;
  // The client's TLS configuration ("http/1.1" only), for other connections that need the
  // same one: loading the trust store is the costly part of building a configuration.
  const TlsContext& tls_context() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Builds the shared client on `executor` (every connection runs on its own strand of it):
// a TLS context offering only "http/1.1". Failure: AccountError::Network ("tls: {}" for TLS).
Result<HttpClient, AccountError> build_http_client(HttpConfig config,
                                                   boost::asio::any_io_executor executor);

// Reads the whole body, at most `limit` bytes; a body of exactly `limit` bytes is accepted.
// Failures: AccountError::Protocol "response body too large", or the read failure through
// from_http. The response is consumed either way.
boost::asio::awaitable<Result<std::string, AccountError>> read_body_capped(HttpResponse response,
                                                                           std::size_t limit);

// A reply with its body read, for callers that want the whole exchange in one step.
struct HttpReply {
  unsigned status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
};

// send + read_body_capped; both kinds of failure as AccountError.
boost::asio::awaitable<Result<HttpReply, AccountError>> fetch(HttpClient client,
                                                              HttpRequest request,
                                                              std::size_t limit);

}  // namespace velmora::account
