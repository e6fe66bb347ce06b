#pragma once
// The account list as typed values, for the shell (tooltip, menus) and for commands that need
// more than the list's JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/common/uuid.hpp"

namespace tressavo::core::front {

enum class ConnectionState : std::uint8_t {
  Idle,
  Connecting,
  Syncing,
  Online,
  Offline,
  SignInRequired,
  UpdateRequired,
};

// "idle", "connecting", "syncing", "online", "offline", "signInRequired", "updateRequired".
std::string_view connection_state_text(ConnectionState state);

struct UnreadCounts {
  bool unread = false;
  std::uint32_t mentions = 0;
  friend bool operator==(const UnreadCounts&, const UnreadCounts&) = default;
};

struct AccountSummary {
  common::Uuid id;
  bool guest = false;
  std::string email;
  std::string display_name;
  std::string company_name;
  std::string company_color;
  std::uint32_t position = 0;
  ConnectionState connection = ConnectionState::Idle;
  UnreadCounts badge;
  friend bool operator==(const AccountSummary&, const AccountSummary&) = default;
};

// The live accounts sorted by position, their total and the active account.
struct AccountsOverview {
  std::vector<AccountSummary> accounts;
  UnreadCounts total;
  std::optional<common::Uuid> active;
  friend bool operator==(const AccountsOverview&, const AccountsOverview&) = default;
};

}  // namespace tressavo::core::front
