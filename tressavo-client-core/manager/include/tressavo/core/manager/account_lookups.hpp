#pragma once
// Small lookups on one open account for the command layer, under the live-account rule (a
// managed guest past its lease counts as gone: UnknownAccount).
#include <expected>
#include <string>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::manager {

class Manager;

// "{the account's chat-server URL without trailing slashes}/api/slack/".
std::expected<std::string, model::CoreError> webhook_base_url(Manager& manager,
                                                              const common::Uuid& account);

// The kind of a channel the account's runtime holds; Invalid "unknown channel" otherwise.
std::expected<model::ChannelKind, model::CoreError> channel_kind_of(Manager& manager,
                                                                    const common::Uuid& account,
                                                                    const common::Uuid& channel);

}  // namespace tressavo::core::manager
