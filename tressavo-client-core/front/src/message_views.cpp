/*
 * Answers the front's synchronous view requests with JSON text that the view functions build from
 * the core's manager. A call passes its ids straight on and gives the result to json_answer, which
 * keeps the text or turns the core's error into the front's. The paged message read has one more
 * step, as its anchor is first mapped to the view layer's own type. No callback is involved: the
 * answer is the return value.
 */
#include "tressavo/core/front/message_views.hpp"

#include "front_values.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/window_commands.hpp"

namespace tressavo::core::front {

namespace {

// Latest and FirstUnread name no position, so their number is 0 and a.seq is ignored; Around with
// seq 42 becomes {around, 42}.
views::WindowAnchor window_anchor(PageAnchor a) {
  using K = views::WindowAnchor::Kind;
  switch (a.kind) {
    case PageAnchor::Kind::Latest:
      return {K::latest, 0};
    case PageAnchor::Kind::FirstUnread:
      return {K::first_unread, 0};
    case PageAnchor::Kind::Around:
      return {K::around, a.seq};
    case PageAnchor::Kind::Before:
      return {K::before, a.seq};
    case PageAnchor::Kind::After:
      return {K::after, a.seq};
  }
  // Reached only by a kind outside the cases above, since each of them returns.
  return {K::latest, 0};
}

}  // namespace

Result<std::string> messages_json(Core& core, const Uuid& account, const Uuid& channel,
                                  PageAnchor anchor, std::uint32_t limit) {
  return json_answer(
      views::message_page_json(*core.manager(), account, channel, window_anchor(anchor), limit));
}

Result<std::string> thread_json(Core& core, const Uuid& account, const Uuid& channel,
                                std::uint64_t root_seq) {
  return json_answer(views::thread_json(*core.manager(), account, channel, root_seq));
}

Result<std::string> everything_json(Core& core) {
  return json_answer(views::everything_json(*core.manager()));
}

Result<std::string> saved_json(Core& core, const Uuid& account) {
  return json_answer(views::saved_json(*core.manager(), account));
}

Result<std::string> scheduled_json(Core& core, const Uuid& account) {
  return json_answer(views::scheduled_json(*core.manager(), account));
}

Result<std::string> draft_json(Core& core, const Uuid& account, const Uuid& channel,
                               std::optional<std::uint64_t> thread_root) {
  return json_answer(views::draft_json(*core.manager(), account, channel, thread_root));
}

Result<std::string> quick_switch_json(Core& core, std::string_view query) {
  return json_answer(views::quick_switch_json(*core.manager(), query));
}

}  // namespace tressavo::core::front
