/*
 * Exercises the HTTP client end to end against a local test server that speaks plain HTTP and TLS.
 * A test builds a client on the fixture's io_context, sends a request through call() and run(),
 * and inspects the resulting Outcome, often through the JSON the server's /echo returns.
 * Connection reuse is checked from both sides: the client's idle count and the server's own count
 * of connections. That server count is shared by the tests of a suite, so they compare it with a
 * figure taken beforehand instead of a fixed number.
 */
#include "velmora/account/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "test_server.hpp"
#include "tressavo/testing/test_ca.hpp"
#include "velmora/account/encoding.hpp"

namespace velmora::account {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tressavo::common::Secret;

// What one call produced: the send failure, or the head and the outcome of reading the body.
struct Outcome {
  // Set only when the send itself failed; the other fields then keep their defaults. A failure
  // while reading the body is reported in `body` instead.
  std::optional<HttpError> error;
  unsigned status = 0;
  std::vector<HttpHeader> headers;
  std::optional<std::uint64_t> length;
  // Starts as a successful empty string, so after a failed send `body` still has a value. Check
  // `error` first.
  Result<std::string, AccountError> body = std::string();

  // Needs a body that was read successfully; text that is not JSON makes parse throw.
  nlohmann::json json() const { return nlohmann::json::parse(*body); }
};

// Client and request are taken by value so that the coroutine owns them across its suspensions,
// and a test can go on changing and resending its own request. The head is copied out first
// because read_body_capped takes the response over.
asio::awaitable<Outcome> call(HttpClient client, HttpRequest request, std::size_t cap) {
  Outcome out;
  auto response = co_await client.send(std::move(request));
  if (!response) {
    out.error = response.error();
    co_return out;
  }
  out.status = response->status();
  out.headers = response->headers();
  out.length = response->content_length();
  out.body = co_await read_body_capped(std::move(*response), cap);
  co_return out;
}

// Starts from the default configuration, so a test states only the settings it depends on.
HttpConfig configured(const std::function<void(HttpConfig&)>& set) {
  HttpConfig config;
  set(config);
  return config;
}

// Drives one coroutine to its end on the calling thread and returns its value. T must be default
// constructible, because `result` exists before the coroutine has finished. An exception is
// carried out of the handler and rethrown here, so it reaches the test that caused it.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
  T result;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T value) {
    failure = e;
    result = std::move(value);
  });
  // An io_context that has run out of work stays stopped, and a second run() would return at once
  // without this. The handler's references to locals stay valid because run() blocks until no work
  // is left.
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return result;
}

// The echo lists headers flat, as name, value, name, value, which keeps duplicates and their
// order. `name` must be given in lower case, and `nth` counts matches from 0.
std::string header_of(const nlohmann::json& echo, std::string_view name, int nth = 0) {
  const auto& raw = echo.at("headers");
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    std::string n = raw[i];
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // `nth` goes down only on a matching name, because && skips the right side otherwise. With nth
    // = 1 the first match lowers it to 0 and the second one is returned.
    if (n == name && nth-- == 0) return raw[i + 1];
  }
  return "<absent>";
}

