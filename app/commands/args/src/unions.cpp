/*
 * Turns the tag text of a tagged union into the index of its variant. Both choose methods pass
 * their name table to one shared lookup, which returns the position of the match, or no_kind with
 * the error left in why.
 */
#include <array>
#include <string_view>

#include "tressavo/app/commands/records.hpp"

namespace tressavo::app::commands {
namespace {

// The tag must be a text naming a variant; anything else is the unknown-variant or type error.
template <std::size_t N>
std::size_t choose_by_text(const wire::Head& tag, const std::array<std::string_view, N>& names,
                           std::string_view expected, wire::DecodeError* why) {
  if (tag.kind != wire::Kind::Str) {
    *why = wire::invalid_type(tag, "variant identifier");
    return wire::detail::no_kind;
  }
  // The comparison is exact, letter case included.
  for (std::size_t k = 0; k < N; ++k)
    if (names[k] == tag.bytes) return k;
  *why = wire::unknown_variant(tag.bytes, expected);
  return wire::detail::no_kind;
}

constexpr std::array<std::string_view, 2> kCardTypes = {"call", "event"};
// The position is the variant number, so `around` gives 2 and the order must stay that of the
// variants. The expected text in choose repeats these names and changes with them.
constexpr std::array<std::string_view, 5> kAnchorTypes = {"latest", "firstUnread", "around",
                                                          "before", "after"};

}  // namespace

std::size_t DraftCardUnion::choose(const wire::Head& tag, wire::DecodeError* why) {
  return choose_by_text(tag, kCardTypes, "one of `call`, `event`", why);
}

std::size_t AnchorUnion::choose(const wire::Head& tag, wire::DecodeError* why) {
  return choose_by_text(tag, kAnchorTypes,
                        "one of `latest`, `firstUnread`, `around`, `before`, `after`", why);
}

}  // namespace tressavo::app::commands
