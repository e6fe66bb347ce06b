#include "velmora/account/http_client.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffer_ref.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "ascii.hpp"
#include "velmora/account/http_url.hpp"

namespace velmora::account {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::any_io_executor>;
using error_code = boost::system::error_code;
using Parser = http::response_parser<http::buffer_body>;

constexpr std::size_t kChunkSize = 16 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

HttpError failure(HttpError::Kind kind, std::string text) { return {kind, std::move(text)}; }

std::unique_ptr<Parser> make_parser(bool head_request) {
  auto parser = std::make_unique<Parser>();
  parser->header_limit(kHeaderLimit);
  parser->body_limit(boost::none);  // callers cap the body themselves
  if (head_request) parser->skip(true);
  return parser;
}

// RFC 9110 token characters: method and header names.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The client's clock: the one the configuration injects, else the steady clock. Every deadline
// is an instant of it; the socket timers are armed with the time left, so they agree with it.
using ClockFn = std::function<Clock::time_point()>;

struct Connection {
  Connection(Strand s, bool use_tls, ssl::context& context, ClockFn clock_fn)
      : strand(s), tls(use_tls), clock(std::move(clock_fn)) {
    if (tls) {
      secure.emplace(s, context);
    } else {
      plain.emplace(s);
    }
  }
  beast::tcp_stream& tcp() { return tls ? secure->next_layer() : *plain; }
  Clock::time_point now() const { return clock ? clock() : Clock::now(); }
  Clock::duration left_until(Clock::time_point deadline) const {
    return std::max(deadline - now(), Clock::duration::zero());
  }
  // The next operation on the socket ends with a timeout at `deadline`.
  void arm(Clock::time_point deadline) { tcp().expires_after(left_until(deadline)); }

