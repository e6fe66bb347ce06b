#pragma once
// Debian's dnsmasq serving local records on a free 127.0.0.1 port, for integration tests.
// It is started with its records on the command line and stopped with SIGTERM.
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tressavo/testing/peer_process.hpp"

namespace velmora::account::test {

class Dnsmasq {
 public:
  // `records`: dnsmasq options such as "--srv-host=_x._tcp.a.test,h.a.test,443,0,0". Every
  // name under `zone` that has no record answers "no such name".
  Dnsmasq(const std::string& zone, const std::vector<std::string>& records) {
    namespace asio = boost::asio;
    asio::io_context io;
    for (int attempt = 0; attempt < 20 && !process_; ++attempt) {
      port = free_port(io);
      if (port == 0) continue;
      std::vector<std::string> argv = {program(),
                                       "--keep-in-foreground",
                                       "--conf-file=/dev/null",
                                       "--pid-file",
                                       "--no-resolv",
                                       "--no-hosts",
                                       "--no-poll",
                                       "--bind-interfaces",
                                       "--listen-address=127.0.0.1",
                                       "--port=" + std::to_string(port),
                                       "--local=/" + zone + "/",
                                       "--local-ttl=60"};
      argv.insert(argv.end(), records.begin(), records.end());
      auto p = std::make_unique<tressavo::testing::PeerProcess>(argv);
      if (!p->started()) return;
      if (wait_answering(io, zone)) {
        process_ = std::move(p);
      } else {
        stop(*p);
      }
    }
  }
  ~Dnsmasq() {
    if (process_) stop(*process_);
  }

  bool running() const { return process_ != nullptr; }
  boost::asio::ip::udp::endpoint endpoint() const {
    return {boost::asio::ip::make_address("127.0.0.1"), port};
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  // Debian puts it in /usr/sbin, which a user's PATH may lack.
  static std::string program() {
    if (const auto p = tressavo::testing::find_on_path("dnsmasq")) return p->string();
    return "/usr/sbin/dnsmasq";
  }
  static std::string unavailable() {
    return ::access(program().c_str(), X_OK) == 0
               ? ""
               : "dnsmasq is not installed (scripts/setup installs it)";
  }

  unsigned short port = 0;

 private:
  // A port free for both TCP and UDP at this moment (dnsmasq binds both).
  static unsigned short free_port(boost::asio::io_context& io) {
    namespace asio = boost::asio;
    const auto loopback = asio::ip::make_address("127.0.0.1");
    boost::system::error_code ec;
    asio::ip::tcp::acceptor tcp(io);
    tcp.open(asio::ip::tcp::v4(), ec);
    if (!ec) tcp.bind({loopback, 0}, ec);
    if (ec) return 0;
    const auto p = tcp.local_endpoint().port();
    asio::ip::udp::socket udp(io);
    udp.open(asio::ip::udp::v4(), ec);
    if (!ec) udp.bind({loopback, p}, ec);
    return ec ? 0 : p;
  }

  // Readiness: a question about the zone gets an answer over UDP from this port, so a failed
  // start is never mistaken for another program's socket. Waiting for a process to start is
  // not a time-out under test, so a short poll is fine here.
  bool wait_answering(boost::asio::io_context& io, const std::string& zone) {
    namespace asio = boost::asio;
    std::string query("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    for (std::size_t i = 0; i <= zone.size();) {
      const auto dot = std::min(zone.find('.', i), zone.size());
      query.push_back(static_cast<char>(dot - i));
      query += zone.substr(i, dot - i);
      i = dot + 1;
    }
    query += std::string("\0\0\x06\0\x01", 5);  // end of the name, SOA, IN
    asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
    const asio::ip::udp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    for (int i = 0; i < 250; ++i) {
      boost::system::error_code ec;
      s.send_to(asio::buffer(query), server, 0, ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      char reply[512];
      const auto n = ::recv(s.native_handle(), reply, sizeof reply, MSG_DONTWAIT);
      if (n >= 12 && reply[0] == '\x12' && reply[1] == '\x34') return true;
    }
    return false;
  }
  static void stop(tressavo::testing::PeerProcess& p) {
    if (p.started()) ::kill(p.pid(), SIGTERM);
    p.stop();
  }

  std::unique_ptr<tressavo::testing::PeerProcess> process_;
};

}  // namespace velmora::account::test