// One server serves a whole suite, while each test gets its own io_context and builds its own
// clients. Pools are therefore empty when a test starts, but the server's connection count carries
// on from earlier tests.
class HttpClientTest : public ::testing::Test {
 protected:
  // Runs once for each suite that uses the fixture, so the parameterized suite derived from it
  // gets its own server.
  static void SetUpTestSuite() {
    ca_dir_ = new std::string(tressavo::testing::test_ca_dir().value().string());
    server_ = new test::TestServer(*ca_dir_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete ca_dir_;
  }

  HttpClient make_client(HttpConfig config = {}) {
    // Set after the caller's configuration is passed in, so clients built here trust the test CA
    // whatever else a test changes.
    config.tls.extra_ca_file = *ca_dir_ + "/ca.pem";
    auto client = build_http_client(std::move(config), io_.get_executor());
    EXPECT_TRUE(client.has_value());
    return *client;
  }
  // The default cap is 1 MiB, above the body sizes that tests request without naming a cap.
  Outcome request(const HttpClient& client, HttpRequest r, std::size_t cap = 1 << 20) {
    return run(io_, call(client, std::move(r), cap));
  }
  Outcome get(const HttpClient& client, std::string url, std::size_t cap = 1 << 20) {
    HttpRequest r;
    r.url = std::move(url);
    return request(client, std::move(r), cap);
  }
  // Asks the server how many connections it has seen on one scheme. The question travels over
  // plain HTTP from a fresh client that has nothing pooled, so each call adds one to the next
  // "http" figure and nothing to the "https" one. The expected sums below carry an extra 1 for
  // this.
  int connections(const std::string& which) {
    auto plain = make_client();
    auto reply = get(plain, server().http("/conns?of=" + which));
    return reply.json().at("connections");
  }
  static const test::TestServer& server() { return *server_; }
  // The URL of `target` on the plain or the TLS server.
  static std::string url(bool tls, const std::string& target) {
    return tls ? server_->https(target) : server_->http(target);
  }

  // Belongs to the fixture and so outlives the clients that a test body creates on its executor.
  asio::io_context io_;
  static std::string* ca_dir_;
  static test::TestServer* server_;
};
std::string* HttpClientTest::ca_dir_ = nullptr;
test::TestServer* HttpClientTest::server_ = nullptr;

// The parameter selects the scheme: false for plain HTTP, true for TLS.
class OverBoth : public HttpClientTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Scheme, OverBoth, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST_P(OverBoth, ServerReceivesMethodTargetHeadersAndBody) {
  auto client = make_client();
  // The explicit length keeps the zero byte and what follows it: seven characters of JSON, then
  // 0x00 and 0xFF, make 9. Without it the string would end after the seventh character.
  const std::string body("{\"a\":1}\0\xFF", 9);
  HttpRequest r;
  r.method = "PATCH";
  r.url = url(GetParam(), "/echo?ids=a,b&q=x%20y");
  r.header("X-Tressavo-Guest-Support", "1").header("Content-Type", "application/json");
  r.header("X-Twice", "first").header("X-Twice", "second");
  r.bearer(Secret("tok-123"));
  r.body = body;
  auto out = request(client, r);
  ASSERT_FALSE(out.error) << out.error->text;
  ASSERT_EQ(out.status, 200u);
  auto echo = out.json();
  EXPECT_EQ(echo["method"], "PATCH");
  EXPECT_EQ(echo["target"], "/echo?ids=a,b&q=x%20y");
  // The body is not valid UTF-8 and could not stand in a JSON string as it is, so the echo carries
  // it in base64.
  EXPECT_EQ(echo["body"], base64_encode(body, base64_standard, true));
  EXPECT_EQ(header_of(echo, "x-tressavo-guest-support"), "1");
  EXPECT_EQ(header_of(echo, "content-type"), "application/json");
  EXPECT_EQ(header_of(echo, "x-twice", 0), "first");
  // Repeated headers must arrive as separate fields in the order they were added, neither merged
  // nor replaced.
  EXPECT_EQ(header_of(echo, "x-twice", 1), "second");
  EXPECT_EQ(header_of(echo, "authorization"), "Bearer tok-123");
  EXPECT_EQ(header_of(echo, "content-length"), "9");
  EXPECT_EQ(header_of(echo, "user-agent"), "velmora-account/0.1.0");
  const std::string port = std::to_string(GetParam() ? server().https_port : server().http_port);
  // The two schemes are dialled by different names, so the expected Host differs in its name as
  // well as in its port.
  EXPECT_EQ(header_of(echo, "host"), (GetParam() ? "localhost:" : "127.0.0.1:") + port);
  // Nothing the caller did not ask for.
  EXPECT_EQ(header_of(echo, "accept"), "<absent>");
  EXPECT_EQ(header_of(echo, "accept-encoding"), "<absent>");
  EXPECT_EQ(header_of(echo, "transfer-encoding"), "<absent>");
  if (GetParam()) {
    EXPECT_EQ(echo["alpn"], "http/1.1");
  }
}

TEST_P(OverBoth, BodylessRequestsAndExtensionMethods) {
  auto client = make_client();
  struct Case {
    const char* method;
    const char* content_length;
  };
  // An empty POST or PUT announces a length of 0, so the server knows that no body follows. GET,
  // DELETE and the extension method PURGE send no length at all.
  for (const Case& c : {Case{"GET", "<absent>"}, Case{"DELETE", "<absent>"}, Case{"POST", "0"},
                        Case{"PUT", "0"}, Case{"PURGE", "<absent>"}}) {
    HttpRequest r;
    r.method = c.method;
    r.url = url(GetParam(), "/echo");
    auto out = request(client, r);
    ASSERT_FALSE(out.error) << c.method << ": " << out.error->text;
    auto echo = out.json();
    EXPECT_EQ(echo["method"], c.method);
    EXPECT_EQ(header_of(echo, "content-length"), c.content_length) << c.method;
    EXPECT_EQ(echo["body"], "");
  }
}

TEST_P(OverBoth, CallerHeadersReplaceHostAndUserAgent) {
  auto client = make_client(configured([&](HttpConfig& c) { c.user_agent = "custom-default/2"; }));
  HttpRequest r;
  r.url = url(GetParam(), "/echo");
  auto echo = request(client, r).json();
  EXPECT_EQ(header_of(echo, "user-agent"), "custom-default/2");
  r.header("User-Agent", "per-call/3");
  echo = request(client, r).json();
  EXPECT_EQ(header_of(echo, "user-agent"), "per-call/3");
  // Looks for a second User-Agent: the caller's value has to take the place of the configured one,
  // not join it.
  EXPECT_EQ(header_of(echo, "user-agent", 1), "<absent>");
}

// Bodies around the cap, announced with a length or chunked, larger than one read.
TEST_P(OverBoth, BodyCapAcceptsExactlyTheCap) {
  auto client = make_client();
  // Above two reads of 16 KiB (32,768 bytes), so the cap must hold for the sum of several pieces
  // and not just for one.
  constexpr std::size_t cap = 40'000;
  struct Case {
    std::size_t size;
    bool accepted;
  };
  // The sizes sit on both sides of the limit: 40,000 bytes pass and 40,001 fail. The chunked round
  // announces no total, so there the excess can only show while the body is being read.
  const Case cases[] = {{0, true},   {1, true},        {cap - 1, true},
                        {cap, true}, {cap + 1, false}, {3 * cap, false}};
  for (bool chunked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.size) + (chunked ? " chunked" : " with length"));
      auto out =
          get(client,
              url(GetParam(), "/bytes?n=" + std::to_string(c.size) + (chunked ? "&chunked=1" : "")),
              cap);
      ASSERT_FALSE(out.error) << out.error->text;
      if (c.accepted) {
        ASSERT_TRUE(out.body.has_value()) << out.body.error().text();
        EXPECT_EQ(out.body->size(), c.size);
        EXPECT_EQ(*out.body, std::string(c.size, 'x'));
      } else {
        ASSERT_FALSE(out.body.has_value());
        EXPECT_EQ(out.body.error(), AccountError::protocol("response body too large"));
      }
      // The length comes from the head, so it is known even when the body is then refused as too
      // large.
      if (!chunked) {
        EXPECT_EQ(out.length, c.size);
      }
    }
  }
}