  // An idle kept-alive connection has nothing to read; readable bytes or end of stream mean
  // the server closed it (or sent a TLS alert) while it sat in the pool.
  bool still_open() {
    if (!tcp().socket().is_open()) return false;
    char probe;
    const ssize_t n = ::recv(tcp().socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // Bytes already taken from the socket but not part of the reply just read (a server that sent
  // more than the reply, such as a body after a HEAD reply): they answer no later request.
  bool holds_unread_bytes() {
    return buffer.size() != 0 || (tls && SSL_has_pending(secure->native_handle()) == 1);
  }

  Strand strand;
  bool tls;
  ClockFn clock;
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::flat_buffer buffer;
  std::string key;
  Clock::time_point idle_since;
};

// Runs `op` on the connection's strand and waits for it: every handler of a connection,
// Beast's timeout timer included, then runs on that one strand.
template <class T>
asio::awaitable<T> on_strand(Connection& c, asio::awaitable<T> op) {
  co_return co_await asio::co_spawn(c.strand, std::move(op), asio::use_awaitable);
}

bool timed_out(const Connection& c, const error_code& ec, Clock::time_point expiry) {
  return ec == beast::error::timeout || c.now() >= expiry;
}

struct ExchangeFailure {
  HttpError error;
  // The server cannot have acted on the request (it was not sent whole), or it closed without
  // a byte of reply and the method is idempotent: safe to send again on a new connection.
  bool resend = false;
};

bool idempotent(http::verb method) {
  switch (method) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::put:
    case http::verb::delete_:
    case http::verb::options:
      return true;
    default:
      return false;
  }
}

// Beast refuses a whole reply for one header value that holds a control byte. Such a field
// (with its folded lines) is dropped from the `head_size` bytes of the head at the front of
// `buffer` instead, so callers see it as absent, like a value they cannot read.
void drop_fields_with_control_bytes(beast::flat_buffer& buffer, std::size_t head_size) {
  const std::string_view head(static_cast<const char*>(buffer.data().data()), head_size);
  const auto has_control = [](std::string_view line) {
    return std::any_of(line.begin(), line.end(), [](char ch) {
      const auto b = static_cast<unsigned char>(ch);
      return (b < 0x20 && b != '\t') || b == 0x7f;
    });
  };
  // The lines between the status line and the empty line that ends the head.
  const std::size_t status_end = head.find("\r\n") + 2;
  const std::string_view fields = head.substr(status_end, head_size - status_end - 2);
  std::string kept(head.substr(0, status_end));
  bool dropped = false;
  for (std::size_t at = 0; at < fields.size();) {
    // One field: its line and the folded lines after it (beginning with a space or a tab).
    std::size_t end = at;
    bool bad = false;
    do {
      const std::size_t eol = fields.find("\r\n", end);
      bad = bad || has_control(fields.substr(end, eol - end));
      end = eol + 2;
    } while (end < fields.size() && (fields[end] == ' ' || fields[end] == '\t'));
    if (bad) {
      dropped = true;
    } else {
      kept.append(fields.substr(at, end - at));
    }
    at = end;
  }
  if (!dropped) return;
  kept.append("\r\n");
  const auto rest = buffer.data() + head_size;
  std::string after(static_cast<const char*>(rest.data()), rest.size());
  buffer.consume(buffer.size());
  auto out = buffer.prepare(kept.size() + after.size());
  std::memcpy(out.data(), kept.data(), kept.size());
  std::memcpy(static_cast<char*>(out.data()) + kept.size(), after.data(), after.size());
  buffer.commit(kept.size() + after.size());
}

// Reads one reply head into the parser: the whole head first, then the fields Beast would
// refuse are dropped, then Beast parses it from the buffer.
template <class Stream>
asio::awaitable<void> read_head(Connection& c, Stream& stream, Parser& parser, error_code& ec) {
  const std::size_t max = c.buffer.max_size();
  c.buffer.max_size(kHeaderLimit);
  const std::size_t head_size = co_await asio::async_read_until(
      stream, beast::ref(c.buffer), "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
  c.buffer.max_size(max);
  if (ec) {
    if (ec == asio::error::not_found) ec = http::error::header_limit;  // Beast's word for it
    co_return;
  }
  drop_fields_with_control_bytes(c.buffer, head_size);
  co_await http::async_read_header(stream, c.buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
}

template <class Stream>
asio::awaitable<Result<void, ExchangeFailure>> exchange_on(
    Connection& c, Stream& stream, const http::request<http::string_body>& request,
    std::unique_ptr<Parser>& parser, Clock::time_point deadline, std::string deadline_text) {
  const bool head_request = request.method() == http::verb::head;
  error_code ec;
  c.arm(deadline);
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    if (timed_out(c, ec, deadline)) {
      co_return std::unexpected(ExchangeFailure{failure(HttpError::Kind::Timeout, deadline_text)});
    }
    co_return std::unexpected(ExchangeFailure{
        failure(HttpError::Kind::Io, "sending the request failed: " + ec.message()), true});
  }
  // Interim replies (100 Continue, 103 Early Hints) come before the real one: skip them, or
  // the real reply would be left unread in the connection for the next call to find.
  for (bool first = true;; first = false) {
    if (!first) parser = make_parser(head_request);
    c.arm(deadline);
    co_await read_head(c, stream, *parser, ec);
    if (ec) {
      if (timed_out(c, ec, deadline)) {
        co_return std::unexpected(
            ExchangeFailure{failure(HttpError::Kind::Timeout, deadline_text)});
      }
      const bool closed = ec == http::error::end_of_stream || ec == asio::error::eof ||
                          ec == asio::error::connection_reset || ec == ssl::error::stream_truncated;
      co_return std::unexpected(
          ExchangeFailure{failure(HttpError::Kind::Io, "reading the reply failed: " + ec.message()),
                          first && closed && c.buffer.size() == 0 && !parser->got_some() &&
                              idempotent(request.method())});
    }
    const unsigned status = parser->get().result_int();
    if (status < 100 || status >= 200 || status == 101) break;
  }
  co_return Result<void, ExchangeFailure>{};
}

asio::awaitable<Result<void, ExchangeFailure>> exchange(
    Connection& c, const http::request<http::string_body>& request, std::unique_ptr<Parser>& parser,
    Clock::time_point deadline, std::string deadline_text) {
  if (c.tls) {
    co_return co_await exchange_on(c, *c.secure, request, parser, deadline,
                                   std::move(deadline_text));
  }
  co_return co_await exchange_on(c, *c.plain, request, parser, deadline, std::move(deadline_text));
}

template <class Stream>
asio::awaitable<Result<std::size_t, HttpError>> read_some_on(Connection& c, Stream& stream,
                                                             Parser& parser, char* out,
                                                             std::size_t capacity,
                                                             Clock::time_point expiry,
                                                             std::string expiry_text) {
  for (;;) {
    parser.get().body().data = out;
    parser.get().body().size = capacity;
    error_code ec;
    c.arm(expiry);
    co_await http::async_read_some(stream, c.buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      if (timed_out(c, ec, expiry))
        co_return std::unexpected(failure(HttpError::Kind::Timeout, expiry_text));
      co_return std::unexpected(
          failure(HttpError::Kind::Io, "reading the reply body failed: " + ec.message()));
    }
    const std::size_t n = capacity - parser.get().body().size;
    if (n > 0 || parser.is_done()) co_return n;
  }
}

asio::awaitable<Result<std::size_t, HttpError>> read_some(Connection& c, Parser& parser, char* out,
                                                          std::size_t capacity,
                                                          Clock::time_point expiry,
                                                          std::string expiry_text) {
  if (c.tls) {
    co_return co_await read_some_on(c, *c.secure, parser, out, capacity, expiry,
                                    std::move(expiry_text));
  }
  co_return co_await read_some_on(c, *c.plain, parser, out, capacity, expiry,
                                  std::move(expiry_text));
}

}  // namespace

AccountError from_http(const HttpError& error) { return AccountError::network(error.text); }

std::string http_status_error_text(unsigned status) {
  std::string text = status >= 500   ? "HTTP status server error ("
                     : status >= 400 ? "HTTP status client error ("
                     : status >= 300 ? "HTTP status redirection ("
                                     : "HTTP status informational (";
  text.append(std::to_string(status));
  const auto reason = http::obsolete_reason(http::int_to_status(status));
  if (!reason.empty() && reason != "<unknown-status>") text.append(" ").append(reason);
  text.push_back(')');
  return text;
}

// ---------------------------------------------------------------------------------------------
// The client and its pool

struct HttpClient::Impl {
  HttpConfig config;
  TlsContext tls;
  asio::any_io_executor executor;
  mutable std::mutex mutex;
  std::unordered_map<std::string, std::deque<std::unique_ptr<Connection>>> idle;

