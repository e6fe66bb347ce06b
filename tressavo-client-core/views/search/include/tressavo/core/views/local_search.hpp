#pragma once
// Search over the messages stored on this computer, in every open account at once: the store's
// full-text index finds candidates, the query's filters sift them, and the newest 50 hits of all
// accounts are shown.
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tressavo/core/store/store.hpp"
#include "tressavo/core/views/search_hits.hpp"
#include "tressavo/core/views/search_query.hpp"

namespace tressavo::core::views {

inline constexpr std::size_t local_search_hits = 50;
inline constexpr std::uint64_t local_store_limit = local_search_hits + 1;
inline constexpr std::uint64_t local_store_limit_filtered = 200;

// What the search reads of one open account. The callbacks run while the caller holds that
// account's engine read lock (or works on a copy of its state).
struct SearchAccount {
  Uuid account_id;
  store::Store* store = nullptr;
  FindChannel find_channel;                          // the "in" filter
  std::function<std::string(const Uuid&)> label_of;  // channel label, empty when unknown
  // A context without a channel for the given user ids.
  std::function<RenderContext(std::span<const Uuid>)> build_context;
};

struct LocalSearchResult {
  std::vector<SearchHitView> hits;
  bool has_more = false;
};

// A query without plain words finds nothing. A store error in any account ends the search.
store::Result<LocalSearchResult> local_search(std::span<const SearchAccount> accounts,
                                              const SearchQuery& query);

}  // namespace tressavo::core::views