TEST_P(OverBoth, StatusRepliesWithAndWithoutBodies) {
  auto client = make_client();
  // A cap of 0 still accepts a reply without a body, since nothing exceeds it.
  auto no_content = get(client, url(GetParam(), "/status?code=204"), 0);
  ASSERT_FALSE(no_content.error);
  EXPECT_EQ(no_content.status, 204u);
  EXPECT_EQ(no_content.body, std::string());
  EXPECT_EQ(no_content.length, 0u);

  auto html = get(client, url(GetParam(), "/html"));
  ASSERT_FALSE(html.error);
  EXPECT_EQ(html.status, 502u);
  ASSERT_TRUE(html.body.has_value());
  EXPECT_NE(html.body->find("<h1>502 Bad Gateway</h1>"), std::string::npos);

  auto missing = get(client, url(GetParam(), "/nothing-here"));
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, std::string("not found"));
  // A 204 ends at its head: the connection is back in the pool with the others.
  EXPECT_EQ(client.idle_connections(), 1u);
}

TEST_P(OverBoth, SequentialCallsShareOneConnection) {
  const std::string which = GetParam() ? "https" : "http";
  // Taken before the client exists, so the difference at the end covers only this test's
  // connections.
  const int before = connections(which);
  auto client = make_client();
  // Collects the server's connection numbers; a set of size 1 means that all the echoes came over
  // the same connection. The 204 and the chunked reply in between end in different ways, and each
  // must leave the connection usable.
  std::set<int> ids;
  for (int i = 0; i < 5; ++i) {
    auto out = get(client, url(GetParam(), "/echo"));
    ASSERT_FALSE(out.error) << out.error->text;
    ids.insert(out.json()["conn"].get<int>());
    get(client, url(GetParam(), "/status?code=204"));
    get(client, url(GetParam(), "/bytes?n=30000&chunked=1"));
  }
  EXPECT_EQ(ids.size(), 1u);
  // Counting goes over plain HTTP on a connection of its own.
  EXPECT_EQ(connections(which), before + 1 + (GetParam() ? 0 : 1));
  EXPECT_EQ(client.idle_connections(), 1u);
}