  Clock::time_point now() const { return config.clock ? config.clock() : Clock::now(); }

  bool expired(const Connection& c, Clock::time_point at) const {
    return at - c.idle_since >= config.pool_idle_timeout;
  }

  // Drops every aged connection; called with the lock held. Returns them so that they are
  // closed after the lock is released.
  void prune(Clock::time_point at, std::vector<std::unique_ptr<Connection>>& dropped) {
    for (auto it = idle.begin(); it != idle.end();) {
      auto& list = it->second;
      while (!list.empty() && expired(*list.front(), at)) {
        dropped.push_back(std::move(list.front()));
        list.pop_front();
      }
      it = list.empty() ? idle.erase(it) : std::next(it);
    }
  }

  std::unique_ptr<Connection> take(const std::string& key) {
    std::vector<std::unique_ptr<Connection>> dropped;
    std::lock_guard lock(mutex);
    prune(now(), dropped);
    auto it = idle.find(key);
    while (it != idle.end() && !it->second.empty()) {
      // Most recently used first: the one least likely to have been closed by the server.
      std::unique_ptr<Connection> c = std::move(it->second.back());
      it->second.pop_back();
      if (c->still_open()) return c;
      dropped.push_back(std::move(c));
    }
    return nullptr;
  }

  void put(std::unique_ptr<Connection> c) {
    std::vector<std::unique_ptr<Connection>> dropped;
    std::lock_guard lock(mutex);
    const auto at = now();
    prune(at, dropped);
    auto& list = idle[c->key];
    if (list.size() >= config.pool_max_idle_per_host) {
      dropped.push_back(std::move(c));
      if (list.empty()) idle.erase(dropped.back()->key);
      return;
    }
    c->idle_since = at;
    list.push_back(std::move(c));
  }

