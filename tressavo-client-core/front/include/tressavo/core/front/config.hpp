#pragma once
// What the shell decides before the core starts. Every address is a setting, so tests point the
// core at loopback peers.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tressavo::core::front {

enum class SecretStoreKind : std::uint8_t {
  Keyring,  // the desktop keyring (Secret Service) under `keyring_service`
  Files,    // private files in `secrets_dir`, by default "secrets" under the data folder
};

struct Config {
  // Holds accounts.json, prefs.json and the folder "accounts"; made 0700 when missing.
  std::filesystem::path data_dir;
  // The built-in account service; normalised by the core, a rejected text fails the start.
  std::string server_url;
  SecretStoreKind secret_store = SecretStoreKind::Keyring;
  std::string keyring_service = "org.velmora.tressavo";
  std::optional<std::filesystem::path> secrets_dir;
  // Sent as the device's name when a session is created.
  std::string device_label;
  std::string client_version = "0.1.11";
  // Name servers of the discovery resolver as "host:port" or "host" (port 53); empty: the
  // machine's own.
  std::vector<std::string> nameservers;
  // A PEM file of CA certificates trusted beside the system store (tests); empty: none.
  std::string extra_ca_file;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{30'000};
  // The base of every account runtime's reconnect back-off.
  std::chrono::milliseconds reconnect_base_delay{500};
  // Every wait of a device-code poller lasts this long instead of the provider's interval
  // (tests); zero: the provider's interval, as its slow_down answers lengthen it.
  std::chrono::milliseconds device_poll_wait{0};
  // Connect the most recently used accounts at start and run the background tasks.
  bool background = true;
  // Threads of the core's async pool and of its pool for blocking calls (secret store, files).
  unsigned worker_threads = 2;
  unsigned blocking_threads = 2;
};

}  // namespace tressavo::core::front
