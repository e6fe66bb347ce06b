// Any bytes into the service URL rules and the environment reader. Besides not crashing,
// checks what callers rely on: an accepted URL is canonical (normalising its text again gives
// the same value), its path never ends with "/", and a read environment writes back to JSON
// that reads as the same environment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora/account/environment.hpp"
#include "velmora/account/service_url.hpp"

using namespace velmora::account;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto url = normalize_server_url(text)) {
    const auto again = normalize_server_url(url->url);
    if (!again || *again != *url) std::abort();
    if (url->path().ends_with('/') || url->path_start > url->url.size()) std::abort();
    if (!url->path().empty() && !url->path().starts_with('/')) std::abort();
    if (!normalize_endpoint_url(text)) std::abort();
  }
  (void)is_first_party_host(text);
  if (const auto env = environment_from_json(text)) {
    const auto back = environment_from_json(environment_to_json(*env).dump());
    if (!back || *back != *env) std::abort();
  }
  return 0;
}
