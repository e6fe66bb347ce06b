#pragma once
// Debian's dnsmasq serving local records on a free 127.0.0.1 port, for integration tests.
// It is started with its records on the command line and stopped with SIGTERM.
#include <signal.h>
#include <sys/socket.h>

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
    // A port free for both UDP and TCP (dnsmasq binds both); taken back just before the start.
    for (int attempt = 0; attempt < 20 && !process_; ++attempt) {
      asio::ip::udp::socket probe(io,
                                  asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      port = probe.local_endpoint().port();
      probe.close();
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
      if (wait_listening(io))
        process_ = std::move(p);
      else
        stop(*p);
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
  // Readiness: its TCP port accepts. Waiting for a process to start is not a time-out under
  // test, so a short poll is fine here.
  bool wait_listening(boost::asio::io_context& io) {
    for (int i = 0; i < 250; ++i) {
      boost::asio::ip::tcp::socket s(io);
      boost::system::error_code ec;
      s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
      if (!ec) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
