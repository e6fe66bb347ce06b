// The identity provider's replies on arbitrary bytes: every record reader, the discovery
// checks and the token reply rules. None may crash, and a reader's error never quotes a value.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora/account/discovery_doc.hpp"
#include "velmora/account/oauth_records.hpp"
#include "velmora/account/token_rules.hpp"

using namespace velmora::account;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)read_discovery_doc(body);
  (void)read_oauth_error_body(body);
  (void)read_device_response(body);
  (void)read_introspection(body);
  if (auto info = read_user_info(body)) (void)display_name_of(*info);
  static const ServiceUrl issuer = normalize_server_url("https://id.example.com").value();
  if (auto checked = check_discovery_doc(issuer, body)) {
    if (checked->introspection_endpoint.empty()) std::abort();
  }
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  if (auto set = token_set_from_body(body, now)) {
    if (set->access_token.empty()) std::abort();
    if (set->refresh_token && set->refresh_token->empty()) std::abort();
    if (set->expires_at < now || set->expires_at > now + kMaxTokenLifetime) std::abort();
  }
  for (unsigned status : {200u, 400u, 401u, 503u}) (void)token_reply_error(status, body);
  return 0;
}
