#pragma once
// The channel operations that change the server first and then hand the server's channel record
// to the account's runtime: refreshing, opening a conversation, creating a channel, listing and
// removing members.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <vector>

#include "tressavo/core/manager/channel_requests.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/manager/member_views.hpp"
#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::manager {

// The account's own user id, none while the runtime does not know it yet.
common::Result<std::optional<common::Uuid>, model::CoreError> my_user_id(
    Manager& m, const common::Uuid& account);
// A direct conversation with that one person that the account already has.
common::Result<std::optional<common::Uuid>, model::CoreError> find_direct_channel(
    Manager& m, const common::Uuid& account, const common::Uuid& person);

boost::asio::awaitable<common::Result<void, model::CoreError>> refresh_channel(
    std::shared_ptr<Manager> m, common::Uuid account, common::Uuid channel);
// The conversation's channel id: an existing direct conversation without a request.
boost::asio::awaitable<common::Result<common::Uuid, model::CoreError>> open_conversation(
    std::shared_ptr<Manager> m, common::Uuid account, std::vector<common::Uuid> user_ids);
boost::asio::awaitable<common::Result<common::Uuid, model::CoreError>> create_channel(
    std::shared_ptr<Manager> m, common::Uuid account, NewChannel input,
    std::optional<common::Uuid> source_group);
// The first page of at most 200 members as the page shows them; the avatars of those members
// the runtime lacks are asked for on the way.
boost::asio::awaitable<common::Result<MemberListView, model::CoreError>> list_channel_members(
    std::shared_ptr<Manager> m, common::Uuid account, common::Uuid channel);
boost::asio::awaitable<common::Result<void, model::CoreError>> remove_channel_member(
    std::shared_ptr<Manager> m, common::Uuid account, common::Uuid channel, common::Uuid user);

}  // namespace tressavo::core::manager