TEST_F(HttpClientTest, IdleConnectionsPerHostAreCappedAndAged) {
  // The clock below reads this variable by reference, so the test ages connections by adding to it
  // instead of sleeping. It is declared before the client because the client keeps calling that
  // clock.
  auto now = std::chrono::steady_clock::now();
  auto client = make_client(configured([&](HttpConfig& c) {
    c.pool_max_idle_per_host = 2;
    c.clock = [&now] { return now; };
  }));
  // Three calls at once need three connections; only two stay idle.
  int done = 0;
  // The coroutine reaches its captures through this closure, so the closure needs a name that
  // outlives io_.run(); a temporary would be gone after the first suspension.
  auto one = [&]() -> asio::awaitable<void> {
    HttpRequest r;
    r.url = server().http("/drip?chunks=2&ms=30");
    auto response = co_await client.send(r);
    EXPECT_TRUE(response.has_value());
    if (response) {
      auto body = co_await read_body_capped(std::move(*response), 100);
      EXPECT_TRUE(body.has_value());
    }
    ++done;
  };
  const int before = connections("http");
  // All three are queued before the context runs, and each reply takes a while to arrive, so no
  // call finds an idle connection left by another.
  for (int i = 0; i < 3; ++i) asio::co_spawn(io_, one(), asio::detached);
  io_.restart();
  io_.run();
  EXPECT_EQ(done, 3);
  EXPECT_EQ(connections("http"), before + 3 + 1);  // the counting call opens its own
  EXPECT_EQ(client.idle_connections(), 2u);

  // Both idle ones serve the next calls; after 90 s idle they are dropped.
  get(client, server().http("/echo"));
  // Only the counting call added one; the echo before it reused a pooled connection.
  EXPECT_EQ(connections("http"), before + 3 + 2);
  now += 89s;
  get(client, server().http("/echo"));
  // 89 s is still within the limit, so again only the counting call is new.
  EXPECT_EQ(connections("http"), before + 3 + 3);
  now += 91s;
  EXPECT_EQ(client.idle_connections(), 2u);  // nothing prunes without a call
  get(client, server().http("/echo"));
  // Up by two since the last count: one for the counting call and one for the echo, which found
  // both pooled connections too old and had to dial.
  EXPECT_EQ(connections("http"), before + 3 + 4 + 1);
  // The two expired connections were removed during that call, which leaves just the new one.
  EXPECT_EQ(client.idle_connections(), 1u);
}

TEST_F(HttpClientTest, ConnectionsThatCannotBeReusedAreNotPooled) {
  auto client = make_client();
  // The server says it closes.
  auto closing = get(client, server().http("/close"));
  EXPECT_EQ(closing.body, std::string("ok"));
  EXPECT_EQ(client.idle_connections(), 0u);

  // A reply dropped before its body ended.
  auto dropped = [&]() -> asio::awaitable<int> {
    HttpRequest r;
    r.url = server().http("/bytes?n=100000");
    // The response is destroyed at the end of the coroutine with its body unread. The rest of
    // those 100,000 bytes may still arrive on that connection, where a later call would take them
    // for the start of its own reply.
    auto response = co_await client.send(r);
    EXPECT_TRUE(response.has_value());
    // The value has no meaning; run() needs a result type that it can store, which void is not.
    co_return 0;
  };
  run(io_, dropped());
  EXPECT_EQ(client.idle_connections(), 0u);

  // A pooled connection the server closed after answering: the next call still succeeds.
  const int before = connections("http");
  get(client, server().http("/end-after"));
  auto after = get(client, server().http("/echo"));
  ASSERT_FALSE(after.error) << after.error->text;
  EXPECT_EQ(after.status, 200u);
  // Two for this client, since the echo needed a fresh connection after the first was closed, and
  // one for the counting call.
  EXPECT_EQ(connections("http"), before + 2 + 1);
}

// The server takes the next request on a kept-alive connection and closes without a reply.
TEST_F(HttpClientTest, OnlyIdempotentCallsAreResentAfterAReusedConnectionDrops) {
  auto client = make_client();
  struct Case {
    const char* method;
    bool resent;
  };
  for (const Case& c : {Case{"GET", true}, Case{"PUT", true}, Case{"DELETE", true},
                        Case{"POST", false}, Case{"PATCH", false}}) {
    SCOPED_TRACE(c.method);
    get(client, server().http("/arm-drop"));
    // Without an idle connection the next request would dial a new one, and the case would not
    // cover reuse at all.
    ASSERT_EQ(client.idle_connections(), 1u);
    HttpRequest r;
    r.method = c.method;
    r.url = server().http("/echo");
    auto out = request(client, r);
    // When the connection closes without a reply, the client cannot know whether the server acted
    // on the request. Repeating a GET, PUT or DELETE has the same effect as sending it once, but a
    // second POST or PATCH might apply a change twice, so the caller gets the error instead.
    if (c.resent) {
      ASSERT_FALSE(out.error) << out.error->text;
      EXPECT_EQ(out.json()["method"], c.method);
    } else {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(out.error->kind, HttpError::Kind::Io);
      // rfind with position 0 tests for a prefix; the rest of the text describes the particular
      // failure and may differ.
      EXPECT_EQ(out.error->text.rfind("reading the reply failed: ", 0), 0u) << out.error->text;
    }
  }
}

