#pragma once
// This device as the client describes it when it asks for a session, and the wire form of the
// credentials that travel in these records.
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/common/secret.hpp"
#include "tressavo/core/model/codec.hpp"

namespace tressavo::core::wire {

// A credential travels as plain text on the wire (the request body needs the value itself);
// what the codec reports about a refused value never holds the text, since only a string can
// be a credential and a string is never refused.
template <>
struct Codec<common::Secret> {
  template <class S>
  static Result<common::Secret> read(const Head& h, S& src) {
    auto s = TRY(Codec<std::string>::read(h, src));
    return common::Secret{std::move(s)};
  }
  template <class W>
  static void write(const common::Secret& v, W& out) {
    out.str(v.expose());
  }
};

}  // namespace tressavo::core::wire

namespace tressavo::core::model {

// `linux` is a predefined macro only in the GNU language modes; the build uses strict C++23.
enum class Platform { macos, windows, linux, ios, android, web };

constexpr auto wire_enum(wire::Tag<Platform>) {
  return wire::enum_spec<Platform>("Platform", {{Platform::macos, "macos"},
                                                {Platform::windows, "windows"},
                                                {Platform::linux, "linux"},
                                                {Platform::ios, "ios"},
                                                {Platform::android, "android"},
                                                {Platform::web, "web"}});
}

// The wire text of a platform ("linux", ...).
constexpr std::string_view platform_text(Platform p) { return wire::enum_of<Platform>.text(p); }

// The platform this build runs on.
constexpr Platform current_platform() {
#if defined(__APPLE__)
  return Platform::macos;
#elif defined(_WIN32)
  return Platform::windows;
#else
  return Platform::linux;
#endif
}

struct DeviceInfo {
  std::string name;  // the device label shown in device lists
  Platform platform = current_platform();
  std::optional<std::string> client_version;
  std::optional<std::string> push_public_key;
  std::optional<common::Secret> push_token;
  bool operator==(const DeviceInfo&) const = default;
};

constexpr auto wire_schema(wire::Tag<DeviceInfo>) {
  using namespace wire::fields;
  return wire::record("DeviceInfo", req("name", &DeviceInfo::name),
                      req("platform", &DeviceInfo::platform),
                      opt("client_version", &DeviceInfo::client_version),
                      opt("push_public_key", &DeviceInfo::push_public_key),
                      opt("push_token", &DeviceInfo::push_token));
}

}  // namespace tressavo::core::model
