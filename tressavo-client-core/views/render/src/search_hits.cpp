/*
 * Tests messages against the filters of a parsed search query and shapes found messages into hits
 * with a highlighted snippet. The filter side looks at author, channel, date and attachments but
 * not at the free text, which is used here only for highlighting. For a hit, the markdown body is
 * flattened to plain text, the query is split into words, and a window around the first match is
 * cut into plain and highlighted parts. Filter values must arrive in lower case, as
 * parse_search_query produces them, because mostly the stored side is lowered here.
 */
#include "tressavo/core/views/search_hits.hpp"

#include <algorithm>

#include "tressavo/common/markdown.hpp"
#include "tressavo/core/views/render.hpp"
#include "tressavo/core/views/text.hpp"

namespace tressavo::core::views {

namespace md = common::markdown;

// The prefix must already be lower case. "Anna de Vries" matches "an", "vries" and "de v", but not
// "ries"; the start of the email address counts as well.
bool name_matches_prefix(std::string_view display_name, std::string_view email,
                         std::string_view prefix) {
  if (prefix.empty()) return true;
  const std::string name = lower_case(display_name);
  if (name.starts_with(prefix)) return true;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const Scalar s = next_scalar(name, pos);
    if (is_white_space(s.value)) {
      pos = s.next;
      continue;
    }
    // The whole rest of the name is compared, not just this word, so a prefix may run across
    // spaces.
    if (std::string_view(name).substr(pos).starts_with(prefix)) return true;
    while (pos < name.size()) {
      const Scalar c = next_scalar(name, pos);
      if (is_white_space(c.value)) break;
      pos = c.next;
    }
  }
  return lower_case(email).starts_with(prefix);
}

// The lower bound is inclusive and the upper one exclusive, so adjoining day ranges share no
// message.
bool matches_date_and_has(const SearchQuery& query, const model::Message& message) {
  if (query.after && message.created_at < *query.after) return false;
  if (query.before && message.created_at >= *query.before) return false;
  if (!query.has) return true;
  if (*query.has == HasFilter::files)
    return std::any_of(message.attachments.begin(), message.attachments.end(), [](const auto& a) {
      return std::holds_alternative<model::DriveFile>(a.value);
    });
  if (std::any_of(message.attachments.begin(), message.attachments.end(), [](const auto& a) {
        return std::holds_alternative<model::LinkPreview>(a.value);
      }))
    return true;
  const std::string body = ascii_lower(message.body);
  return body.find("http://") != std::string::npos || body.find("https://") != std::string::npos ||
         body.find("mailto:") != std::string::npos;
}

// Entries are combined with "and": two from entries must both fit the same author. An author or
// channel that cannot be found fails its filter, but only when that filter is present.
bool query_matches_message(const SearchQuery& query, std::span<const model::User> users,
                           const FindChannel& find_channel, const model::Message& message) {
  if (!query.from.empty()) {
    auto author = std::find_if(users.begin(), users.end(),
                               [&](const model::User& u) { return u.id == message.author_id; });
    if (author == users.end()) return false;
    for (const std::string& entry : query.from)
      if (!name_matches_prefix(author->display_name, author->email, entry)) return false;
  }
  if (!query.in.empty()) {
    const auto channel = find_channel(message.channel);
    if (!channel) return false;
    const std::string id_text = to_string(message.channel);
    const std::string label = lower_case(channel->label);
    for (const std::string& entry : query.in) {
      // Unlike from, this needs a full match with the name, the id text or the lower-cased label;
      // a prefix is not enough.
      const bool by_name = channel->has_name && channel->name == entry;
      if (!by_name && entry != id_text && entry != label) return false;
    }
  }
  return matches_date_and_has(query, message);
}

