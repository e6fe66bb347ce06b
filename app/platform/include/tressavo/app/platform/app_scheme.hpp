#pragma once
// The app scheme: the only origin whose pages are served, may navigate and may talk to the
// shell. Pure text rules, kept apart from the web view so they can be tested on their own.

#include <optional>
#include <string>
#include <string_view>

namespace tressavo::app::platform {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "main";
inline constexpr std::string_view kAppOrigin = "app://main";

// True when `uri` is a document of the app origin ("app://main/…"). WebKit hands URIs over
// normalised (scheme and host lower case), so anything else — another host, user info, a port,
// another scheme — is foreign.
bool is_app_uri(std::string_view uri);

// The full URI of an embedded file path with its query ("index.html?bench").
std::string app_uri(std::string_view path_and_query);

// The embedded file a request path names: "/" is "index.html"; a path with an empty, "." or ".."
// segment, a backslash, a NUL or a leading dot in any segment (".policy") names nothing.
std::optional<std::string> embedded_path(std::string_view request_path);

// The Content-Type header value for an embedded file, by its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace tressavo::app::platform