  asio::awaitable<Result<void, HttpError>> connect(Connection& c, const HttpUrl& url,
                                                   Clock::time_point request_deadline);
};

asio::awaitable<Result<void, HttpError>> HttpClient::Impl::connect(
    Connection& c, const HttpUrl& url, Clock::time_point request_deadline) {
  const auto connect_deadline = c.now() + config.connect_timeout;
  const bool request_first = request_deadline < connect_deadline;
  const auto deadline = request_first ? request_deadline : connect_deadline;
  const std::string timeout_text = request_first ? "request timed out" : "connect timed out";

  error_code ec;
  tcp::resolver::results_type endpoints;
  asio::ip::address literal = asio::ip::make_address(url.host, ec);
  if (!ec) {
    endpoints = tcp::resolver::results_type::create(tcp::endpoint(literal, url.port), url.host,
                                                    std::to_string(url.port));
  } else {
    // The system resolver cannot be interrupted (getaddrinfo runs to its end on a helper
    // thread), so the wait for it is bounded separately and a late answer is dropped.
    struct Lookup {
      explicit Lookup(Strand s, Clock::duration wait) : resolver(s), wake(s, wait) {}
      tcp::resolver resolver;
      asio::steady_timer wake;
      bool done = false;
      error_code ec;
      tcp::resolver::results_type results;
    };
    auto lookup = std::make_shared<Lookup>(c.strand, c.left_until(deadline));
    lookup->resolver.async_resolve(
        url.host, std::to_string(url.port),
        asio::bind_executor(c.strand, [lookup](const error_code& e, tcp::resolver::results_type r) {
          lookup->done = true;
          lookup->ec = e;
          lookup->results = std::move(r);
          lookup->wake.cancel();
        }));
    error_code ignored;
    co_await lookup->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (!lookup->done) {
      lookup->resolver.cancel();
      co_return std::unexpected(failure(HttpError::Kind::Timeout, timeout_text));
    }
    ec = lookup->ec;
    endpoints = std::move(lookup->results);
    if (ec) {
      if (c.now() >= deadline) {
        co_return std::unexpected(failure(HttpError::Kind::Timeout, timeout_text));
      }
      co_return std::unexpected(
          failure(HttpError::Kind::Connect, "could not resolve " + url.host + ": " + ec.message()));
    }
  }
  c.arm(deadline);
  co_await c.tcp().async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    if (timed_out(c, ec, deadline)) {
      co_return std::unexpected(failure(HttpError::Kind::Timeout, timeout_text));
    }
    co_return std::unexpected(failure(HttpError::Kind::Connect,
                                      "could not connect to " + url.host + ": " + ec.message()));
  }
  c.tcp().socket().set_option(tcp::no_delay(true), ec);
  if (c.tls) {
    if (auto configured = configure_tls_stream(*c.secure, url.host); !configured) {
      co_return std::unexpected(failure(HttpError::Kind::Tls, configured.error().text()));
    }
    c.arm(deadline);
    co_await c.secure->async_handshake(ssl::stream_base::client,
                                       asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (timed_out(c, ec, deadline)) {
        co_return std::unexpected(failure(HttpError::Kind::Timeout, timeout_text));
      }
      co_return std::unexpected(failure(
          HttpError::Kind::Tls, "TLS handshake with " + url.host +
                                    " failed: " + tls_error_text(c.secure->native_handle(), ec)));
    }
  }
  co_return Result<void, HttpError>{};
}

std::chrono::milliseconds HttpClient::request_timeout() const {
  return impl_->config.request_timeout;
}

const TlsContext& HttpClient::tls_context() const { return impl_->tls; }

std::size_t HttpClient::idle_connections() const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  for (const auto& [key, list] : impl_->idle) n += list.size();
  return n;
}

// ---------------------------------------------------------------------------------------------
// Replies

struct HttpResponse::State {
  std::shared_ptr<HttpClient::Impl> client;
  std::unique_ptr<Connection> connection;
  std::unique_ptr<Parser> parser;
  unsigned status = 0;
  std::vector<HttpHeader> headers;
  std::optional<std::uint64_t> content_length;
  bool stream = false;
  Clock::time_point deadline;  // whole call (buffered), or an explicit one (streamed)
  bool has_deadline = true;
  std::chrono::milliseconds idle_timeout{0};
  bool done = false;
  bool failed = false;
  std::unique_ptr<std::array<char, kChunkSize>> chunk =
      std::make_unique<std::array<char, kChunkSize>>();

