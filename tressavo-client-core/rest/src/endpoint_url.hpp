#pragma once
// The server URL rule, applied to addresses the client is handed (pictures) before it
// requests them: https only (plain http for loopback), no credentials, fragment or spaces,
// a plain host name or IP literal and a valid port. Checked on the part before the first "?".
#include <string_view>

#include "velmora/account/account_error.hpp"

namespace tressavo::core::rest::detail {

common::Result<void, velmora::account::AccountError> check_endpoint_url(std::string_view text);

}  // namespace tressavo::core::rest::detail
