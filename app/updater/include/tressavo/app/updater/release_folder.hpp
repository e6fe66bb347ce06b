#pragma once
// Where an offered package may come from: only from inside the maker's release folder. The
// rule compares the parsed URL (scheme, host, port) and its path after normalisation, so
// neither "…/releases/../elsewhere" nor an encoded dot or slash walks out of the folder.
#include "tressavo/common/result.hpp"

#include <string>
#include <string_view>

namespace tressavo::app::updater {

// The folder is an absolute http(s) URL whose path ends with "/". True when `url` names a file
// inside it (at any depth).
bool inside_release_folder(std::string_view url, std::string_view folder);

// RFC 3986 dot-segment removal over a path that starts with "/". Percent-encoded unreserved
// characters are decoded first; an encoded "/" or "\", a raw "\" or a bad escape gives none.
common::Result<std::string, std::string> normalize_url_path(std::string_view path);

}  // namespace tressavo::app::updater
