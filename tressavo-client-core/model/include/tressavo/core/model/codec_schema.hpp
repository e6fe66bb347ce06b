#pragma once
// What a type declares to the wire codec: field tables of records, enum tables, and the
// concepts that find them (see codec.hpp for how to declare each).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/content.hpp"
#include "tressavo/core/model/wire_error.hpp"

namespace tressavo::core::wire {

using common::Timestamp;
using common::Uuid;

template <class T>
struct Tag {
  using type = T;
};

// A value declared as a byte string: MessagePack bin (JSON: an array of byte values).
struct Bytes {
  std::vector<std::uint8_t> data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

template <class T>
struct Codec;  // specialised below for every kind of value

// What a source's own rules change in how plain enums read (see the plain enums below); the
// union readers read their content under rules of their own, whatever source the union is on.
enum class EmptyMapUnit : std::uint8_t { ByType, Yes, No };
struct ReadRules {
  bool enum_text_only = false;
  EmptyMapUnit empty_map_unit = EmptyMapUnit::ByType;
};

// ---- Field tables ----

enum class Presence : std::uint8_t { Required, Optional, OptionalNil, Flag, Default };
enum class Omit : std::uint8_t { Never, WhenEmpty, WhenFalse };

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T, class M>
struct Field {
  using record_type = T;
  using member_type = M;
  std::string_view name;
  M T::*member;
  Presence presence;
  Omit omit = Omit::Never;

  // Left out of a written record when the value is empty (a list or text).
  constexpr Field when_not_empty() const {
    Field f = *this;
    f.omit = Omit::WhenEmpty;
    return f;
  }
  // Left out of a written record when the value is false.
  constexpr Field when_true() const {
    Field f = *this;
    f.omit = Omit::WhenFalse;
    return f;
  }
};

namespace fields {
// Must be present and not nil; always written.
template <class T, class M>
constexpr Field<T, M> req(std::string_view name, M T::*m) {
  return {name, m, Presence::Required};
}
// std::optional: missing or nil reads as absent; left out when absent.
template <class T, class M>
constexpr Field<T, M> opt(std::string_view name, M T::*m) {
  static_assert(is_optional_v<M>, "opt fields are std::optional");
  return {name, m, Presence::Optional};
}
// std::optional: missing or nil reads as absent; written as nil when absent.
template <class T, class M>
constexpr Field<T, M> opt_nil(std::string_view name, M T::*m) {
  static_assert(is_optional_v<M>, "opt_nil fields are std::optional");
  return {name, m, Presence::OptionalNil};
}
// bool: missing reads as false (nil fails); written only when true.
template <class T, class M>
constexpr Field<T, M> flag(std::string_view name, M T::*m) {
  static_assert(std::is_same_v<M, bool>, "flag fields are bool");
  return {name, m, Presence::Flag, Omit::WhenFalse};
}
// Missing keeps the struct's default (nil fails); always written unless .when_not_empty() or
// .when_true() says otherwise.
template <class T, class M>
constexpr Field<T, M> dflt(std::string_view name, M T::*m) {
  return {name, m, Presence::Default};
}
}  // namespace fields

template <class T, class... Fs>
struct RecordSchema {
  using record_type = T;
  static constexpr std::size_t size = sizeof...(Fs);
  std::string_view name;
  std::tuple<Fs...> fields;
  bool binary_lists = false;

  // Read straight from MessagePack bytes (the frames' direct reading), binary data in place of
  // one of the record's lists is the list of its bytes, each a small unsigned integer: an empty
  // one reads as an empty list. Every other list refuses binary data.
  constexpr RecordSchema lists_from_binary() const {
    RecordSchema s = *this;
    s.binary_lists = true;
    return s;
  }
};

template <class F0, class... Fs>
constexpr auto record(std::string_view name, F0 f0, Fs... fs) {
  using T = typename F0::record_type;
  static_assert((std::is_same_v<T, typename Fs::record_type> && ...),
                "every field of a record names a member of the same struct");
  return RecordSchema<T, F0, Fs...>{name, std::tuple<F0, Fs...>{f0, fs...}};
}
// A record without fields (reads any map, skipping every entry, or an empty array).
template <class T>
constexpr auto record(std::string_view name) {
  return RecordSchema<T>{name, {}};
}

// ---- Enum tables ----

template <class E, std::size_t N>
struct EnumSpec {
  std::string_view name;
  std::array<E, N> values{};
  std::array<std::string_view, N> texts{};
  bool has_fallback = false;
  E fallback{};
  bool numbers = true;
  bool binary = true;
  bool empty_map_value = false;

  constexpr EnumSpec with_fallback(E e) const {
    auto s = *this;
    s.has_fallback = true;
    s.fallback = e;
    return s;
  }
  constexpr EnumSpec without_numbers() const {
    auto s = *this;
    s.numbers = false;
    return s;
  }
  constexpr EnumSpec without_binary() const {
    auto s = *this;
    s.binary = false;
    return s;
  }
  constexpr EnumSpec with_empty_map_value() const {
    auto s = *this;
    s.empty_map_value = true;
    return s;
  }
  constexpr std::optional<E> from_text(std::string_view t) const {
    for (std::size_t k = 0; k < N; ++k)
      if (texts[k] == t) return values[k];
    return std::nullopt;
  }
  constexpr std::string_view text(E e) const {
    for (std::size_t k = 0; k < N; ++k)
      if (values[k] == e) return texts[k];
    return has_fallback ? text(fallback) : std::string_view{};
  }
  // "one of `a`, `b`, `c`" for unknown-variant errors.
  std::string expected_text() const {
    std::string s = "one of ";
    for (std::size_t k = 0; k < N; ++k) {
      if (k) s += ", ";
      s += '`';
      s += texts[k];
      s += '`';
    }
    return s;
  }
};

template <class E, std::size_t N>
constexpr EnumSpec<E, N> enum_spec(std::string_view name,
                                   const std::pair<E, std::string_view> (&variants)[N]) {
  EnumSpec<E, N> s;
  s.name = name;
  for (std::size_t k = 0; k < N; ++k) {
    s.values[k] = variants[k].first;
    s.texts[k] = variants[k].second;
  }
  return s;
}

// ---- What a type declares ----

template <class T>
concept HasCustomCodec = requires(ContentRef v) {
  { wire_read(Tag<T>{}, v) } -> std::same_as<Result<T>>;
};
template <class T>
concept HasSchema = !HasCustomCodec<T> && requires {
  wire_schema(Tag<T>{});
};
template <class T>
concept HasEnumSpec = std::is_enum_v<T> && requires {
  wire_enum(Tag<T>{});
};

template <HasSchema T>
inline constexpr auto schema_of = wire_schema(Tag<T>{});
template <HasEnumSpec E>
inline constexpr auto enum_of = wire_enum(Tag<E>{});

}  // namespace tressavo::core::wire
