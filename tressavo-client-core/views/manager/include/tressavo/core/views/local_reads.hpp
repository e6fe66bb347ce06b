#pragma once
// Answers read from what this computer holds, asked for by account id or across every open
// account: the local search, a message's source text, and message links made and resolved.
// Each takes the manager's locks in its order and holds none across another account's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/local_search.hpp"

namespace tressavo::core::views {

// Every open account, in list order, each under its own engine read lock in turn. The query is
// read with the manager's UTC offset and the clock's now. A store error ends the search. Hits in
// channels a guest lease no longer grants are left out.
common::Result<LocalSearchResult, model::CoreError> search_local(manager::Manager& manager,
                                                                 std::string_view query);

// The body of a stored message (by `seq`, which wins when both are given) or of a queued send in
// the outbox (by its client key), exactly as kept. Invalid "message not local", "message
// deleted", "seq or key required"; UnknownAccount for an account that is not live; Invalid
// "guest_access_ended" for a channel its guest lease no longer grants.
common::Result<std::string, model::CoreError> message_source(manager::Manager& manager,
                                                             const Uuid& account,
                                                             const Uuid& channel,
                                                             std::optional<std::uint64_t> seq,
                                                             std::optional<Uuid> key);

// The link of a message of a live account; Invalid "environment without tressavo" for an
// account whose environment names no chat server. Neither the channel nor the number is checked.
common::Result<std::string, model::CoreError> message_link(manager::Manager& manager,
                                                           const Uuid& account, const Uuid& channel,
                                                           std::uint64_t seq);

struct ResolvedLink {
  Uuid account;
  Uuid channel;
  std::uint64_t seq = 0;
  bool operator==(const ResolvedLink&) const = default;
};

// The first open account (list order) whose server the link names; none when no account's does.
// The URL is trimmed of white space first.
std::optional<ResolvedLink> resolve_message_link(manager::Manager& manager, std::string_view url);

// {"accountId","channelId","seq"} or null.
std::string resolved_link_json(const std::optional<ResolvedLink>& link);

}  // namespace tressavo::core::views
