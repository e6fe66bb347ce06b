#pragma once
// Small lookups on one open account for the command layer, under the live-account rule (a
// managed guest past its lease counts as gone: UnknownAccount).
#include <span>
#include <string>
#include <vector>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/user.hpp"
#include "tressavo/core/views/render_context.hpp"

namespace tressavo::core::manager {

class Manager;

// "{the account's chat-server URL without trailing slashes}/api/slack/".
common::Result<std::string, model::CoreError> webhook_base_url(Manager& manager,
                                                               const common::Uuid& account);

// The kind of a channel the account's runtime holds; Invalid "unknown channel" otherwise.
common::Result<model::ChannelKind, model::CoreError> channel_kind_of(Manager& manager,
                                                                     const common::Uuid& account,
                                                                     const common::Uuid& channel);

// The given people as the page shows them, one per user in their order: each given record takes
// the place of the runtime's copy of the same user.
common::Result<std::vector<views::Participant>, model::CoreError> people_views(
    Manager& manager, const common::Uuid& account, std::span<const model::User> users);

}  // namespace tressavo::core::manager