TEST_F(HttpClientTest, RefusedRequestsSendNothing) {
  auto client = make_client();
  const int before = connections("http");
  struct Case {
    std::string method, url, name, value, why;
  };
  const std::string ok = server().http("/echo");
  // Each row spoils one part of an otherwise good request. The value with a zero byte needs its
  // length of 3, or it would shrink to a valid "a". A Content-Length of 5 is refused because the
  // request has no body.
  const Case cases[] = {
      {"GET", ok, "X-A", "a\rb", "header value refused for X-A"},
      {"GET", ok, "X-A", "a\nInjected: 1", "header value refused for X-A"},
      {"GET", ok, "X-A", std::string("a\0b", 3), "header value refused for X-A"},
      {"GET", ok, "X A", "v", "invalid header name"},
      {"GET", ok, "", "v", "invalid header name"},
      {"GET", ok, "Transfer-Encoding", "chunked", "transfer-encoding refused"},
      {"GET", ok, "Content-Length", "5", "content-length does not match the body"},
      {"GE T", ok, "X-A", "v", "invalid method"},
      {"", ok, "X-A", "v", "invalid method"},
      {"GET", "ftp://127.0.0.1/x", "X-A", "v", "unsupported URL scheme"},
      {"GET", server().http("/a b"), "X-A", "v", "invalid URL: control character or space"},
      {"GET", server().http("/a\r\nX: y"), "X-A", "v", "invalid URL: control character or space"},
  };
  for (const Case& c : cases) {
    HttpRequest r;
    r.method = c.method;
    r.url = c.url;
    r.header(c.name, c.value);
    auto out = request(client, r);
    ASSERT_TRUE(out.error) << c.why;
    EXPECT_EQ(out.error->kind, HttpError::Kind::Request);
    // The whole text is compared, which also shows that a refused header value is not repeated in
    // it.
    EXPECT_EQ(out.error->text, c.why);
  }
  // The extra one is the second counting call itself, so none of the refused requests got as far
  // as opening a connection.
  EXPECT_EQ(connections("http"), before + 1);
}

TEST_F(HttpClientTest, MatchingContentLengthFromTheCallerIsSentOnce) {
  auto client = make_client();
  HttpRequest r;
  r.method = "PUT";
  r.url = server().http("/echo");
  // The caller's length agrees with the three bytes of "abc", so it is accepted, and the client
  // must not add a second one of its own.
  r.header("Content-Length", "3").header("Content-Type", "application/octet-stream");
  r.body = "abc";
  auto echo = request(client, r).json();
  EXPECT_EQ(header_of(echo, "content-length"), "3");
  EXPECT_EQ(header_of(echo, "content-length", 1), "<absent>");
}

TEST_F(HttpClientTest, TimeoutsOfTheWholeCall) {
  auto client = make_client(configured([&](HttpConfig& c) { c.request_timeout = 150ms; }));
  auto stalled = get(client, server().http("/stall"));
  ASSERT_TRUE(stalled.error);
  EXPECT_EQ(stalled.error->kind, HttpError::Kind::Timeout);
  EXPECT_EQ(stalled.error->text, "request timed out");

  // The body counts into the same time: a body that stops arriving fails the read.
  auto half = get(client, server().http("/head-stall?n=10"));
  // The head arrived in time, so the send succeeded and the timeout shows up in the body's result.
  ASSERT_FALSE(half.error);
  ASSERT_FALSE(half.body.has_value());
  EXPECT_EQ(half.body.error(), AccountError::network("request timed out"));

  // A per-call override wins over the configured time.
  auto patient = make_client(configured([&](HttpConfig& c) { c.request_timeout = 10s; }));
  HttpRequest r;
  r.url = server().http("/stall");
  // Far below the 10 s this client is configured with, so a prompt timeout can only come from the
  // request's own limit.
  r.timeout = 100ms;
  auto overridden = request(patient, r);
  ASSERT_TRUE(overridden.error);
  EXPECT_EQ(overridden.error->text, "request timed out");
}

TEST_F(HttpClientTest, TheCallTimeRunsOnTheInjectedClock) {
  // The injected clock moves past the call's time between two pieces of the body: the next read
  // fails at once, though far less real time has gone by.
  std::atomic<std::int64_t> skew_ms{0};
  auto client = make_client(configured([&](HttpConfig& c) {
    c.request_timeout = 30s;
    // Adds an offset to the real clock instead of replacing it, so time still passes normally
    // until the test makes it jump.
    c.clock = [&skew_ms] {
      return std::chrono::steady_clock::now() + std::chrono::milliseconds(skew_ms.load());
    };
  }));
  auto read = [&]() -> asio::awaitable<std::vector<std::string>> {
    HttpRequest r;
    r.url = server().http("/drip?chunks=4&ms=50");
    auto response = co_await client.send(r);
    std::vector<std::string> outcomes;
    if (!response) {
      outcomes.push_back("send: " + response.error().text);
      co_return outcomes;
    }
    for (;;) {
      auto chunk = co_await response->read_chunk();
      if (!chunk) {
        outcomes.push_back(chunk.error().text);
        break;
      }
      // An empty piece is the regular end of the body; errors leave the loop above.
      if (chunk->empty()) break;
      outcomes.push_back("piece");
      // Puts the clock 31 s ahead, just past the 30 s allowed, once the first piece has been
      // received.
      skew_ms = 31'000;
    }
    co_return outcomes;
  };
  EXPECT_EQ(run(io_, read()), (std::vector<std::string>{"piece", "request timed out"}));
}

