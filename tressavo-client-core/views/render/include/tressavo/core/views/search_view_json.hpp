#pragma once
// The search answer the page receives from both the local and the server search: the query as
// sent, where the hits come from, the hits in their order and whether more were found.
#include <span>
#include <string_view>

#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/views/search_hits.hpp"

namespace tressavo::core::views {

enum class SearchSource : std::uint8_t { Server, Local };

struct SearchView {
  std::string_view query;
  SearchSource source = SearchSource::Local;
  std::span<const SearchHitView> hits;
  bool has_more = false;
};

// {"query","source","hits","hasMore"}; a hit's "threadRootSeq" only for a thread reply.
void search_results_to_json(const SearchView& view, wire::JsonTextWriter& out);

}  // namespace tressavo::core::views