  // The body has ended: a kept-alive connection goes back to the pool.
  void finish() {
    done = true;
    // 101 hands the connection to another protocol; it is never reused for HTTP.
    if (connection && parser && parser->keep_alive() && status >= 200 &&
        !connection->holds_unread_bytes()) {
      client->put(std::move(connection));
    }
    connection.reset();
  }
};

HttpResponse::HttpResponse() : state_(std::make_unique<State>()) { state_->done = true; }
HttpResponse::HttpResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

unsigned HttpResponse::status() const { return state_->status; }
const std::vector<HttpHeader>& HttpResponse::headers() const { return state_->headers; }
std::optional<std::uint64_t> HttpResponse::content_length() const { return state_->content_length; }
bool HttpResponse::body_complete() const { return state_->done; }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : state_->headers) {
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

asio::awaitable<Result<std::string_view, HttpError>> HttpResponse::read_chunk() {
  State& s = *state_;
  if (s.done) co_return std::string_view{};
  if (s.failed || !s.connection) {
    co_return std::unexpected(failure(HttpError::Kind::Io, "the reply body is no longer readable"));
  }
  Clock::time_point expiry = s.deadline;
  std::string expiry_text = "request timed out";
  if (s.stream) {
    const auto idle = s.client->now() + s.idle_timeout;
    if (!s.has_deadline || idle < s.deadline) {
      expiry = idle;
      expiry_text = "no reply data for " + std::to_string(s.idle_timeout.count()) + " ms";
    }
  }
  auto n = co_await on_strand(*s.connection, read_some(*s.connection, *s.parser, s.chunk->data(),
                                                       s.chunk->size(), expiry, expiry_text));
  if (!n) {
    s.failed = true;
    s.connection.reset();
    co_return std::unexpected(std::move(n.error()));
  }
  if (s.parser->is_done()) s.finish();
  co_return std::string_view(s.chunk->data(), *n);
}

// ---------------------------------------------------------------------------------------------
// Sending

namespace {

// The reply once its head is read; its body is read from the connection on demand.
HttpResponse reply_at_head(const std::shared_ptr<HttpClient::Impl>& impl,
                           const HttpRequest& request, Clock::time_point deadline,
                           std::unique_ptr<Connection> connection, std::unique_ptr<Parser> parser) {
  auto state = std::make_unique<HttpResponse::State>();
  state->client = impl;
  auto& head = parser->get();
  state->status = head.result_int();
  for (const auto& field : head) {
    state->headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  if (auto length = parser->content_length()) state->content_length = *length;
  state->stream = request.stream;
  state->deadline = deadline;
  state->has_deadline = !request.stream || request.timeout.has_value();
  state->idle_timeout = impl->config.stream_idle_timeout;
  state->connection = std::move(connection);
  state->parser = std::move(parser);
  if (state->parser->is_done()) {
    // Done at the head: the reply has no body (HEAD, 204, 304), whatever length it
    // announces for the representation.
    state->content_length = 0;
    state->finish();
  }
  return HttpResponse(std::move(state));
}

// A free coroutine holding its own reference to the pool, so that a call outlives the
// HttpClient handle it was started from.
asio::awaitable<Result<HttpResponse, HttpError>> send_request(
    std::shared_ptr<HttpClient::Impl> impl, HttpRequest request) {
  try {
    const HttpConfig& config = impl->config;
    auto url = parse_http_url(request.url);
    if (!url) co_return std::unexpected(failure(HttpError::Kind::Request, url.error()));
    if (!is_token(request.method)) {
      co_return std::unexpected(failure(HttpError::Kind::Request, "invalid method"));
    }

    http::request<http::string_body> message;
    message.method_string(request.method);
    message.target(url->target);
    message.version(11);
    bool has_host = false, has_agent = false;
    for (const HttpHeader& h : request.headers) {
      if (!is_token(h.name)) {
        co_return std::unexpected(failure(HttpError::Kind::Request, "invalid header name"));
      }
      if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        co_return std::unexpected(
            failure(HttpError::Kind::Request, "header value refused for " + h.name));
      }
      if (ascii_iequals(h.name, "transfer-encoding")) {
        co_return std::unexpected(failure(HttpError::Kind::Request, "transfer-encoding refused"));
      }
      if (ascii_iequals(h.name, "content-length")) {
        // The client frames the body itself; a different length would desynchronise the
        // connection for every later request on it.
        const std::size_t size = request.body ? request.body->size() : 0;
        if (h.value != std::to_string(size)) {
          co_return std::unexpected(
              failure(HttpError::Kind::Request, "content-length does not match the body"));
        }
        continue;
      }
      has_host = has_host || ascii_iequals(h.name, "host");
      has_agent = has_agent || ascii_iequals(h.name, "user-agent");
    }
    if (!has_host) message.set(http::field::host, url->authority());
    if (!has_agent) message.set(http::field::user_agent, config.user_agent);
    for (const HttpHeader& h : request.headers) {
      if (ascii_iequals(h.name, "content-length")) continue;
      message.insert(h.name, h.value);
    }
    const std::string& method = request.method;
    if (request.body) {
      message.body() = std::move(*request.body);
      message.content_length(message.body().size());
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
      message.content_length(0);  // some servers refuse such a request without a length
    }

    const auto started = impl->now();
    const auto timeout = request.timeout.value_or(config.request_timeout);
    const auto deadline = started + timeout;
    const std::string key =
        (url->tls ? "https://" : "http://") + url->host + ":" + std::to_string(url->port);

    for (int attempt = 0;; ++attempt) {
      std::unique_ptr<Connection> connection = attempt == 0 ? impl->take(key) : nullptr;
      const bool reused = connection != nullptr;
      if (!connection) {
        connection = std::make_unique<Connection>(asio::make_strand(impl->executor), url->tls,
                                                  *impl->tls, config.clock);
        connection->key = key;
        auto connected =
            co_await on_strand(*connection, impl->connect(*connection, *url, deadline));
        CO_TRY_VOID(connected);
      }
      auto parser = make_parser(message.method() == http::verb::head);
      auto exchanged = co_await on_strand(
          *connection, exchange(*connection, message, parser, deadline, "request timed out"));
      if (!exchanged) {
        // A pooled connection the server closed just as we reused it: try once on a new one.
        if (reused && exchanged.error().resend) continue;
        co_return std::unexpected(std::move(exchanged.error().error));
      }

      co_return reply_at_head(impl, request, deadline, std::move(connection), std::move(parser));
    }
  } catch (const std::exception& e) {
    co_return std::unexpected(
        failure(HttpError::Kind::Io, std::string("HTTP client: ") + e.what()));
  }
}

}  // namespace

asio::awaitable<Result<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) const {
  return send_request(impl_, std::move(request));
}