TEST_F(HttpClientTest, ConnectTimeoutCoversTheTlsHandshake) {
  // The silent port accepts TCP and never answers the ClientHello.
  auto client = make_client(configured([&](HttpConfig& c) {
    // The two limits are far apart, and the error text tells which one ended the call: "connect
    // timed out" here, not "request timed out".
    c.connect_timeout = 150ms;
    c.request_timeout = 10s;
  }));
  auto out = get(client, "https://127.0.0.1:" + std::to_string(server().silent_port) + "/");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->kind, HttpError::Kind::Timeout);
  EXPECT_EQ(out.error->text, "connect timed out");
}

TEST_F(HttpClientTest, StreamedBodiesAreBoundedByTheIdleTimeNotTheTotal) {
  auto client = make_client(configured([&](HttpConfig& c) {
    c.request_timeout = 150ms;
    c.stream_idle_timeout = 2s;
  }));
  // Eight pieces 50 ms apart: 400 ms in all, longer than the 150 ms call time.
  const std::string drip = server().http("/drip?chunks=8&ms=50");
  HttpRequest r;
  r.url = drip;
  // Streaming changes which limit applies to the body: each gap between pieces is measured against
  // the 2 s idle time, and the 150 ms for the whole call no longer ends it.
  r.stream = true;
  auto streamed = request(client, r);
  ASSERT_FALSE(streamed.error) << streamed.error->text;
  ASSERT_TRUE(streamed.body.has_value()) << streamed.body.error().text();
  // Eight pieces of 10 bytes each.
  EXPECT_EQ(streamed.body->size(), 80u);

  // The same URL without streaming is the counter-check: its body falls under the 150 ms total and
  // fails.
  auto buffered = get(client, drip);
  ASSERT_FALSE(buffered.body.has_value());
  EXPECT_EQ(buffered.body.error(), AccountError::network("request timed out"));

  // A stream that stops moving ends after the idle time.
  auto idle = make_client(configured([&](HttpConfig& c) {
    c.request_timeout = 10s;
    c.stream_idle_timeout = 150ms;
  }));
  // `r` still has `stream` set from above, so the idle limit of 150 ms ends this call well before
  // the 10 s.
  r.url = server().http("/head-stall?n=10");
  auto stopped = request(idle, r);
  ASSERT_FALSE(stopped.error);
  ASSERT_FALSE(stopped.body.has_value());
  EXPECT_EQ(stopped.body.error(), AccountError::network("no reply data for 150 ms"));
}

TEST_F(HttpClientTest, ReadingAStreamChunkByChunk) {
  auto client = make_client();
  auto read_all = [&]() -> asio::awaitable<std::vector<std::size_t>> {
    HttpRequest r;
    r.url = server().http("/bytes?n=50000");
    r.stream = true;
    auto response = co_await client.send(r);
    std::vector<std::size_t> sizes;
    // EXPECT and an explicit co_return are used here because the ASSERT macros contain a plain
    // return, which a coroutine does not allow.
    EXPECT_TRUE(response.has_value());
    if (!response) co_return sizes;
    EXPECT_EQ(response->content_length(), 50000u);
    // Asked for in capitals to show that header lookup ignores case.
    EXPECT_EQ(response->header("CONTENT-TYPE"), "application/octet-stream");
    for (;;) {
      auto chunk = co_await response->read_chunk();
      EXPECT_TRUE(chunk.has_value());
      if (!chunk || chunk->empty()) break;
      sizes.push_back(chunk->size());
    }
    EXPECT_TRUE(response->body_complete());
    co_return sizes;
  };
  auto sizes = run(io_, read_all());
  std::size_t total = 0;
  for (std::size_t s : sizes) {
    // No piece may exceed 16 KiB, so 50,000 bytes need at least four of them.
    EXPECT_LE(s, 16u * 1024);
    total += s;
  }
  EXPECT_EQ(total, 50000u);
  // Reading up to the empty piece is enough to give the connection back to the pool, even for a
  // streamed reply.
  EXPECT_EQ(client.idle_connections(), 1u);
}

TEST_F(HttpClientTest, ABodyCutShortIsANetworkError) {
  auto client = make_client();
  auto out = get(client, server().http("/partial?announce=100&send=50"));
  ASSERT_FALSE(out.error);
  ASSERT_FALSE(out.body.has_value());
  // Only the kind of error is checked, and the text is printed if it does not match. The missing
  // 50 bytes also make the connection unfit for reuse, as the next line checks.
  EXPECT_TRUE(out.body.error().is<AccountError::Network>()) << out.body.error().text();
  EXPECT_EQ(client.idle_connections(), 0u);
}

