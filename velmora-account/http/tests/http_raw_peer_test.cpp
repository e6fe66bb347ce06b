// The client against a raw loopback peer that writes canned reply bytes, for replies a real
// server library would not produce: lengths announced on replies that carry no body, and bytes
// beyond the end of a reply.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/account/http_client.hpp"

namespace velmora::account {
// Named, not anonymous: its call helpers keep their own names apart from the client tests'
// when test files are compiled together.
namespace http_raw_peer {

namespace asio = boost::asio;

// Accepts connections on 127.0.0.1 and answers each request head with the bytes `answer`
// gives for (connection number, request number on it, request head), written in one send.
class RawPeer {
 public:
  using Answer = std::function<std::string(int conn, int req, const std::string& head)>;

  explicit RawPeer(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "raw peer could not listen";
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~RawPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    ::close(listener_);
  }

  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  int connections() const { return accepted_; }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      const int conn = accepted_++;
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      workers_.emplace_back([this, fd, conn] { serve(fd, conn); });
    }
  }

  void serve(int fd, int conn) {
    std::string pending;
    for (int req = 0;; ++req) {
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        char buf[1024];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        pending.append(buf, static_cast<std::size_t>(n));
      }
      const std::string head = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      const std::string reply = answer_(conn, req, head);
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(reply.size())) {
        return;
      }
    }
  }

  Answer answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

struct Outcome {
  std::optional<HttpError> error;
  unsigned status = 0;
  std::optional<std::uint64_t> length;
  Result<std::string, AccountError> body = std::string();
};

Outcome call(asio::io_context& io, const HttpClient& client, HttpRequest request, std::size_t cap) {
  Outcome out;
  auto op = [&]() -> asio::awaitable<void> {
    auto response = co_await client.send(std::move(request));
    if (!response) {
      out.error = response.error();
      co_return;
    }
    out.status = response->status();
    out.length = response->content_length();
    out.body = co_await read_body_capped(std::move(*response), cap);
  };
  std::exception_ptr failure;
  asio::co_spawn(io, op(), [&](std::exception_ptr e) { failure = e; });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return out;
}

HttpRequest request_of(std::string method, std::string url) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

std::string body_text(const Outcome& out) {
  if (out.error) return "send failed: " + out.error->text;
  if (!out.body) return "read failed: " + out.body.error().text();
  return *out.body;
}

// A reply that by its method or status has no body may still announce the length a body would
// have had (HEAD, 304). That length is not a body: it neither trips the cap nor is reported.
TEST(HttpClientBodylessReplies, AnnouncedLengthIsNotABody) {
  struct Case {
    const char* name;
    const char* method;
    std::string reply;
  };
  const Case cases[] = {
      {"HEAD announcing more than the cap", "HEAD",
       "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"},
      {"304 announcing more than the cap", "GET",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 5000\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer([&](int, int, const std::string&) { return c.reply; });
    asio::io_context io;
    auto client = build_http_client({}, io.get_executor());
    ASSERT_TRUE(client.has_value());
    const auto out = call(io, *client, request_of(c.method, peer.url("/x")), 100);
    EXPECT_EQ(body_text(out), "");
    EXPECT_EQ(out.length, std::optional<std::uint64_t>(0));
  }
}

// Bytes a server sends beyond the end of a reply belong to no request. A connection holding
// them is not reused: the next call must get the reply to its own request.
TEST(HttpClientPool, ConnectionWithBytesBeyondTheReplyIsNotReused) {
  struct Case {
    const char* name;
    const char* method;
    std::string first_reply;
    std::string first_body;
  };
  const std::string stale = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale";
  const Case cases[] = {
      {"a second reply after the body", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" + stale, "ok"},
      {"a body after a HEAD reply", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 45\r\n\r\n" + stale,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer([&](int conn, int req, const std::string&) {
      if (conn == 0 && req == 0) return c.first_reply;
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh");
    });
    asio::io_context io;
    auto client = build_http_client({}, io.get_executor());
    ASSERT_TRUE(client.has_value());
    const auto first = call(io, *client, request_of(c.method, peer.url("/first")), 1000);
    EXPECT_EQ(body_text(first), c.first_body);
    EXPECT_EQ(client->idle_connections(), 0u);
    const auto second = call(io, *client, request_of("GET", peer.url("/second")), 1000);
    EXPECT_EQ(body_text(second), "fresh");
    EXPECT_EQ(peer.connections(), 2);
    // The clean connection is pooled as usual.
    EXPECT_EQ(client->idle_connections(), 1u);
  }
}

// A header value holding a control byte makes that one field absent; the reply, its other
// fields and its body stay readable.
TEST(HttpClientHeaders, AFieldWithAControlByteIsAbsent) {
  struct Case {
    const char* name;
    std::string fields;
  };
  const Case cases[] = {
      {"SOH", "Content-Type: image/\x01png\r\n"},
      {"DEL", "Content-Type: image/png\x7f\r\n"},
      {"NUL", std::string("Content-Type: image/png\0\r\n", 26)},
      {"bare CR", "Content-Type: image/\rpng\r\n"},
      {"in a folded line", "Content-Type: image/png\r\n \x02more\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = "HTTP/1.1 200 OK\r\nX-Before: 1\r\n" + c.fields +
                              "X-After: a\tb\r\nContent-Length: 2\r\n\r\nok";
    RawPeer peer([&](int, int, const std::string&) { return reply; });
    asio::io_context io;
    auto client = build_http_client({}, io.get_executor());
    ASSERT_TRUE(client.has_value());
    std::optional<HttpError> error;
    std::optional<std::string> type, before, after;
    Result<std::string, AccountError> body = std::string();
    auto op = [&]() -> asio::awaitable<void> {
      auto response = co_await client->send(request_of("GET", peer.url("/p")));
      if (!response) {
        error = response.error();
        co_return;
      }
      if (auto v = response->header("content-type")) type = std::string(*v);
      if (auto v = response->header("x-before")) before = std::string(*v);
      if (auto v = response->header("x-after")) after = std::string(*v);
      body = co_await read_body_capped(std::move(*response), 100);
    };
    asio::co_spawn(io, op(), asio::detached);
    io.run();
    ASSERT_FALSE(error) << error->text;
    EXPECT_EQ(type, std::nullopt);
    EXPECT_EQ(before, "1");
    EXPECT_EQ(after, "a\tb");
    EXPECT_EQ(body, "ok");
  }
}

}  // namespace http_raw_peer
}  // namespace velmora::account
