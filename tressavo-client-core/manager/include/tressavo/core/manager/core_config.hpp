#pragma once
// The start-up configuration the shell hands to the core; kept unchanged inside the manager.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "tressavo/core/model/device.hpp"
#include "velmora/account/http_client.hpp"

namespace velmora::account {
class SecretStore;  // the account subsystem's secret store
}

namespace tressavo::core::manager {

struct CoreConfig {
  // Holds accounts.json, prefs.json and the folder "accounts".
  std::filesystem::path data_dir;
  velmora::account::HttpConfig http;
  // Sent as the device's name when a session is created.
  std::string device_label;
  std::string client_version = "0.1.11";
  // The built-in account service, asked last by discovery (its normalised URL text).
  std::string server_url;
  // Name servers of the discovery resolver; empty: the resolver's own rules.
  std::vector<boost::asio::ip::udp::endpoint> nameservers;
  // The base of every runtime's reconnect back-off.
  std::chrono::milliseconds reconnect_base_delay{500};
  std::shared_ptr<velmora::account::SecretStore> secrets;
  // When true the most recently used accounts connect at start, runtimes are ranked and the
  // background tasks run.
  bool background = true;
  // Sent in the device description; the known-account index is kept only for macos and ios.
  model::Platform platform = model::current_platform();
};

// Whether the known-account index is kept on this platform.
constexpr bool keeps_known_account_index(model::Platform p) {
  return p == model::Platform::macos || p == model::Platform::ios;
}

}  // namespace tressavo::core::manager
