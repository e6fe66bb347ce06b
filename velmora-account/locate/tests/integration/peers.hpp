#pragma once
// The Node peers of the discovery tests: the DoH forwarder and locate services, each started
// on loopback by the test and ended when its stdin closes.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tressavo/testing/peer_process.hpp"

namespace velmora::account::test {

class NodePeer {
 public:
  NodePeer(const std::string& script, std::vector<std::string> args) {
    std::vector<std::string> argv = {"node",
                                     (tressavo::testing::testserver_dir() / script).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<tressavo::testing::PeerProcess>(argv);
    const auto line = process_->read_json_line();
    if (!process_->started() || !line) {
      std::fprintf(stderr, "%s did not start\n", script.c_str());
      std::abort();
    }
    port = line->at("port");
  }
  std::string url(const std::string& host, const std::string& path = "") const {
    return host + ":" + std::to_string(port) + path;
  }
  int port = 0;

 private:
  std::unique_ptr<tressavo::testing::PeerProcess> process_;
};

// A locate service answering `entries` (see testserver/locate/locate.js).
inline std::unique_ptr<NodePeer> locate_service(const nlohmann::json& entries,
                                                const std::string& tls_dir = "") {
  std::vector<std::string> args = {"--entries", entries.dump()};
  if (!tls_dir.empty()) args.insert(args.end(), {"--tls", tls_dir});
  return std::make_unique<NodePeer>("locate/locate.js", args);
}

inline nlohmann::json document(const nlohmann::json& env) {
  return {{"status", 200}, {"body", env.dump()}};
}

}  // namespace velmora::account::test
