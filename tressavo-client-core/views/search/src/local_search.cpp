/*
 * Searches account by account and merges the hits into one list. Candidates come from the store,
 * are filtered if the query has filters, and are then built into hits with the users they mention.
 * Sorting and cutting wait until all accounts are done, since any of them may hold the newest
 * messages.
 */
#include "tressavo/core/views/local_search.hpp"

#include <algorithm>

#include "tressavo/common/result.hpp"
#include "tressavo/core/views/text.hpp"

namespace tressavo::core::views {

namespace {

// Sorting first is needed because std::unique drops only neighbouring duplicates.
std::vector<Uuid> distinct(std::vector<Uuid> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

store::Result<LocalSearchResult> local_search(std::span<const SearchAccount> accounts,
                                              const SearchQuery& query) {
  LocalSearchResult result;
  if (trim_white_space(query.text).empty()) return result;
  const bool filtered = query.has_filters();
  // Filters drop candidates after the store's limit has applied, so a filtered query fetches more
  // of them.
  const std::uint64_t limit = filtered ? local_store_limit_filtered : local_store_limit;

  std::vector<SearchHitView> hits;
  for (const SearchAccount& account : accounts) {
    std::vector<model::Message> found = TRY(account.store->search_messages(query.text, limit));
    if (filtered) {
      std::vector<Uuid> authors;
      authors.reserve(found.size());
      for (const model::Message& m : found) authors.push_back(m.author_id);
      const std::vector<model::User> users =
          TRY(account.store->users(distinct(std::move(authors))));
      std::erase_if(found, [&](const model::Message& m) {
        return !query_matches_message(query, users, account.find_channel, m);
      });
    }
    if (found.empty()) continue;
    std::vector<Uuid> ids;
    for (const model::Message& m : found) message_user_ids(m, ids);
    RenderContext context = account.build_context(ids);
    for (model::User& u : TRY(account.store->users(distinct(std::move(ids)))))
      context.users.insert_or_assign(u.id, std::move(u));
    std::vector<SearchHitView> built =
        build_search_hits(found, context, account.label_of, account.account_id, query.text);
    hits.insert(hits.end(), std::make_move_iterator(built.begin()),
                std::make_move_iterator(built.end()));
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const SearchHitView& a, const SearchHitView& b) { return a.at > b.at; });
  // The limit of 51 lets a single account prove there is more: 51 hits show 50 and set has_more.
  result.has_more = hits.size() > local_search_hits;
  if (result.has_more) hits.resize(local_search_hits);
  result.hits = std::move(hits);
  return result;
}

}  // namespace tressavo::core::views
