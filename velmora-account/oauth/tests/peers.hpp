/*
 * Lets plain test code drive the coroutine HTTP client: run carries one awaitable to its end on
 * the caller's io_context. IdpPeer and ScriptedPeer each start a node process, learn its address
 * from a JSON line it prints, and say through ok() whether that line came. The request helpers go
 * through exchange, which records a transport failure in gtest and carries on with an empty reply.
 * browse_sign_in builds on it too, keeping cookies and following redirects by hand.
 */
#pragma once
// The peers of the sign-in tests, started on loopback by the tests themselves: the identity
// provider (testserver/idp, npm oidc-provider) and a scripted HTTP peer; plus a browser stand-in
// that follows the provider's login and consent forms over HTTP.
#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tressavo/testing/peer_process.hpp"
#include "velmora/account/http_client.hpp"

namespace velmora::account::test {

namespace asio = boost::asio;

// Returns the reason for a skip, or an empty string when the provider can be started. It only
// looks for files and starts nothing.
inline std::string idp_unavailable() {
  if (!tressavo::testing::find_on_path("node")) return "node is not installed";
  const auto dir = tressavo::testing::testserver_dir() / "idp" / "node_modules" / "oidc-provider";
  if (!std::filesystem::exists(dir / "package.json")) {
    return "npm oidc-provider is missing: run scripts/setup (npm ci in testserver/idp)";
  }
  return "";
}

// co_spawn wants a default-constructible result; an optional is one.
template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> op) {
  co_return co_await std::move(op);
}

// Blocks until op finishes, then returns its value or rethrows its exception. The handler may
// capture locals by reference because io.run() returns only once the work is done.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(io, as_optional(std::move(op)), [&](std::exception_ptr e, std::optional<T> value) {
    failure = e;
    if (!e) result = std::move(value);
  });
  // A context that has run out of work stays stopped, and run() would then return at once. Without
  // the restart, the second call on the same io would find no result.
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

class IdpPeer {
 public:
  IdpPeer()
      : process_({"node", (tressavo::testing::testserver_dir() / "idp" / "idp.js").string()}) {
    const auto hello = process_.read_json_line();
    // If no line comes, issuer stays empty and ok() is false, so the test decides how to report
    // it.
    if (hello) issuer = hello->at("issuer").get<std::string>();
  }
  bool ok() const { return !issuer.empty(); }
  std::string issuer;

 private:
  tressavo::testing::PeerProcess process_;
};

class ScriptedPeer {
 public:
  ScriptedPeer()
      : process_({"node",
                  (tressavo::testing::source_dir() / "velmora-account/oauth/tests/scripted_peer.js")
                      .string()}) {
    const auto hello = process_.read_json_line();
    if (hello) port = hello->at("port").get<int>();
  }
  bool ok() const { return port != 0; }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  int port = 0;

 private:
  tressavo::testing::PeerProcess process_;
};

// One request with its body read; transport failures fail the test.
inline asio::awaitable<HttpReply> exchange(HttpClient http, HttpRequest request) {
  auto reply = co_await fetch(http, std::move(request), 1 << 20);
  // EXPECT, not ASSERT: a fatal assertion expands to a plain return, which a coroutine cannot
  // contain. Callers go on with a default HttpReply.
  EXPECT_TRUE(reply) << (reply ? "" : reply.error().text());
  co_return reply ? std::move(*reply) : HttpReply{};
}

// Parameters are taken by value because the coroutine may run after the caller's temporaries, such
// as a concatenated URL, are gone.
inline asio::awaitable<HttpReply> post_json(HttpClient http, std::string url, nlohmann::json body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.header("Content-Type", "application/json");
  request.body = body.dump();
  co_return co_await exchange(http, std::move(request));
}

inline asio::awaitable<nlohmann::json> get_json(HttpClient http, std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  auto reply = co_await exchange(http, std::move(request));
  // Parses without exceptions: a body that is not JSON, such as that of a failed exchange, gives a
  // discarded value.
  co_return nlohmann::json::parse(reply.body, nullptr, false);
}

// Follows the provider's pages from the authorization URL, logging in as `login` and giving
// consent, up to the redirect to the application; returns that redirect ("" on failure).
inline asio::awaitable<std::string> browse_sign_in(HttpClient http, std::string issuer,
                                                   std::string url, std::string login) {
  // Keyed by name, so a later cookie replaces an earlier one. Path and expiry are not kept; every
  // cookie goes out with each request.
  std::map<std::string, std::string> cookies;
  const auto absolute = [&](const std::string& loc) {
    return loc.starts_with("/") ? issuer + loc : loc;
  };
  // The bound ends a redirect loop, which then gives "".
  for (int step = 0; step < 12; ++step) {
    HttpRequest request;
    request.url = url;
    std::string form;
    auto reply = co_await exchange(http, [&] {
      std::string jar;
      for (const auto& [k, v] : cookies) jar += (jar.empty() ? "" : "; ") + k + "=" + v;
      if (!jar.empty()) request.header("Cookie", jar);
      return request;
    }());
    const auto take_cookies = [&](const HttpReply& r) {
      for (const auto& h : r.headers) {
        if (!boost::iequals(h.name, "set-cookie")) continue;
        // "sid=abc; path=/" is cut to "sid=abc" and stored as sid with value abc. Splitting at the
        // first '=' keeps any later one in the value.
        const std::string pair = h.value.substr(0, h.value.find(';'));
        const auto eq = pair.find('=');
        if (eq != std::string::npos) cookies[pair.substr(0, eq)] = pair.substr(eq + 1);
      }
    };
    const auto location = [](const HttpReply& r) -> std::string {
      for (const auto& h : r.headers)
        if (boost::iequals(h.name, "location")) return h.value;
      return "";
    };
    // Must come before the form is posted, since that request sends the cookies this page has just
    // set.
    take_cookies(reply);
    if (reply.status == 200) {
      const auto at = reply.body.find("action=\"");
      if (at == std::string::npos) co_return "";
      // action=" is 8 characters long. Found at 10, with the closing quote at 22, it gives 4
      // characters starting at 18, such as "/i/1".
      const auto end = reply.body.find('"', at + 8);
      const std::string action = reply.body.substr(at + 8, end - at - 8);
      HttpRequest post;
      post.method = "POST";
      post.url = absolute(action);
      post.header("Content-Type", "application/x-www-form-urlencoded");
      std::string jar;
      for (const auto& [k, v] : cookies) jar += (jar.empty() ? "" : "; ") + k + "=" + v;
      post.header("Cookie", jar);
      // A page without a login field is taken for the consent form. login goes in unescaped, so it
      // has to be a plain word.
      post.body = reply.body.find("name=\"login\"") != std::string::npos
                      ? "prompt=login&login=" + login + "&password=x"
                      : "prompt=consent";
      // Overwrites the page's reply, so the Location check below serves both a direct redirect and
      // a submitted form.
      reply = co_await exchange(http, std::move(post));
      take_cookies(reply);
    }
    const std::string loc = location(reply);
    if (loc.empty()) co_return "";
    // A target that is neither HTTP nor a path belongs to the application, so it is returned and
    // not fetched.
    if (!loc.starts_with("http") && !loc.starts_with("/")) co_return loc;
    url = absolute(loc);
  }
  co_return "";
}

}  // namespace velmora::account::test