TEST_F(HttpClientTest, InterimRepliesAreSkipped) {
  auto client = make_client();
  auto out = get(client, server().http("/early"));
  ASSERT_FALSE(out.error) << out.error->text;
  // The caller sees the final status; an interim 1xx reply must not be taken for the answer.
  EXPECT_EQ(out.status, 200u);
  EXPECT_EQ(out.body, std::string("final"));
  // The connection is clean for the next call.
  auto next = get(client, server().http("/bytes?n=3"));
  EXPECT_EQ(next.body, std::string("xxx"));
  EXPECT_EQ(client.idle_connections(), 1u);
}

TEST_F(HttpClientTest, HeadRepliesHaveNoBody) {
  auto client = make_client();
  HttpRequest r;
  // A reply to HEAD may announce the length a GET would have had, yet no body follows it. The
  // client has to go by the method, or it would wait for bytes that never come.
  r.method = "HEAD";
  r.url = server().http("/bytes?n=500");
  auto out = request(client, r);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.status, 200u);
  EXPECT_EQ(out.body, std::string());
  EXPECT_EQ(client.idle_connections(), 1u);
}

TEST_F(HttpClientTest, TlsChecksTheNameOrAddressDialled) {
  auto client = make_client();
  // The certificate names localhost, 127.0.0.1 and ::1.
  auto by_ip = get(client, server().https("/echo", "127.0.0.1"));
  ASSERT_FALSE(by_ip.error) << by_ip.error->text;
  EXPECT_EQ(by_ip.status, 200u);

  // This server's certificate is for wrong.test only.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    auto wrong = get(client, "https://" + std::string(host) + ":" +
                                 std::to_string(server().wrong_port) + "/echo");
    ASSERT_TRUE(wrong.error) << host;
    EXPECT_EQ(wrong.error->kind, HttpError::Kind::Tls);
    // Searched for inside the text, because OpenSSL puts other details around this phrase.
    EXPECT_NE(wrong.error->text.find("certificate verify failed"), std::string::npos)
        << wrong.error->text;
  }

  // Without the test CA the system store alone does not trust the server.
  HttpConfig plain_trust;
  // Built directly, since make_client would add the test CA and the server would then be trusted.
  auto system_only = build_http_client(plain_trust, io_.get_executor());
  ASSERT_TRUE(system_only.has_value());
  auto untrusted = get(*system_only, server().https("/echo"));
  ASSERT_TRUE(untrusted.error);
  EXPECT_EQ(untrusted.error->kind, HttpError::Kind::Tls);
}

TEST_F(HttpClientTest, ConnectFailuresNameTheHostOnly) {
  auto client = make_client();
  // A port nobody listens on: bind one, note it, close it.
  asio::ip::tcp::acceptor probe(io_, {asio::ip::make_address("127.0.0.1"), 0});
  // Port 0 let the system choose, so the number has to be read before the acceptor is closed.
  const auto port = probe.local_endpoint().port();
  probe.close();
  auto out = get(client, "http://127.0.0.1:" + std::to_string(port) + "/secret-path?key=k1");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->kind, HttpError::Kind::Connect);
  // What follows the prefix is the reason for the failure, so only the start is fixed. It gives
  // the host without port, path or query.
  EXPECT_EQ(out.error->text.rfind("could not connect to 127.0.0.1: ", 0), 0u) << out.error->text;
  // Turning the failure into an AccountError keeps its text as it is and adds nothing about the
  // request.
  EXPECT_EQ(from_http(*out.error), AccountError::network(out.error->text));
}

TEST_F(HttpClientTest, ConcurrentCallsFromManyThreads) {
  asio::thread_pool pool(4);
  HttpConfig config;
  config.tls.extra_ca_file = *ca_dir_ + "/ca.pem";
  auto client = build_http_client(config, pool.get_executor());
  ASSERT_TRUE(client.has_value());
  // Atomic because workers on different pool threads count at the same time.
  std::atomic<int> ok{0}, failed{0};
  // The named closure and the locals it refers to must outlive the workers; waiting on the futures
  // below ensures that.
  auto worker = [&](int n) -> asio::awaitable<void> {
    for (int i = 0; i < 5; ++i) {
      HttpRequest r;
      // Alternates between the two servers within a worker and across workers, so both hosts'
      // pools are in use at once.
      r.url = (n + i) % 2 ? server().https("/bytes?n=20000&chunked=1") : server().http("/echo");
      auto response = co_await client->send(r);
      if (!response) {
        ++failed;
        continue;
      }
      auto body = co_await read_body_capped(std::move(*response), 1 << 20);
      (body ? ok : failed)++;
    }
  };
  std::vector<std::future<void>> done;
  for (int n = 0; n < 24; ++n) {
    // A strand for each worker keeps the steps of one coroutine from overlapping, while separate
    // workers still run in parallel on the four threads. With use_future, an exception in a worker
    // reappears at get().
    done.push_back(asio::co_spawn(asio::make_strand(pool), worker(n), asio::use_future));
  }
  for (auto& f : done) f.get();
  pool.join();
  EXPECT_EQ(ok, 24 * 5);
  EXPECT_EQ(failed, 0);
  EXPECT_LE(client->idle_connections(), 4u);  // two per host at most
}

