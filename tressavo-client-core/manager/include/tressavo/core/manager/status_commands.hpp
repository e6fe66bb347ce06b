#pragma once
// The user's own settings on the chat server: the custom status, do-not-disturb and the
// server-side preferences. Each command sends its one request once; status and do-not-disturb
// then tell the account's runtime, so the user's profile changes at once.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/user.hpp"

namespace tressavo::core::manager {

class Manager;

// The page's status, normalised and checked: the text trimmed (blank counts as absent) and at
// most 100 characters without control characters, then the emoji (empty counts as absent) by
// the emoji rule. None: the status is cleared, whatever `until` says.
common::Result<std::optional<model::UserStatus>, model::CoreError> status_to_set(
    std::optional<std::string_view> text, std::optional<std::string_view> emoji,
    std::optional<common::Timestamp> until);

// PUT "/me/status": {"text","emoji","until"}, each only when present.
std::string status_body(const model::UserStatus& status);

struct ServerPrefsInput {
  common::Uuid account_id;
  std::vector<std::string> keywords;
  bool mail_digest = false;
  std::optional<std::string> timezone;
};

// PUT "/me/prefs": {"keywords","mail_digest","timezone"}, the time zone only when present.
std::string server_prefs_body(const ServerPrefsInput& prefs);

// The commands; each answers the JSON text of its answer ("null").
boost::asio::awaitable<common::Result<std::string, model::CoreError>> set_dnd_command(
    std::shared_ptr<Manager> manager, common::Uuid account, std::optional<common::Timestamp> until);
// The checks come before the account is looked up; nothing is sent when one fails.
boost::asio::awaitable<common::Result<std::string, model::CoreError>> set_status_command(
    std::shared_ptr<Manager> manager, common::Uuid account, std::optional<std::string> text,
    std::optional<std::string> emoji, std::optional<common::Timestamp> until);
boost::asio::awaitable<common::Result<std::string, model::CoreError>> set_server_prefs_command(
    std::shared_ptr<Manager> manager, ServerPrefsInput prefs);

}  // namespace tressavo::core::manager
