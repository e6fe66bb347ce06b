#pragma once
// What the updater is set up with: where the feed and the packages are, the key that signs them,
// the running version and the install folder. Apart from the updater itself, so the set-up
// options that carry it read nothing of the updater's network and async code.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tressavo/app/updater/install.hpp"
#include "tressavo/app/updater/update_status.hpp"

namespace tressavo::app::updater {

// The operating system name the feed URLs are made for.
inline constexpr std::string_view update_target = "linux";
#if defined(__aarch64__)
inline constexpr const char* native_platform = "linux-aarch64";
#else
inline constexpr const char* native_platform = "linux-x86_64";
#endif

struct UpdaterSettings {
  // "{{target}}" in either URL becomes update_target.
  std::string endpoint;
  // Packages are accepted only from inside this folder (its path ends with "/").
  std::string release_folder;
  // The minisign public key (its base64 line or the whole key file); empty: checks fail.
  std::string public_key;
  std::string current_version = running_version;
  // The key of this machine's package in the feed's "platforms".
  std::string platform = native_platform;
  InstallLayout layout;
  std::chrono::seconds check_interval{21'600};
  std::size_t feed_limit = 256 * 1024;
  std::uint64_t package_limit = std::uint64_t{1} << 30;
  std::chrono::milliseconds feed_timeout{30'000};
};

// The build's settings: the update host and public key given to the build
// (TRESSAVO_UPDATE_HOST, TRESSAVO_UPDATE_PUBLIC_KEY), the per-user install folder.
UpdaterSettings default_updater_settings();

// The URL with "{{target}}" replaced by update_target.
std::string expand_target(std::string_view url);

}  // namespace tressavo::app::updater
