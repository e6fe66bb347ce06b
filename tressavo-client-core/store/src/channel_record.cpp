/*
 * Reads sequence ranges and thread drafts, each stored as a two-element array, through one shared
 * pair reader that passes on the first error.
 */
#include "tressavo/core/store/channel_record.hpp"

#include "tressavo/common/result.hpp"

namespace tressavo::core::store {

namespace {

// A pair stored as an array of exactly two elements.
template <class A, class B>
wire::Result<std::pair<A, B>> read_pair(wire::ContentRef value) {
  if (!value.is_array())
    return std::unexpected(wire::invalid_type(value.head(), "a tuple of size 2"));
  // Shorter and longer arrays fail alike, with the length found, so neither element is read unless
  // both are there and nothing follows them.
  if (value.size() != 2)
    return std::unexpected(wire::invalid_length(value.size(), "a tuple of size 2"));
  auto items = value.items();
  auto it = items.begin();
  auto a = TRY(wire::decode_content<A>(*it));
  ++it;
  auto b = TRY(wire::decode_content<B>(*it));
  return std::pair<A, B>{std::move(a), std::move(b)};
}

}  // namespace

wire::Result<SeqRange> wire_read(wire::Tag<SeqRange>, wire::ContentRef value) {
  auto p = TRY(read_pair<std::uint64_t, std::uint64_t>(value));
  return SeqRange{p.first, p.second};
}

wire::Result<ThreadDraft> wire_read(wire::Tag<ThreadDraft>, wire::ContentRef value) {
  auto p = TRY(read_pair<std::uint64_t, std::string>(value));
  return ThreadDraft{p.first, std::move(p.second)};
}

}  // namespace tressavo::core::store