Result<HttpClient, AccountError> build_http_client(HttpConfig config,
                                                   asio::any_io_executor executor) {
  auto tls = TRY(tls_client_config(config.tls));
  TRY_VOID(set_application_protocols(*tls, {"http/1.1"}));
  auto impl = std::make_shared<HttpClient::Impl>();
  impl->config = std::move(config);
  impl->tls = std::move(tls);
  impl->executor = std::move(executor);
  return HttpClient(std::move(impl));
}

asio::awaitable<Result<std::string, AccountError>> read_body_capped(HttpResponse response,
                                                                    std::size_t limit) {
  const auto too_large = [] { return AccountError::protocol("response body too large"); };
  const std::optional<std::uint64_t> announced = response.content_length();
  // An announced length above the cap cannot end well; refuse before reading any of it.
  if (announced && *announced > limit) co_return std::unexpected(too_large());
  std::string body;
  body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, announced.value_or(1024))));
  for (;;) {
    auto chunk = co_await response.read_chunk();
    if (!chunk) co_return std::unexpected(from_http(chunk.error()));
    if (chunk->empty()) break;
    if (body.size() + chunk->size() > limit) co_return std::unexpected(too_large());
    body.append(*chunk);
  }
  co_return body;
}

asio::awaitable<Result<HttpReply, AccountError>> fetch(HttpClient client, HttpRequest request,
                                                       std::size_t limit) {
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::unexpected(from_http(response.error()));
  HttpReply reply;
  reply.status = response->status();
  reply.headers = response->headers();
  CO_TRY(reply.body, co_await read_body_capped(std::move(*response), limit));
  co_return reply;
}

}  // namespace velmora::account
