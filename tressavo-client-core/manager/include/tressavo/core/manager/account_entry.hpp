#pragma once
// The shell's view of one account and the AccountsView object the page receives.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/engine/runtime_state.hpp"
#include "tressavo/core/manager/account_view.hpp"
#include "tressavo/core/manager/unread.hpp"
#include "tressavo/core/model/user.hpp"

namespace tressavo::core::wire {
class JsonTextWriter;
}

namespace tressavo::core::manager {

struct AccountEntry {
  bool guest = false;
  common::Uuid id;
  std::string email;
  std::string display_name;
  std::string company_name;
  std::string company_color;
  std::optional<std::string> company_logo;
  std::uint32_t position = 0;
  engine::ConnectionState connection = engine::ConnectionState::Idle;
  UnreadCounts badge;
  std::optional<model::UserStatus> status;  // only a status that is shown now
  FileSharing file_sharing;
};
// The AccountsView object: {"accounts":[…],"total":…,"active":…}, "active" only when set, an
// entry's "companyLogo" and "status" only when present.
void write_accounts_view(std::span<const AccountEntry> entries,
                         const std::optional<common::Uuid>& active, wire::JsonTextWriter& out);

}  // namespace tressavo::core::manager
