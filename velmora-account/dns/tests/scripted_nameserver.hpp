#pragma once
// Name servers on 127.0.0.1 that answer each query with hand-made datagrams, plus the
// deadline the resolver waits on: it passes when a server has played a script that ends in
// silence, so no test waits for real time.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "../wire/tests/dns_builder.hpp"
#include "velmora/account/dns_resolver.hpp"

namespace velmora::account::test {

namespace asio = boost::asio;
using asio::ip::udp;

struct Played {
  std::vector<std::string> datagrams;
  bool then_silent = false;  // the resolver's deadline passes after these
};
using Script = std::function<Played(const std::string& query)>;

// A reply to `query` with its id and question copied, these answer records and flags.
inline std::string reply_to(const std::string& query, std::vector<std::string> answers,
                            std::uint16_t flags = 0x8180) {
  std::string out = query.substr(0, 2);
  put16(out, flags);
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(answers.size()));
  put16(out, 0);
  put16(out, 0);
  const auto question = read_dns_name(query, 12).value();
  out += query.substr(12, question.next + 4 - 12);
  for (const auto& a : answers) out += a;
  return out;
}

inline std::string with_id(std::string message, std::uint16_t id) {
  message[0] = static_cast<char>(id >> 8);
  message[1] = static_cast<char>(id & 0xFF);
  return message;
}

inline std::uint16_t id_of(const std::string& message) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(message[0]) << 8 |
                                    static_cast<unsigned char>(message[1]));
}

class ScriptedNameservers {
 public:
  explicit ScriptedNameservers(asio::io_context& io) : io_(io), bell_(io) {}

  // A server playing `script` for every query it gets.
  udp::endpoint add(Script script) {
    auto& server = servers_.emplace_back(io_, std::move(script));
    asio::co_spawn(io_, serve(server), asio::detached);
    return server.socket.local_endpoint();
  }

  // An address where nothing listens: the system answers "connection refused".
  udp::endpoint closed_port() {
    udp::socket s(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return s.local_endpoint();
  }

  // Queries the n-th server received.
  const std::vector<std::string>& queries(std::size_t n) const {
    return std::next(servers_.begin(), static_cast<long>(n))->queries;
  }

  DnsWait deadline() {
    return [this](std::chrono::milliseconds asked) -> asio::awaitable<void> {
      waited.push_back(asked);
      while (silences_ == 0) {
        if ((co_await asio::this_coro::cancellation_state).cancelled() !=
            asio::cancellation_type::none) {
          co_return;
        }
        bell_.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ignored;
        co_await bell_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
      --silences_;
    };
  }

  std::vector<std::chrono::milliseconds> waited;

 private:
  struct Server {
    Server(asio::io_context& io, Script s)
        : socket(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), script(std::move(s)) {}
    udp::socket socket;
    Script script;
    std::vector<std::string> queries;
  };

  asio::awaitable<void> serve(Server& server) {
    std::string buffer(65536, '\0');
    for (;;) {
      udp::endpoint from;
      boost::system::error_code ec;
      const auto n = co_await server.socket.async_receive_from(
          asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      const std::string query = buffer.substr(0, n);
      server.queries.push_back(query);
      const Played played = server.script(query);
      for (const auto& d : played.datagrams) server.socket.send_to(asio::buffer(d), from, 0, ec);
      if (played.then_silent) {
        ++silences_;
        bell_.cancel();
      }
    }
  }

  asio::io_context& io_;
  std::list<Server> servers_;
  asio::steady_timer bell_;
  int silences_ = 0;
};

}  // namespace velmora::account::test
