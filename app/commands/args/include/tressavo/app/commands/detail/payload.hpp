#pragma once
// How a payload is read: its text buffered once (upload data packed as it arrives), then each
// argument decoded from its member by the record reader. Used by decode.cpp and its tests.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/app/commands/decode.hpp"
#include "tressavo/core/model/codec.hpp"

namespace tressavo::app::commands::detail {

// The payload buffered: its content, and whether upload data went over its limit.
struct Payload {
  wire::Content content;
  bool bytes_too_large = false;
};

// Reads the payload text. With `pack_upload`, the array under args.data (or args[4]) is kept
// as one block of bytes while its elements are byte values, and never more than
// `byte_limit` of it; an element that is no byte value keeps the array's form with that
// element alone, so that the record reader reports it as it would.
wire::Result<Payload> read_payload(std::string_view text, bool pack_upload,
                                   std::size_t byte_limit = MAX_UPLOAD_BYTES);

// In the array form, the optional keys of the message commands' records may be left off at
// the end (they take none); the other records want every key but those with a default, null
// standing for none.
template <class R>
inline constexpr bool optional_keys_may_end_array = false;
template <>
inline constexpr bool optional_keys_may_end_array<SeqArgs> = true;
template <>
inline constexpr bool optional_keys_may_end_array<KeyArgs> = true;
template <>
inline constexpr bool optional_keys_may_end_array<SendArgs> = true;
template <>
inline constexpr bool optional_keys_may_end_array<EditArgs> = true;
template <>
inline constexpr bool optional_keys_may_end_array<ReactArgs> = true;
template <>
inline constexpr bool optional_keys_may_end_array<ThreadReadArgs> = true;
template <>
inline constexpr bool optional_keys_may_end_array<DraftArgs> = true;
template <>
inline constexpr bool optional_keys_may_end_array<FolderArgs> = true;
// The accepted host came later: the one-element form stays what it was.
template <>
inline constexpr bool optional_keys_may_end_array<EmailArgs> = true;
template <>
inline constexpr bool optional_keys_may_end_array<Draft> = true;
template <>
inline constexpr bool optional_keys_may_end_array<FileRef> = true;
// Its work hours and mute end take none when the array ends before them.
template <>
inline constexpr bool optional_keys_may_end_array<AccountNotifyPrefs> = true;

template <class R>
constexpr bool may_end_array_at(std::size_t k) {
  bool r = false;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ((i++ == k
              ? (r = f.presence == wire::Presence::Default || f.presence == wire::Presence::Flag ||
                     (optional_keys_may_end_array<R> &&
                      (f.presence == wire::Presence::Optional ||
                       f.presence == wire::Presence::OptionalNil)),
                 0)
              : 0),
         ...);
      },
      wire::schema_of<R>.fields);
  return r;
}

template <class R>
std::string_view record_length_text() {
  constexpr auto& s = wire::schema_of<R>;
  constexpr std::size_t n = std::decay_t<decltype(s)>::size;
  static constexpr auto text = wire::fixed_text<s.name.size() + 48>(
      "struct ", s.name, " with ", n, n == 1 ? " element" : " elements");
  return text.view();
}

// The array form's length: too long names the length; too short, the first key it lacks that
// may not be left off.
template <class R>
std::optional<wire::DecodeError> array_length_error(std::uint32_t length) {
  constexpr std::size_t n = std::decay_t<decltype(wire::schema_of<R>)>::size;
  if (length > n) return wire::invalid_length(length, "fewer elements in array");
  for (std::size_t k = length; k < n; ++k)
    if (!may_end_array_at<R>(k)) return wire::invalid_length(k, record_length_text<R>());
  return std::nullopt;
}

// A record from one value of buffered content.
template <class R>
wire::Result<R> decode_record_value(const wire::ContentRef& v) {
  if constexpr (wire::HasSchema<R>) {
    if (v.is_array()) {
      if (auto e = array_length_error<R>(v.size())) return wire::fail(std::move(*e));
    }
  }
  return wire::decode_content<R>(v);
}

}  // namespace tressavo::app::commands::detail