TEST(HttpStatusErrorText, NamesTheStatusOnly) {
  EXPECT_EQ(http_status_error_text(404), "HTTP status client error (404 Not Found)");
  EXPECT_EQ(http_status_error_text(503), "HTTP status server error (503 Service Unavailable)");
  // A code without a standard reason phrase is shown as the bare number.
  EXPECT_EQ(http_status_error_text(432), "HTTP status client error (432)");
  // Only 4xx is the client's error.
  EXPECT_EQ(http_status_error_text(302), "HTTP status redirection (302 Found)");
  EXPECT_EQ(http_status_error_text(399), "HTTP status redirection (399)");
  EXPECT_EQ(http_status_error_text(101), "HTTP status informational (101 Switching Protocols)");
}

// The client writes no log lines at all, so the error texts are where a credential could leak.
TEST_F(HttpClientTest, CredentialsReachNoErrorText) {
  const std::string token = "bearer-secret-7f3a";
  // Path and query both carry made-up secrets, because a webhook URL can be a credential in
  // itself.
  const std::string hook = "/hooks/T000/B000/webhook-secret-91c2?ticket=upload-secret-55";
  std::vector<std::string> texts;
  auto client = make_client(configured([&](HttpConfig& c) {
    c.connect_timeout = 100ms;
    c.request_timeout = 150ms;
  }));
  // The four bases lead to different failures: a slow reply over plain HTTP and over TLS, a
  // certificate for another name, and a handshake that is never answered.
  for (const std::string& base : {server().http(""), server().https(""),
                                  "https://localhost:" + std::to_string(server().wrong_port),
                                  "https://127.0.0.1:" + std::to_string(server().silent_port)}) {
    // substr(6) drops "/hooks", so the first path is "/stall/T000/B000/..." with the same secrets
    // in it.
    for (const std::string& path : {std::string("/stall") + hook.substr(6), hook}) {
      HttpRequest r;
      r.method = "POST";
      r.url = base + path;
      r.bearer(Secret(token)).sensitive_header("X-App-Key", Secret("app-key-secret-3"));
      r.body = "{}";
      // The cap of 10 bytes lets a longer reply add its body error to the texts being checked.
      auto out = request(client, r, 10);
      if (out.error) texts.push_back(out.error->text);
      // A failed send leaves `body` at its successful default, so one call never adds two texts.
      if (!out.body) texts.push_back(out.body.error().text());
    }
  }
  // A refused header must not echo the value either.
  HttpRequest bad;
  bad.url = server().http("/echo");
  // The line break at the end gets the header refused while the token is part of its value.
  bad.header("Authorization", "Bearer " + token + "\r\n");
  auto refused = request(client, bad);
  ASSERT_TRUE(refused.error);
  texts.push_back(refused.error->text);

  // Guards the loop below, which would pass without checking anything if too few calls had failed.
  EXPECT_GE(texts.size(), 5u);
  for (const std::string& text : texts) {
    for (const char* secret : {"bearer-secret", "webhook-secret", "upload-secret", "app-key-secret",
                               "hooks/T000", "stall"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
}

TEST_F(HttpClientTest, FetchReadsTheWholeReply) {
  auto client = make_client();
  HttpRequest r;
  r.url = server().http("/bytes?n=10&status=201");
  // The closure is a temporary that lives until the end of this full expression, after run() has
  // returned, so its captured references hold while the coroutine is suspended. Keeping the
  // awaitable and running it in a later statement would leave them dangling.
  auto reply = run(io_, [&]() -> asio::awaitable<Result<HttpReply, AccountError>> {
    co_return co_await fetch(client, r, 10);
  }());
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->status, 201u);
  // Ten bytes under a cap of 10 are accepted in full; the request for 11 below is the first size
  // to fail.
  EXPECT_EQ(reply->body, "xxxxxxxxxx");
  r.url = server().http("/bytes?n=11");
  auto too_big = run(io_, [&]() -> asio::awaitable<Result<HttpReply, AccountError>> {
    co_return co_await fetch(client, r, 10);
  }());
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().text(), "protocol: response body too large");
}

}  // namespace
}  // namespace velmora::account