namespace {

// These ranges are printable ASCII without space, digits and letters, so '_' and '-' also separate
// words.
bool is_ascii_punctuation(char32_t c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

}  // namespace

// "Foo-bar, baz" gives "foo", "bar" and "baz".
std::vector<std::string> query_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::size_t start = 0;
  std::size_t pos = 0;
  // The test drops the empty run between two adjacent separators, such as the comma and space
  // above.
  auto flush = [&](std::size_t end) {
    if (end > start) terms.push_back(lower_case(text.substr(start, end - start)));
  };
  while (pos < text.size()) {
    const Scalar s = next_scalar(text, pos);
    if (is_white_space(s.value) || is_ascii_punctuation(s.value)) {
      flush(pos);
      start = s.next;
    }
    pos = s.next;
  }
  flush(text.size());
  return terms;
}

// Has no length limit, unlike message_preview, so a match deep in a long message can still be
// found.
std::string message_plain_text(std::string_view body, const RenderContext& context) {
  const md::MarkdownDoc doc = md::parse_markdown(body);
  std::string text;
  for (std::size_t k = 0; k < doc.size(); ++k) {
    if (k > 0) text += ' ';
    block_text(doc[k], context, text);
  }
  return text;
}

std::vector<SnippetPart> highlight_ranges(std::string_view text, std::string_view query_text) {
  struct Range {
    std::size_t start;
    std::size_t end;
    auto operator<=>(const Range&) const = default;
  };
  std::vector<Range> ranges;
  const std::string lower = lower_case(text);
  // Offsets found in the lowered copy are applied to the original, which needs equal byte lengths.
  // When lowering changes the length, as with "İ", nothing is highlighted and the snippet starts
  // at the beginning.
  if (lower.size() == text.size()) {
    for (const std::string& word : query_terms(query_text)) {
      for (std::size_t at = lower.find(word); at != std::string::npos;
           at = lower.find(word, at + word.size())) {
        // A match must begin a word but need not end one: "cat" is marked in "category" but not in
        // "concat".
        if (at == 0 || !is_alphanumeric(scalar_before(lower, at)))
          ranges.push_back({at, at + word.size()});
      }
    }
    std::sort(ranges.begin(), ranges.end());
  }
  std::size_t window_start = 0;
  // The guard keeps the unsigned subtraction from wrapping, and rounding to a character start
  // keeps the window from splitting a UTF-8 sequence.
  if (!ranges.empty() && ranges.front().start >= snippet_lead_bytes + 1)
    window_start = char_start_at_or_before(text, ranges.front().start - snippet_lead_bytes);
  const std::size_t window_end =
      char_start_at_or_after(text, std::min(text.size(), window_start + snippet_window_bytes));

  std::vector<SnippetPart> parts;
  if (window_start > 0) parts.push_back({"\u2026", false});
  std::size_t pos = window_start;
  for (const Range& r : ranges) {
    // Ranges are sorted by start and then end, so of two overlapping ones the earlier wins. For
    // the words "in" and "inbox" at the same place, "in" is marked and "inbox" is skipped.
    if (r.start < pos || r.end > window_end) continue;
    if (r.start > pos) parts.push_back({std::string(text.substr(pos, r.start - pos)), false});
    parts.push_back({std::string(text.substr(r.start, r.end - r.start)), true});
    pos = r.end;
  }
  if (window_end > pos) parts.push_back({std::string(text.substr(pos, window_end - pos)), false});
  if (window_end < text.size()) parts.push_back({"\u2026", false});
  return parts;
}

// Gives one hit per message in the given order; choosing the messages is up to the caller.
std::vector<SearchHitView> build_search_hits(
    std::span<const model::Message> messages, const RenderContext& context,
    const std::function<std::string(const Uuid&)>& label_of, const Uuid& account_id,
    std::string_view query_text) {
  std::vector<SearchHitView> hits;
  hits.reserve(messages.size());
  for (const model::Message& m : messages) {
    SearchHitView hit;
    const std::string text = message_plain_text(preview_source_text(m), context);
    hit.account_id = account_id;
    hit.channel_id = m.channel;
    hit.channel_label = label_of(m.channel);
    hit.seq = m.seq;
    hit.thread_root_seq = m.thread_root_seq;
    hit.author = resolve_author(context, m.author_id, m.author_kind, m.author_name);
    hit.at = m.created_at;
    hit.snippet = highlight_ranges(text, query_text);
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace tressavo::core::views
