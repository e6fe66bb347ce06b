#pragma once
// A page of channel members as the page shows it, and the avatar requests for the users about
// to be shown. Both read only the account's runtime state and never wait on the runtime.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/payloads.hpp"

namespace tressavo::core::manager {

// The person, the role and, when the runtime has one, the presence.
using MemberView = views::ChannelMemberView;

struct MemberListView {
  std::vector<MemberView> members;
  std::optional<std::string> next_cursor;
  common::Uuid channel_id;
  // The channel's member count when the runtime knows the channel, else the page's size.
  std::uint32_t member_count = 0;
};

// The user ids of a page's members, in page order.
std::vector<common::Uuid> collect_member_ids(std::span<const model::ChannelMember> members);

// Asks the account's runtime, without waiting, to load the avatars of those users it knows with
// an avatar URL that is neither cached from that URL nor known to fail. An account that is not
// live, a full or closed queue: nothing happens.
void users_for_ids(Manager& manager, const common::Uuid& account,
                   std::span<const common::Uuid> user_ids);

// The page's members with the page's users over the runtime's own: the own user first, then by
// lower-cased name (stable). UnknownAccount when the account is not live.
common::Result<MemberListView, model::CoreError> member_views(
    Manager& manager, const common::Uuid& account, const common::Uuid& channel,
    std::span<const common::Uuid> member_ids, const model::ChannelMemberList& page);

}  // namespace tressavo::core::manager
