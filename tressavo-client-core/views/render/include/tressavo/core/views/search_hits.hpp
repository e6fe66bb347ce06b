#pragma once
// Which found messages pass a query's filters, and the hit the page shows for each: the plain
// text, a snippet of about 160 bytes around the first match with the search words marked, the
// channel label and the author.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/core/model/message.hpp"
#include "tressavo/core/model/user.hpp"
#include "tressavo/core/views/render_context.hpp"
#include "tressavo/core/views/search_query.hpp"

namespace tressavo::core::views {

struct SnippetPart {
  std::string text;
  bool highlight = false;
  bool operator==(const SnippetPart&) const = default;
};

struct SearchHitView {
  Uuid account_id;
  Uuid channel_id;
  std::string channel_label;  // empty when the account does not know the channel
  std::uint64_t seq = 0;
  std::optional<std::uint64_t> thread_root_seq;
  Participant author;
  Timestamp at;
  std::vector<SnippetPart> snippet;
  bool operator==(const SearchHitView&) const = default;
};

// The hits of a server search, in the server's order, and whether it found more.
struct ServerSearchResult {
  std::vector<SearchHitView> hits;
  bool has_more = false;
  bool operator==(const ServerSearchResult&) const = default;
};

inline constexpr std::size_t snippet_window_bytes = 160;
inline constexpr std::size_t snippet_lead_bytes = 53;

// What the channel filter reads of a known channel.
struct ChannelMatchInfo {
  std::string_view name;  // empty when the channel has no name
  bool has_name = false;
  std::string label;  // its channel label
};
// The account's channel of that id, or none when it does not know it.
using FindChannel = std::function<std::optional<ChannelMatchInfo>(const Uuid&)>;

// The author ("from": all entries must match the same author, looked up in `users`), channel
// ("in"), date and "has" filters.
bool query_matches_message(const SearchQuery& query, std::span<const model::User> users,
                           const FindChannel& find_channel, const model::Message& message);
bool name_matches_prefix(std::string_view display_name, std::string_view email,
                         std::string_view lower_prefix);
bool matches_date_and_has(const SearchQuery& query, const model::Message& message);
// Keeps, in their order, the hits (anything with a `message`, such as the server's search hits)
// whose message passes the query's date and "has" filters.
template <class Hit>
void retain_matching_hits(std::vector<Hit>& hits, const SearchQuery& query) {
  std::erase_if(hits, [&](const Hit& h) { return !matches_date_and_has(query, h.message); });
}

// The words of a query text, split at White_Space and ASCII punctuation, lower-cased.
std::vector<std::string> query_terms(std::string_view text);

// Every block's plain text joined by one space, mentions resolved, no length limit.
std::string message_plain_text(std::string_view body, const RenderContext& context);

std::vector<SnippetPart> highlight_ranges(std::string_view text, std::string_view query_text);

// One hit per message in order; `label_of` gives the channel label, or empty text.
std::vector<SearchHitView> build_search_hits(
    std::span<const model::Message> messages, const RenderContext& context,
    const std::function<std::string(const Uuid&)>& label_of, const Uuid& account_id,
    std::string_view query_text);

}  // namespace tressavo::core::views
