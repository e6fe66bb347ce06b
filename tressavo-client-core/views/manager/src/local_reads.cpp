/*
 * Answers from local data: a search over the open accounts, the source text of one message, and
 * message links made or resolved. The search reads each account under its own state lock, filters
 * guest hits after that lock is released, and merges what is left by time. The other calls find
 * their account through the manager and copy out what they need, so stores are read with the
 * account list released. Network requests play no part in these answers.
 */
#include "tressavo/core/views/local_reads.hpp"

#include <algorithm>

#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/guest_access.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/views/message_link.hpp"
#include "tressavo/core/views/search_query.hpp"
#include "tressavo/core/views/state_views.hpp"
#include "tressavo/core/views/text.hpp"
#include "velmora/account/service_url.hpp"

namespace tressavo::core::views {

using model::CoreError;

common::Result<LocalSearchResult, CoreError> search_local(manager::Manager& manager,
                                                          std::string_view query_text) {
  const auto snapshots = manager.account_snapshots();
  const Timestamp now = manager.core_runtime().clock->wall_now();
  const SearchQuery query = parse_search_query(query_text, now, manager.utc_offset_minutes());
  LocalSearchResult result;
  // A query whose text is blank after parsing gives an empty result without searching any store.
  if (trim_white_space(query.text).empty()) return result;

  // One account at a time under its own read lock; each account's newest hits (and whether it
  // had more) are enough to know the newest of all.
  std::vector<SearchHitView> hits;
  bool more = false;
  for (const manager::AccountSnapshot& s : snapshots) {
    if (!s.store) continue;  // an account whose store could not open holds nothing to find
    // A store error in one account ends the whole search rather than leaving that account out
    // silently.
    auto found = TRY(s.state->with_read([&](const engine::RuntimeStateData& d) {
      const SearchAccount account = search_account(d, s.id, *s.store, now);
      return local_search(std::span(&account, 1), query);
    }));
    // A guest sees only the channels its lease still grants; checked with the state's lock
    // released (the lease lock comes before it).
    std::erase_if(found.hits, [&](const SearchHitView& h) {
      return !manager::check_guest_channel_access(manager, s.id, h.channel_id);
    });
    more = more || found.has_more;
    hits.insert(hits.end(), std::make_move_iterator(found.hits.begin()),
                std::make_move_iterator(found.hits.end()));
  }
  // Hits with equal times keep the order in which their accounts were searched.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const SearchHitView& a, const SearchHitView& b) { return a.at > b.at; });
  // Computed before the cut below: two accounts that each return a full page with nothing further
  // still make more hits than one page holds, so the result reports more.
  result.has_more = more || hits.size() > local_search_hits;
  if (hits.size() > local_search_hits) hits.resize(local_search_hits);
  result.hits = std::move(hits);
  return result;
}

// A `seq` names a stored message and wins when both are given; a `key` names a message still
// waiting in the outbox. With neither, the call is refused as invalid.
common::Result<std::string, CoreError> message_source(manager::Manager& manager,
                                                      const Uuid& account, const Uuid& channel,
                                                      std::optional<std::uint64_t> seq,
                                                      std::optional<Uuid> key) {
  // The store is shared: it is read after the account list is released.
  auto store =
      TRY(manager.with_live_account(account, [](const manager::Account& a) { return a.store; }));
  TRY_VOID(manager::check_guest_channel_access(manager, account, channel));
  if (!store) return std::unexpected(CoreError::invalid("message not local"));
  if (seq) {
    auto message = TRY(store->message(channel, *seq));
    if (!message) return std::unexpected(CoreError::invalid("message not local"));
    // The row of a deleted message can still be stored, so deletion is reported as its own error
    // instead of returning the body.
    if (message->deleted_at) return std::unexpected(CoreError::invalid("message deleted"));
    return std::move(message->body);
  }
  if (key) {
    auto outbox = TRY(store->outbox());
    for (store::OutboxRow& row : outbox) {
      // Both the id and the channel must match. A matching row that is not a send has no body to
      // return, so the loop goes on past it.
      if (row.id != *key || row.channel != channel) continue;
      if (auto* send = std::get_if<store::OutboxSend>(&row.payload.value))
        return std::move(send->body);
    }
    return std::unexpected(CoreError::invalid("message not local"));
  }
  return std::unexpected(CoreError::invalid("seq or key required"));
}

common::Result<std::string, CoreError> message_link(manager::Manager& manager, const Uuid& account,
                                                    const Uuid& channel, std::uint64_t seq) {
  // The inner TRY passes on a failed account lookup, the outer one a record that gives no server
  // endpoint.
  auto server = TRY(TRY(manager.with_live_account(
      account, [](const manager::Account& a) { return manager::server_endpoint(a.record); })));
  return views::message_link(server.url, channel, seq);
}

// Tries the accounts in the manager's order and returns the first whose server address fits the
// link, so of two accounts on the same server the earlier one is chosen.
std::optional<ResolvedLink> resolve_message_link(manager::Manager& manager, std::string_view url) {
  const std::string_view trimmed = trim_white_space(url);
  for (const Uuid& id : manager.account_ids()) {
    auto server = manager.with_live_account(
        id, [](const manager::Account& a) { return manager::server_endpoint(a.record); });
    // An account that is not live or has no usable endpoint is skipped, so it cannot hide a match
    // in a later one.
    if (!server || !*server) continue;
    if (auto target = read_message_link(trimmed, (*server)->url))
      return ResolvedLink{id, target->channel, target->seq};
  }
  return std::nullopt;
}

// Writes `null` for a link that belongs to no account; otherwise both ids are strings and the seq
// is a number.
std::string resolved_link_json(const std::optional<ResolvedLink>& link) {
  wire::JsonTextWriter out;
  if (!link) {
    out.nil();
    return out.take();
  }
  out.map(0);
  out.key("accountId");
  out.str(common::to_string(link->account));
  out.key("channelId");
  out.str(common::to_string(link->channel));
  out.key("seq");
  out.uint(link->seq);
  out.end_map();
  return out.take();
}

}  // namespace tressavo::core::views
