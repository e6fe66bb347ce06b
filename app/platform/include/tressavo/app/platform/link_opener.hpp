#pragma once
// Opening a link in the user's default program: the link policy first, then GIO's lookup of the
// scheme's default handler. No shell and no named program is ever involved, so nothing in the
// link can become a command.
#include "tressavo/common/result.hpp"

#include <string>
#include <string_view>

namespace tressavo::app::platform {

struct OpenLinkError {
  std::string code;  // "VALIDATION_ERROR" for a refused link, "INTERNAL" when opening failed
  std::string message;
  friend bool operator==(const OpenLinkError&, const OpenLinkError&) = default;
};

// Checks `text` with the link policy and opens the checked (trimmed) link.
common::Result<void, OpenLinkError> open_external(std::string_view text);

}  // namespace tressavo::app::platform
