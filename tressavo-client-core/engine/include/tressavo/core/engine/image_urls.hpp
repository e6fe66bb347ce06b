#pragma once
// Which picture and avatar URLs the account may load: a path on its own server (its media
// proxy) or an absolute URL of the server's own host and port. A URL another user's profile or
// message names is never followed to any other host, so that looking at a message neither
// tracks the user nor probes services on the local network.
#include <string_view>

#include "tressavo/core/engine/server_endpoint.hpp"

namespace tressavo::core::engine {

bool is_own_image_url(const ServerEndpoint& server, std::string_view url);

}  // namespace tressavo::core::engine
