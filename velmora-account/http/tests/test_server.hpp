/*
 * Holds a Node server as a child process and builds URLs from the ports it reports. The
 * constructor blocks on one JSON line with four port numbers, so a finished object has them all,
 * and a server that does not come up aborts the test program.
 */
#pragma once
// Starts tests/http_test_server.js on loopback; it stops when the test program closes its stdin.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tressavo/testing/peer_process.hpp"

namespace velmora::account::test {

class TestServer {
 public:
  explicit TestServer(const std::string& cert_dir)
      : process_(
            {"node",
             (tressavo::testing::source_dir() / "velmora-account/http/tests/http_test_server.js")
                 .string(),
             cert_dir}) {
    const auto ports = process_.read_json_line();
    if (!process_.started() || !ports) {
      std::fprintf(stderr, "http_test_server.js did not start\n");
      std::abort();
    }
    http_port = ports->at("http");
    https_port = ports->at("https");
    wrong_port = ports->at("wrong");
    silent_port = ports->at("silent");
  }

  std::string http(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(http_port) + target;
  }
  // Another host name changes the URL only; the port is still that of the one HTTPS listener.
  std::string https(const std::string& target, const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(https_port) + target;
  }

  int http_port = 0, https_port = 0, wrong_port = 0, silent_port = 0;

 private:
  tressavo::testing::PeerProcess process_;
};

}  // namespace velmora::account::test
