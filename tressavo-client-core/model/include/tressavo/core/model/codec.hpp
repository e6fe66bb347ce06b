#pragma once
// The wire codec of the data model: one constexpr field table per record drives the readers and
// writers of every form (MessagePack, JSON text, JSON value trees, buffered content).
//
// ---- Declaring a record ------------------------------------------------------------------
//
//   struct Read {
//     Uuid channel;                               // 16-byte id: bin 16 / hyphenated text
//     std::optional<std::uint64_t> thread_root_seq;
//     std::uint64_t seq = 0;
//     bool unread = false;
//     std::vector<std::string> labels;            // a list
//     AuthorKind kind = AuthorKind::User;         // a plain enum, see below
//     friend bool operator==(const Read&, const Read&) = default;
//   };
//   // In the record's own namespace (found by argument-dependent lookup), after the struct:
//   constexpr auto wire_schema(wire::Tag<Read>) {
//     using namespace wire::fields;
//     return wire::record("Read",
//         req("channel", &Read::channel),            // missing or nil: error; always written
//         opt("thread_root_seq", &Read::thread_root_seq),  // std::optional; left out when absent
//         req("seq", &Read::seq),
//         flag("unread", &Read::unread),             // bool; missing = false; written only if true
//         dflt("labels", &Read::labels).when_not_empty(),  // missing = the struct's default;
//                                                    // nil fails; here written only if non-empty
//         req("kind", &Read::kind));
//   }
//   // opt_nil("x", &R::x): an std::optional written as nil when absent (and counted).
//   // dflt(...) alone is always written; .when_true() writes a bool dflt field only when true.
//
// A missing `dflt` or `flag` field keeps the value of the struct's default member initializer,
// so give those fields their defaults in the struct. Reading: a map (keys as text, as binary
// with the same bytes, or as the field's position from 0; unknown keys skipped; a repeated
// field refused, also when given once by name and once by position) or an array in declaration
// order (trailing fields without `req` may be missing, extra elements fail). Writing: a map in
// declaration order whose header counts only the entries written; JSON text in declaration
// order; a JSON value tree sorted by key.
//
// ---- Declaring a plain enum --------------------------------------------------------------
//
//   enum class AuthorKind { User, Bot, System, Webhook };
//   constexpr auto wire_enum(wire::Tag<AuthorKind>) {
//     return wire::enum_spec<AuthorKind>("AuthorKind", {{AuthorKind::User, "user"},
//         {AuthorKind::Bot, "bot"}, {AuthorKind::System, "system"}, {AuthorKind::Webhook,
//         "webhook"}});
//   }
//   // .with_fallback(E::Unknown): every other text (and position) reads as that variant.
//   // .without_numbers(): MessagePack positions (0, 1, ...) are refused.
//   // .without_binary(): MessagePack binary data in place of the text is refused.
//   // .with_empty_map_value(): the single-key map form may hold {} as well as nil.
// Read: the text (exact, case-sensitive); in MessagePack also binary data with the same bytes
// and the variant's position as an unsigned integer; everywhere a map of exactly one entry
// whose key names the variant and whose value is nil. Written as the text.
//
// ---- Enums with data ---------------------------------------------------------------------
//
// A std::variant of records in the single-key, internally tagged, adjacently tagged or untagged
// form, with an optional fallback alternative: declare `wire_union` (union_codec.hpp).
//
// ---- Irregular types: hand-written codecs on buffered content ----------------------------
//
// A type with `wire_read` (reading) and `wire_write` (writing) in its namespace is read by
// first buffering the value into Content, from any source, then calling wire_read. Example:
// an adjacently tagged union {"kind": ..., "data": ...} with a fallback.
//
//   struct UnknownKind { std::string kind; bool operator==(const UnknownKind&) const = default; };
//   struct Attachment { std::variant<FileInfo, UnknownKind> v; ... };
//
//   inline wire::Result<Attachment> wire_read(wire::Tag<Attachment>, wire::ContentRef value) {
//     if (!value.is_map()) return std::unexpected(wire::invalid_type(value.head(), "a map"));
//     std::optional<std::string_view> kind;
//     wire::ContentRef data;
//     for (auto [k, v] : value.entries()) {
//       auto name = k.text();
//       if (name == "kind") {
//         if (kind) return std::unexpected(wire::duplicate_field("kind"));
//         kind = v.text();
//         if (!kind) return std::unexpected(wire::invalid_type(v.head(), "a string"));
//       } else if (name == "data") {
//         data = v;
//       }
//     }
//     if (!kind) return std::unexpected(wire::missing_field("kind"));
//     if (*kind == "file" && data.valid()) {            // known kind: read its data
//       if (auto f = wire::decode_content<FileInfo>(data)) return Attachment{*f};
//     }
//     return Attachment{UnknownKind{std::string(*kind)}};     // the fallback
//   }
//   template <class Out>
//   void wire_write(const Attachment& a, Out& out) {
//     if (auto* f = std::get_if<FileInfo>(&a.v)) {
//       out.map(2); out.key("kind"); out.str("file"); out.key("data");
//       wire::write_value(*f, out); out.end_map();
//     } else {
//       out.map(1); out.key("kind"); out.str(std::get<UnknownKind>(a.v).kind); out.end_map();
//     }
//   }
//
// An internally tagged variant ({"type": "header", ...fields}) reads its fields with
// wire::decode_content<HeaderBlock>(value) on the whole map: the tag key is not one of the
// variant's fields, so it is skipped like any unknown key. To write one:
//   out.map(1 + wire::record_entry_count(h)); out.key("type"); out.str("header");
//   wire::write_record_fields(h, out); out.end_map();
// `Out` is any writer: MsgpackWriter, JsonTextWriter, JsonTreeWriter<J>; `Out::human_readable`
// is true for JSON. Error texts: wire::missing_field, duplicate_field, invalid_length,
// invalid_type, unknown_variant (wire_error.hpp); ContentRef in content.hpp.
//
// A scalar-like type may instead specialise wire::Codec<T> (from an enclosing namespace) with
//   template <class S> static Result<T> read(const Head& h, S& src);   // h: the value's head
//   template <class W> static void write(const T& v, W& out);
// optionally adding `read_into(h, src, T&) -> bool` (errors via src.set_error) and
// `take_raw(MsgpackReader&, T&) -> bool` (recognise the usual bytes, else leave them).
// Note: no source checks a str's UTF-8; the text codecs do, so a value no text field reads
// (an unknown key's, an enum's unknown text) never fails on it.
//
// ---- Entry points ------------------------------------------------------------------------
//   encode_msgpack(v) -> std::vector<std::uint8_t>          (shortest forms, map per record)
//   decode_msgpack<T>(bytes, budget = 32) -> Result<T>     (the whole input, nothing after)
//   read_msgpack<T>(reader) / write_msgpack(v, writer)     (one value inside a larger one)
//   decode_json_text<T>(text), decode_json_value<T>(json), decode_content<T>(content or ref)
//   encode_json_text(v) -> std::string (declaration order), encode_json_value(v) -> json
//   (sorted keys), encode_json_ordered(v) -> ordered_json.
// Budgets: MessagePack 32 (31 nested levels read, 32 fail); JSON 128 nested levels read.
#include <array>
#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/content.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/model/msgpack.hpp"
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

// ---- Generic helpers ----

namespace detail {
// A source that reads MessagePack straight from the bytes, under whatever rules: its common fixed
// forms (a fixstr key naming a field, a 16-byte id) can be matched on the bytes without a head.
template <class S>
constexpr bool has_raw_bytes = std::is_base_of_v<MsgpackReader, S> || requires(S& s) {
  { s.raw() } -> std::same_as<MsgpackReader&>;
};
template <class S>
[[gnu::always_inline]] inline MsgpackReader& raw_bytes(S& s) {
  if constexpr (std::is_base_of_v<MsgpackReader, S>)
    return s;
  else
    return s.raw();
}
// The fast path of reading: straight into an existing value, false on failure with the error
// kept in the source (src.error()). Codecs may offer read_into; the others are read whole.
template <class T, class S>
bool read_into(const Head& h, S& src, T& out) {
  if constexpr (requires { Codec<T>::read_into(h, src, out); }) {
    return Codec<T>::read_into(h, src, out);
  } else {
    auto r = Codec<T>::read(h, src);
    if (!r) {
      src.set_error(std::move(r).error());
      return false;
    }
    out = std::move(*r);
    return true;
  }
}
using Pos = const std::uint8_t*;

// ---- Reading MessagePack straight from the bytes ----
//
// Every value from a source over MessagePack bytes is read by value_at: its inline case takes
// the usual form (what our writers write and the server sends) with the position in a local,
// and anything else goes on from the same position through the general step of the value's
// codec (read_cold). Nothing is read twice: a value either matches its usual form as a whole or
// is left untouched for the general step. A nullptr position means an error, kept in the source.

// The general step for one value at p (depth: the nesting budget left there).
template <class X, class S>
[[gnu::noinline]] Pos read_cold(S& src, Pos p, unsigned depth, X& out) {
  MsgpackReader& r = raw_bytes(src);
  r.seek(p, depth);
  Head h(no_init);
  if (!src.head(h) || !read_into(h, src, out)) return nullptr;
  return r.position();
}
template <class S>
Pos refuse_at(S& src, DecodeError e) {
  src.set_error(std::move(e));
  return nullptr;
}

// A str of any length form that fits: its bytes, or null.
[[gnu::always_inline]] inline Pos text_at(Pos p, Pos end, std::string_view& t) {
  if (p == end) return nullptr;
  const std::uint8_t b = *p;
  std::size_t n;
  Pos s;
  if ((b & 0xe0) == 0xa0) {
    n = b & 0x1f;
    s = p + 1;
  } else if (b == 0xd9) {
    if (end - p < 2) return nullptr;
    n = p[1];
    s = p + 2;
  } else if (b == 0xda) {
    if (end - p < 3) return nullptr;
    n = std::size_t{p[1]} << 8 | p[2];
    s = p + 3;
  } else {
    return nullptr;
  }
  if (static_cast<std::size_t>(end - s) < n) return nullptr;
  t = std::string_view(reinterpret_cast<const char*>(s), n);
  return s + n;
}
// An unsigned integer in any of its forms, or null.
[[gnu::always_inline]] inline Pos unsigned_at(Pos p, Pos end, std::uint64_t& v) {
  if (p == end) return nullptr;
  const std::uint8_t b = *p;
  if (b <= 0x7f) {
    v = b;
    return p + 1;
  }
  if (b < 0xcc || b > 0xcf) return nullptr;
  const std::size_t w = std::size_t{1} << (b - 0xcc);
  if (static_cast<std::size_t>(end - p) <= w) return nullptr;
  std::uint64_t x = 0;
  for (std::size_t i = 1; i <= w; ++i) x = x << 8 | p[i];
  v = x;
  return p + 1 + w;
}
// The count of a fixmap or map 16 (map) or of a fixarray or array 16, or null.
[[gnu::always_inline]] inline Pos container_at(Pos p, Pos end, bool map, std::uint32_t& n) {
  if (p == end) return nullptr;
  const std::uint8_t b = *p;
  if ((b & 0xf0) == (map ? 0x80 : 0x90)) {
    n = b & 0x0f;
    return p + 1;
  }
  if (b == (map ? 0xde : 0xdc)) {
    if (end - p < 3) return nullptr;
    n = std::uint32_t{p[1]} << 8 | p[2];
    return p + 3;
  }
  return nullptr;
}

// One value at p: a codec's `at` (containers and records, which go on inline inside), else its
// `usual` form (scalars: the position after it, or null to leave it to the general step).
template <class X, class S>
[[gnu::always_inline]] inline Pos value_at(S& src, Pos p, Pos end, unsigned depth, X& out) {
  if constexpr (requires { Codec<X>::at(src, p, end, depth, out); }) {
    return Codec<X>::at(src, p, end, depth, out);
  } else {
    if constexpr (requires { Codec<X>::usual(p, end, out); }) {
      if (Pos q = Codec<X>::usual(p, end, out)) return q;
    }
    return read_cold(src, p, depth, out);
  }
}
// The next value of src, on any source.
template <class T, class S>
bool read_next_into(S& src, T& out) {
  if constexpr (has_raw_bytes<S>) {
    MsgpackReader& r = raw_bytes(src);
    const unsigned depth = r.depth_left();
    Pos q = value_at(src, r.position(), r.limit(), depth, out);
    if (!q) return false;
    r.seek(q, depth);
    return true;
  } else {
    Head h(no_init);
    if (!src.head(h)) return false;
    return read_into(h, src, out);
  }
}
// n bytes from s to d (both at least n long), the short lengths inline: most field texts are.
[[gnu::always_inline]] inline void copy_bytes(char* d, const char* s, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n < 4) {
    for (std::size_t k = 0; k < n; ++k) d[k] = s[k];
  } else {
    std::memcpy(d, s, n);
  }
}
// out = t. The readers mostly fill fresh strings: sized once and copied, without the general
// replace path of assign(). (libstdc++ 12 may hand the callback the grown capacity instead of
// the size asked for, so the size is taken from t.)
[[gnu::flatten]] inline void assign_text(std::string& out, std::string_view t) {
  out.resize_and_overwrite(t.size(), [t](char* p, std::size_t) {
    copy_bytes(p, t.data(), t.size());
    return t.size();
  });
}
template <class S>
bool refuse(S& src, DecodeError e) {
  src.set_error(std::move(e));
  return false;
}
}  // namespace detail

// Reads one value of type T from a source (MsgpackReader or ContentReader).
template <class T, class S>
Result<T> read_value(S& src) {
  if constexpr (std::is_default_constructible_v<T> &&
                requires(const Head& h, T& out) { Codec<T>::read_into(h, src, out); }) {
    // Built in place, and the one object returned (so it is not moved at the end).
    Result<T> out{std::in_place};
    if (!detail::read_next_into(src, *out)) out = fail(src.error());
    return out;
  } else {
    Head h(no_init);
    if (!src.head(h)) return fail(src.error());
    return Codec<T>::read(h, src);
  }
}

template <class T, class W>
void write_value(const T& v, W& out) {
  Codec<T>::write(v, out);
}

namespace detail {
template <class S>
bool from_msgpack(const S& s) {
  return s.msgpack_origin;
}
inline Head byte_head(std::uint8_t b) {
  Head h;
  h.kind = Kind::Uint;
  h.width = b < 0x80 ? 0 : 1;
  h.u = b;
  return h;
}
template <class N>
constexpr std::string_view int_name() {
  if constexpr (std::is_signed_v<N>) {
    switch (sizeof(N)) {
      case 1:
        return "i8";
      case 2:
        return "i16";
      case 4:
        return "i32";
      default:
        return "i64";
    }
  } else {
    switch (sizeof(N)) {
      case 1:
        return "u8";
      case 2:
        return "u16";
      case 4:
        return "u32";
      default:
        return "u64";
    }
  }
}
}  // namespace detail

// ---- Scalars ----

template <class N>
requires(std::is_integral_v<N> && !std::is_same_v<N, bool>) struct Codec<N> {
  [[gnu::always_inline]] static detail::Pos usual(detail::Pos p, detail::Pos end, N& out) {
    std::uint64_t v;
    detail::Pos q = detail::unsigned_at(p, end, v);
    if (!q || v > static_cast<std::uint64_t>(std::numeric_limits<N>::max())) return nullptr;
    out = static_cast<N>(v);
    return q;
  }
  template <class S>
  [[gnu::always_inline]] static bool read_into(const Head& h, S& src, N& out) {
    using L = std::numeric_limits<N>;
    if (h.kind == Kind::Uint && h.u <= static_cast<std::uint64_t>(L::max())) {
      out = static_cast<N>(h.u);
      return true;
    }
    auto r = read(h, src);
    if (!r) return detail::refuse(src, std::move(r).error());
    out = *r;
    return true;
  }
  template <class S>
  static Result<N> read(const Head& h, S&) {
    constexpr auto name = detail::int_name<N>();
    using L = std::numeric_limits<N>;
    if (h.kind == Kind::Uint) {
      if (h.u > static_cast<std::uint64_t>(L::max())) return std::unexpected(out_of_range(h, name));
      return static_cast<N>(h.u);
    }
    if (h.kind == Kind::Int) {
      if (h.i < static_cast<std::int64_t>(L::min()) ||
          (h.i > 0 && static_cast<std::uint64_t>(h.i) > static_cast<std::uint64_t>(L::max())))
        return std::unexpected(out_of_range(h, name));
      return static_cast<N>(h.i);
    }
    return std::unexpected(invalid_type(h, name));
  }
  template <class W>
  static void write(N v, W& out) {
    if constexpr (std::is_signed_v<N>)
      out.sint(v);
    else
      out.uint(v);
  }

 private:
  static DecodeError out_of_range(const Head& h, std::string_view name) {
    return invalid_value(describe(h), name);
  }
};

template <>
struct Codec<bool> {
  [[gnu::always_inline]] static detail::Pos usual(detail::Pos p, detail::Pos end, bool& out) {
    if (p == end || (*p | 1) != 0xc3) return nullptr;
    out = *p == 0xc3;
    return p + 1;
  }
  template <class S>
  [[gnu::always_inline]] static bool read_into(const Head& h, S& src, bool& out) {
    if (h.kind != Kind::Bool) return detail::refuse(src, invalid_type(h, "a boolean"));
    out = h.boolean;
    return true;
  }
  template <class S>
  static Result<bool> read(const Head& h, S&) {
    if (h.kind == Kind::Bool) return h.boolean;
    return std::unexpected(invalid_type(h, "a boolean"));
  }
  template <class W>
  static void write(bool v, W& out) {
    out.boolean(v);
  }
};

template <>
struct Codec<double> {
  template <class S>
  static Result<double> read(const Head& h, S&) {
    if (h.kind == Kind::Float) return h.f;
    if (h.kind == Kind::Uint) return static_cast<double>(h.u);
    if (h.kind == Kind::Int) return static_cast<double>(h.i);
    return std::unexpected(invalid_type(h, "f64"));
  }
  template <class W>
  static void write(double v, W& out) {
    out.float64(v);
  }
};

template <>
struct Codec<std::string> {
  [[gnu::always_inline]] static detail::Pos usual(detail::Pos p, detail::Pos end,
                                                  std::string& out) {
    std::string_view t;
    detail::Pos q = detail::text_at(p, end, t);
    if (!q || !valid_text(t)) return nullptr;
    detail::assign_text(out, t);
    return q;
  }
  template <class S>
  static bool read_into(const Head& h, S& src, std::string& out) {
    if (h.kind == Kind::Str) {
      // Text is checked where a text field reads it, and only there: a value that no field
      // takes is skipped whatever its bytes, on every source.
      if (!valid_text(h.bytes)) return detail::refuse(src, {std::string(INVALID_TEXT)});
      detail::assign_text(out, h.bytes);
      return true;
    }
    if (h.kind == Kind::Bin && detail::from_msgpack(src) && valid_text(h.bytes)) {
      detail::assign_text(out, h.bytes);
      return true;
    }
    return detail::refuse(src, invalid_type(h, "a string"));
  }
  template <class S>
  static Result<std::string> read(const Head& h, S& src) {
    std::string out;
    if (!read_into(h, src, out)) return fail(src.error());
    return out;
  }
  template <class W>
  static void write(const std::string& v, W& out) {
    out.str(v);
  }
};

template <>
struct Codec<Bytes> {
  template <class S>
  static Result<Bytes> read(const Head& h, S& src) {
    if (h.kind == Kind::Bin) {
      auto p = reinterpret_cast<const std::uint8_t*>(h.bytes.data());
      return Bytes{std::vector<std::uint8_t>(p, p + h.bytes.size())};
    }
    if (h.kind == Kind::Array) {
      Bytes b;
      b.data.reserve(std::min<std::size_t>(h.count, 4096));
      for (std::uint32_t k = 0; k < h.count; ++k) {
        auto x = read_value<std::uint8_t>(src);
        if (!x) return std::unexpected(std::move(x).error());
        b.data.push_back(*x);
      }
      src.leave();
      return b;
    }
    return std::unexpected(invalid_type(h, "a byte string"));
  }
  template <class W>
  static void write(const Bytes& v, W& out) {
    out.bin(v.data);
  }
};

template <>
struct Codec<Uuid> {
  // bin 8 of 16 bytes, as every writer of ours puts it.
  [[gnu::always_inline]] static detail::Pos usual(detail::Pos p, detail::Pos end, Uuid& out) {
    if (end - p < 18 || p[0] != 0xc4 || p[1] != 16) return nullptr;
    std::memcpy(out.bytes.data(), p + 2, 16);
    return p + 18;
  }
  template <class S>
  [[gnu::always_inline]] static bool read_into(const Head& h, S& src, Uuid& out) {
    if (h.kind == Kind::Bin && h.bytes.size() == 16) {
      std::memcpy(out.bytes.data(), h.bytes.data(), 16);
      return true;
    }
    auto r = read(h, src);
    if (!r) return detail::refuse(src, std::move(r).error());
    out = *r;
    return true;
  }
  template <class S>
  static Result<Uuid> read(const Head& h, S& src) {
    if (h.kind == Kind::Str) return from_text(h.bytes);
    if (h.kind == Kind::Bin) {
      if (h.bytes.size() != 16) return std::unexpected(invalid_length(h.bytes.size(), "16 bytes"));
      Uuid id;
      std::memcpy(id.bytes.data(), h.bytes.data(), 16);
      return id;
    }
    if constexpr (S::direct) {
      if (h.kind == Kind::Array) {
        if (h.count != 16) return std::unexpected(invalid_length(h.count, "16 elements"));
        Uuid id;
        for (auto& b : id.bytes) {
          auto x = read_value<std::uint8_t>(src);
          if (!x) return std::unexpected(std::move(x).error());
          b = *x;
        }
        src.leave();
        return id;
      }
    }
    return std::unexpected(invalid_type(h, "a UUID"));
  }
  template <class W>
  static void write(const Uuid& v, W& out) {
    if constexpr (W::human_readable) {
      char text[36];
      common::format_uuid(v, text);
      out.str(std::string_view(text, 36));
    } else {
      out.bin(v.bytes);
    }
  }

 private:
  static Result<Uuid> from_text(std::string_view t) {
    auto r = Uuid::parse(t);
    if (!r) return fail("invalid UUID: " + r.error());
    return *r;
  }
};

template <>
struct Codec<Timestamp> {
  // An unsigned integer (uint 64 for every instant after 1970-01-01T01:11:35Z).
  [[gnu::always_inline]] static detail::Pos usual(detail::Pos p, detail::Pos end, Timestamp& out) {
    std::uint64_t v;
    detail::Pos q = detail::unsigned_at(p, end, v);
    if (!q || v > static_cast<std::uint64_t>(common::TIMESTAMP_MAX.micros)) return nullptr;
    out.micros = static_cast<std::int64_t>(v);
    return q;
  }
  template <class S>
  static bool read_into(const Head& h, S& src, Timestamp& out) {
    if (h.kind == Kind::Uint && h.u <= static_cast<std::uint64_t>(common::TIMESTAMP_MAX.micros)) {
      out.micros = static_cast<std::int64_t>(h.u);
      return true;
    }
    if (h.kind == Kind::Int && common::in_timestamp_range(h.i)) {
      out.micros = h.i;
      return true;
    }
    auto r = read(h, src);
    if (!r) return detail::refuse(src, std::move(r).error());
    out = *r;
    return true;
  }
  template <class S>
  static Result<Timestamp> read(const Head& h, S&) {
    std::expected<Timestamp, std::string> r;
    switch (h.kind) {
      case Kind::Uint:
        r = common::timestamp_from_unsigned(h.u);
        break;
      case Kind::Int:
        r = common::timestamp_from_signed(h.i);
        break;
      case Kind::Str:
        r = common::timestamp_from_text(h.bytes);
        break;
      default:
        return std::unexpected(invalid_type(h, common::TIMESTAMP_EXPECTED));
    }
    if (!r) return fail(std::move(r).error());
    return *r;
  }
  template <class W>
  static void write(Timestamp v, W& out) {
    if constexpr (W::human_readable) {
      auto t = common::format_rfc3339_micros(v);
      out.str(t.view());
    } else {
      out.sint(v.micros);
    }
  }
};

// Any value, kept as buffered content (for data a type carries without interpreting it).
template <>
struct Codec<Content> {
  template <class S>
  static Result<Content> read(const Head& h, S& src) {
    if constexpr (std::is_same_v<S, MsgpackReader>) {
      return buffer_msgpack(src, h);
    } else {
      ContentBuilder b(src.msgpack_origin ? Origin::Msgpack : Origin::Json);
      b.copy(src.take(h));
      return b.finish();
    }
  }
  template <class W>
  static void write(const Content& v, W& out) {
    if (v.empty())
      out.nil();
    else
      write_content(v.root(), out);
  }
};

// ---- Containers ----

template <class X>
struct Codec<std::optional<X>> {
  // nil, or the value's own reading.
  template <class S>
  [[gnu::always_inline]] static detail::Pos at(
      S& src, detail::Pos p, detail::Pos end, unsigned depth,
      std::optional<X>& out) requires std::is_default_constructible_v<X> {
    if (p != end && *p == 0xc0) {
      out.reset();
      return p + 1;
    }
    if (p == end) return detail::read_cold(src, p, depth, out);
    return detail::value_at(src, p, end, depth, out.emplace());
  }
  template <class S>
  static bool read_into(const Head& h, S& src, std::optional<X>& out) {
    if (h.kind == Kind::Nil) {
      out.reset();
      return true;
    }
    if constexpr (std::is_default_constructible_v<X>) {
      out.emplace();
      return detail::read_into(h, src, *out);
    } else {
      auto r = Codec<X>::read(h, src);
      if (!r) return detail::refuse(src, std::move(r).error());
      out.emplace(std::move(*r));
      return true;
    }
  }
  template <class S>
  static Result<std::optional<X>> read(const Head& h, S& src) {
    if (h.kind == Kind::Nil) return std::optional<X>{};
    auto r = Codec<X>::read(h, src);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<X>{std::move(*r)};
  }
  template <class W>
  static void write(const std::optional<X>& v, W& out) {
    if (v)
      Codec<X>::write(*v, out);
    else
      out.nil();
  }
};

// Whether MessagePack binary data in place of a list of X reads as the list of its bytes, as the
// frame records take it. A type whose lists are plain arrays only refuses binary data there:
//   template <> inline constexpr bool wire::list_from_binary<Block> = false;
template <class X>
inline constexpr bool list_from_binary = true;

template <class X>
struct Codec<std::vector<X>> {
  template <class S>
  static detail::Pos at(S& src, detail::Pos p, detail::Pos end, unsigned depth,
                        std::vector<X>& out) requires std::is_default_constructible_v<X> {
    std::uint32_t n;
    detail::Pos q = detail::container_at(p, end, false, n);
    // Each element takes at least a byte: a count beyond the input is not reserved for.
    if (!q || depth <= 1 || n > static_cast<std::size_t>(end - q))
      return detail::read_cold(src, p, depth, out);
    out.clear();
    if (n == 0) return q;
    out.reserve(n);
    for (std::uint32_t k = 0; k < n && q; ++k)
      q = detail::value_at(src, q, end, depth - 1, out.emplace_back());
    return q;
  }
  template <class S>
  static bool read_into(const Head& h, S& src,
                        std::vector<X>& out) requires std::is_default_constructible_v<X> {
    if (h.kind != Kind::Array) {
      auto r = read(h, src);
      if (!r) return detail::refuse(src, std::move(r).error());
      out = std::move(*r);
      return true;
    }
    out.clear();
    out.reserve(std::min<std::size_t>(h.count, 1024));
    for (std::uint32_t k = 0; k < h.count; ++k) {
      if (!detail::read_next_into(src, out.emplace_back())) return false;
    }
    src.leave();
    return true;
  }
  template <class S>
  static Result<std::vector<X>> read(const Head& h, S& src) {
    std::vector<X> out;
    if (h.kind == Kind::Array) {
      out.reserve(std::min<std::size_t>(h.count, 1024));
      for (std::uint32_t k = 0; k < h.count; ++k) {
        auto x = read_value<X>(src);
        if (!x) return std::unexpected(std::move(x).error());
        out.push_back(std::move(*x));
      }
      src.leave();
      return out;
    }
    // MessagePack binary data in place of a list is a list of its bytes.
    if (h.kind == Kind::Bin && list_from_binary<X> && detail::from_msgpack(src)) {
      out.reserve(h.bytes.size());
      for (char c : h.bytes) {
        auto x = Codec<X>::read(detail::byte_head(static_cast<std::uint8_t>(c)), src);
        if (!x) return std::unexpected(std::move(x).error());
        out.push_back(std::move(*x));
      }
      return out;
    }
    return std::unexpected(invalid_type(h, "a sequence"));
  }
  template <class W>
  static void write(const std::vector<X>& v, W& out) {
    out.array(v.size());
    for (const auto& x : v) Codec<X>::write(x, out);
    out.end_array();
  }
};

// A map with text keys; written in key order. A repeated key is refused.
template <class X>
struct Codec<std::map<std::string, X>> {
  template <class S>
  static Result<std::map<std::string, X>> read(const Head& h, S& src) {
    if (h.kind != Kind::Map) return std::unexpected(invalid_type(h, "a map"));
    std::map<std::string, X> out;
    for (std::uint32_t k = 0; k < h.count; ++k) {
      auto key = read_value<std::string>(src);
      if (!key) return std::unexpected(std::move(key).error());
      auto v = read_value<X>(src);
      if (!v) return std::unexpected(std::move(v).error());
      if (!out.emplace(std::move(*key), std::move(*v)).second)
        return fail("duplicate key in a map");
    }
    src.leave();
    return out;
  }
  template <class W>
  static void write(const std::map<std::string, X>& v, W& out) {
    out.map(v.size());
    for (const auto& [k, x] : v) {
      out.key(k);
      Codec<X>::write(x, out);
    }
    out.end_map();
  }
};

namespace detail {
// The bytes of s from `off` as a native-endian word of W bytes, at compile time.
template <class W>
constexpr W constant_word(std::string_view s, std::size_t off) {
  W w = 0;
  for (std::size_t k = 0; k < sizeof(W); ++k) {
    auto b = static_cast<W>(static_cast<unsigned char>(s[off + k]));
    if constexpr (std::endian::native == std::endian::little)
      w |= b << (8 * k);
    else
      w |= b << (8 * (sizeof(W) - 1 - k));
  }
  return w;
}
template <class W>
[[gnu::always_inline]] inline W load_word(const char* p) {
  W w;
  std::memcpy(&w, p, sizeof(W));
  return w;
}
// The K.size() bytes at p == K, a compile-time constant: a few word compares.
template <const std::string_view& K>
[[gnu::always_inline]] inline bool equals_constant(const char* p) {
  constexpr std::size_t n = K.size();
  if constexpr (n == 0) {
    return true;
  } else if constexpr (n < 4) {
    for (std::size_t k = 0; k < n; ++k)
      if (p[k] != K[k]) return false;
    return true;
  } else if constexpr (n <= 8) {
    constexpr auto a = constant_word<std::uint32_t>(K, 0);
    constexpr auto b = constant_word<std::uint32_t>(K, n - 4);
    return ((load_word<std::uint32_t>(p) ^ a) | (load_word<std::uint32_t>(p + n - 4) ^ b)) == 0;
  } else if constexpr (n <= 16) {
    constexpr auto a = constant_word<std::uint64_t>(K, 0);
    constexpr auto b = constant_word<std::uint64_t>(K, n - 8);
    return ((load_word<std::uint64_t>(p) ^ a) | (load_word<std::uint64_t>(p + n - 8) ^ b)) == 0;
  } else {
    return std::memcmp(p, K.data(), n) == 0;
  }
}
// Name as MessagePack writes a short key: the fixstr header byte and the bytes, one constant.
template <const std::string_view& Name>
struct FixstrKey {
  static constexpr std::size_t size = Name.size() + 1;
  static constexpr std::array<char, size> bytes = [] {
    std::array<char, size> a{};
    a[0] = static_cast<char>(0xa0 | Name.size());
    for (std::size_t i = 0; i < Name.size(); ++i) a[i + 1] = Name[i];
    return a;
  }();
  static constexpr std::string_view text{bytes.data(), size};
};
// The bytes from p (up to end) go on with Name as a fixstr key.
template <const std::string_view& Name>
[[gnu::always_inline]] inline bool fixstr_key_at(const std::uint8_t* p, const std::uint8_t* end) {
  if constexpr (Name.size() >= 32) {
    return false;  // not a fixstr
  } else {
    using K = FixstrKey<Name>;
    return static_cast<std::size_t>(end - p) >= K::size &&
           equals_constant<K::text>(reinterpret_cast<const char*>(p));
  }
}
// a == b, inline for the short texts of names and kinds.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8 && n <= 16)
    return ((load_word<std::uint64_t>(x) ^ load_word<std::uint64_t>(y)) |
            (load_word<std::uint64_t>(x + n - 8) ^ load_word<std::uint64_t>(y + n - 8))) == 0;
  if (n >= 4 && n < 8)
    return ((load_word<std::uint32_t>(x) ^ load_word<std::uint32_t>(y)) |
            (load_word<std::uint32_t>(x + n - 4) ^ load_word<std::uint32_t>(y + n - 4))) == 0;
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i)
      if (x[i] != y[i]) return false;
    return true;
  }
  return std::memcmp(x, y, n) == 0;
}
}  // namespace detail

// ---- Records ----

// A key beside a record's fields: the tag of an internally tagged union, which the union has read
// itself. Taken once (`seen` when the union has already read it) and refused a second time.
struct ForeignKey {
  std::string_view name;
  bool seen = false;
};

namespace detail {

template <class T, std::size_t... I>
constexpr auto field_names(std::index_sequence<I...>) {
  constexpr auto& s = schema_of<T>;
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(s.fields).name...};
}

template <class F, class T>
constexpr bool is_written(const F& f, const T& v) {
  const auto& m = v.*(f.member);
  if (f.presence == Presence::Optional) {
    if constexpr (is_optional_v<typename F::member_type>) return m.has_value();
  }
  if (f.omit == Omit::WhenEmpty) {
    if constexpr (requires { m.empty(); }) return !m.empty();
  }
  if (f.omit == Omit::WhenFalse) {
    if constexpr (std::is_same_v<typename F::member_type, bool>) return m;
  }
  return true;
}

// Array-form lengths: the last field without a default, plus one, up to the field count.
template <class T>
constexpr std::size_t min_array_length() {
  constexpr auto& s = schema_of<T>;
  std::size_t n = 0;
  std::size_t k = 0;
  std::apply(
      [&](const auto&... f) { ((++k, f.presence == Presence::Required ? (n = k) : 0), ...); },
      s.fields);
  return n;
}

}  // namespace detail

// The number of entries the record's map will have.
template <HasSchema T>
constexpr std::size_t record_entry_count(const T& v) {
  return std::apply(
      [&](const auto&... f) { return (std::size_t{0} + ... + (detail::is_written(f, v) ? 1 : 0)); },
      schema_of<T>.fields);
}

// Writes the record's entries (key, value, ...) without the map header.
template <HasSchema T, class W>
void write_record_fields(const T& v, W& out) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (!detail::is_written(f, v)) return;
              out.key(f.name);
              Codec<typename std::decay_t<decltype(f)>::member_type>::write(v.*(f.member), out);
            }(),
            ...);
      },
      schema_of<T>.fields);
}

template <HasSchema T>
struct Codec<T> {
  static constexpr auto& schema = schema_of<T>;
  static constexpr std::size_t N = std::decay_t<decltype(schema)>::size;
  static constexpr auto names = detail::field_names<T>(std::make_index_sequence<N>{});
  static constexpr std::size_t min_len = detail::min_array_length<T>();

 private:
  // Each field's name as a constant the compares below can take as a template argument.
  template <std::size_t I>
  static constexpr std::string_view name_of = names[I];
  // key == names[I].
  template <std::size_t I>
  [[gnu::always_inline]] static bool is_name(std::string_view key) {
    return key.size() == names[I].size() && detail::equals_constant<name_of<I>>(key.data());
  }
  template <std::size_t... I>
  static constexpr auto matcher_table(std::index_sequence<I...>) {
    return std::array<bool (*)(std::string_view), sizeof...(I)>{&is_name<I>...};
  }
  static constexpr auto matchers = matcher_table(std::make_index_sequence<N>{});
  template <std::size_t... I>
  static std::size_t search(std::string_view key, std::index_sequence<I...>) {
    (void)key;  // unused for a record without fields
    std::size_t r = N;
    (void)((is_name<I>(key) ? (r = I, true) : false) || ...);
    return r;
  }
  // Peers write fields in declaration order, so the one after the last match is tried first,
  // then the one before it (a peer that writes them in reverse).
  [[gnu::always_inline]] static std::size_t find(std::string_view key, std::size_t hint) {
    if (hint < N && matchers[hint](key)) return hint;
    if (hint >= 2 && hint - 2 < N && matchers[hint - 2](key)) return hint - 2;
    return search(key, std::make_index_sequence<N>{});
  }
  // Which fields a map has given: one bit per field.
  struct Seen {
    std::array<std::uint64_t, (N + 63) / 64 + (N == 0 ? 1 : 0)> words{};
    constexpr bool test(std::size_t k) const { return words[k / 64] >> (k % 64) & 1; }
    constexpr void set(std::size_t k) { words[k / 64] |= std::uint64_t{1} << (k % 64); }
    constexpr bool has_all(const Seen& want) const {
      for (std::size_t w = 0; w < words.size(); ++w)
        if ((words[w] & want.words[w]) != want.words[w]) return false;
      return true;
    }
  };
  static constexpr Seen required_fields() {
    Seen r{};
    for (std::size_t k = 0; k < N; ++k)
      if (required(k)) r.set(k);
    return r;
  }
  static constexpr bool required(std::size_t k) {
    bool r = false;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) { ((r = r || (i++ == k && f.presence == Presence::Required)), ...); },
        schema.fields);
    return r;
  }
  static std::string length_text() {
    return "struct " + std::string(schema.name) + " with " + std::to_string(N) +
           (N == 1 ? " element" : " elements");
  }
  static std::size_t first_required_from(std::size_t k) {
    while (k < N && !required_set.test(k)) ++k;
    return k;
  }
  static constexpr Seen required_set = required_fields();

 public:
  template <class S>
  static Result<T> read(const Head& h, S& src) {
    T out{};
    if (!read_into(h, src, out)) return fail(src.error());
    return out;
  }

  // From MessagePack bytes: the map (or array) at p, its entries read inline while they come in
  // the usual form, the rest by the general step from where the inline reading stopped.
  template <class S>
  [[gnu::always_inline]] static detail::Pos at(S& src, detail::Pos p, detail::Pos end,
                                               unsigned depth,
                                               T& out) requires detail::has_raw_bytes<S> {
    std::uint32_t n;
    if (depth > 1) {
      if (detail::Pos q = detail::container_at(p, end, true, n))
        return fields_at(src, q, end, depth - 1, n, out);
      if (detail::Pos q = detail::container_at(p, end, false, n))
        return elements_at(src, q, end, depth - 1, n, out);
    }
    return detail::read_cold(src, p, depth, out);
  }

  // The rest of a map or array whose head h was read, beside a union's tag: the map's entries
  // with `foreign` as a key no field has, or the array's elements. The container is left.
  template <class S>
  static bool read_rest(const Head& h, S& src, T& out, ForeignKey* foreign) {
    if constexpr (detail::has_raw_bytes<S>) {
      MsgpackReader& r = detail::raw_bytes(src);
      const unsigned depth = r.depth_left();
      detail::Pos q = h.kind == Kind::Map
                          ? fields_at(src, r.position(), r.limit(), depth, h.count, out, foreign)
                          : elements_at(src, r.position(), r.limit(), depth, h.count, out);
      if (!q) return false;
      r.seek(q, depth);
      src.leave();
      return true;
    } else {
      return read_tree(h, src, out, foreign);
    }
  }

  // Reads into a value that holds the struct's defaults (missing fields keep them).
  template <class S>
  static bool read_into(const Head& h, S& src, T& out) {
    if constexpr (detail::has_raw_bytes<S>) {
      // The head is read: the entries go on from the reader's position.
      if (h.kind == Kind::Map || h.kind == Kind::Array) {
        MsgpackReader& r = detail::raw_bytes(src);
        const unsigned depth = r.depth_left();
        detail::Pos q = h.kind == Kind::Map
                            ? fields_at(src, r.position(), r.limit(), depth, h.count, out)
                            : elements_at(src, r.position(), r.limit(), depth, h.count, out);
        if (!q) return false;
        r.seek(q, depth);
        src.leave();
        return true;
      }
      return detail::refuse(src, invalid_type(h, "struct " + std::string(schema.name)));
    } else {
      return read_tree(h, src, out);
    }
  }

 private:
  // The n entries of a map at p. Inline: keys as fixstr naming the fields in declaration order
  // (absent fields left out); from the first entry that is not that, the general step: the key
  // looked up from the field after the last one read, seen bits against repeats, and the
  // required check at the end.
  template <class S>
  static detail::Pos fields_at(S& src, detail::Pos p, detail::Pos end, unsigned depth,
                               std::uint32_t n, T& out, ForeignKey* foreign = nullptr) {
    Seen seen{};
    std::uint32_t e = 0;
    std::size_t hint = 0;
    auto in_order = [&]<std::size_t I>() __attribute__((always_inline))->bool {
      if (e == n || !detail::fixstr_key_at<name_of<I>>(p, end)) return true;
      ++e;
      seen.set(I);
      hint = I + 1;
      p = field_at<I>(src, p + names[I].size() + 1, end, depth, out);
      return p != nullptr;
    };
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (in_order.template operator()<I>() && ...);
    }
    (std::make_index_sequence<N>{});
    if (!ok) return nullptr;
    for (; e < n; ++e) {
      std::size_t idx = N;
      if (p != end && (*p & 0xe0) == 0xa0 && static_cast<std::size_t>(end - p) > (*p & 0x1fu)) {
        idx = find(std::string_view(reinterpret_cast<const char*>(p + 1), *p & 0x1fu), hint);
        if (idx < N) p += (*p & 0x1fu) + 1;
      }
      if (idx == N) {
        // Other key forms and unknown keys, through the source's own rules.
        MsgpackReader& r = detail::raw_bytes(src);
        r.seek(p, depth);
        Head key(no_init);
        if (!src.head(key)) return nullptr;
        idx = key_index(key, src, hint);
        if (idx > N) return nullptr;
        if (idx == N) {
          if (foreign && !take_foreign(key, *foreign))
            return detail::refuse_at(src, duplicate_field(foreign->name));
          auto s = src.skip();
          if (!s) return detail::refuse_at(src, std::move(s).error());
        }
        p = r.position();
        if (idx == N) continue;
      }
      if (seen.test(idx)) return detail::refuse_at(src, duplicate_field(names[idx]));
      seen.set(idx);
      hint = idx + 1;
      p = field_at_table<S>[idx](src, p, end, depth, out);
      if (!p) return nullptr;
    }
    if (!seen.has_all(required_set))
      return detail::refuse_at(src, missing_field(first_missing(seen)));
    return p;
  }
  // The n elements of an array at p, in declaration order.
  template <class S>
  static detail::Pos elements_at(S& src, detail::Pos p, detail::Pos end, unsigned depth,
                                 std::uint32_t n, T& out) {
    if (!array_length_fits(n, src)) return nullptr;
    for (std::uint32_t k = 0; k < n && p; ++k) p = field_at_table<S>[k](src, p, end, depth, out);
    return p;
  }
  template <std::size_t I, class S>
  [[gnu::always_inline]] static detail::Pos field_at(S& src, detail::Pos p, detail::Pos end,
                                                     unsigned depth, T& out) {
    return detail::value_at(src, p, end, depth, out.*(std::get<I>(schema.fields).member));
  }
  template <std::size_t I, class S>
  static detail::Pos field_at_cold(S& src, detail::Pos p, detail::Pos end, unsigned depth, T& out) {
    return field_at<I>(src, p, end, depth, out);
  }
  template <class S, std::size_t... I>
  static constexpr auto field_at_list(std::index_sequence<I...>) {
    using F = detail::Pos (*)(S&, detail::Pos, detail::Pos, unsigned, T&);
    return std::array<F, sizeof...(I)>{&field_at_cold<I, S>...};
  }
  template <class S>
  static constexpr auto field_at_table = field_at_list<S>(std::make_index_sequence<N>{});

  // A key's field: its index, N for a key that names none, N + 1 for a key the source refuses.
  template <class S>
  static std::size_t key_index(const Head& key, S& src, std::size_t hint) {
    switch (key.kind) {
      case Kind::Bin:
        if (!detail::from_msgpack(src)) {
          detail::refuse(src, invalid_type(key, "a field name"));
          return N + 1;
        }
        [[fallthrough]];
      case Kind::Str:
        return find(key.bytes, hint);
      case Kind::Uint:
        if constexpr (S::narrow_keys) {
          if (key.width == 2 || key.width == 4) {
            detail::refuse(src, invalid_type(key, "field identifier"));
            return N + 1;
          }
        }
        return key.u < N ? static_cast<std::size_t>(key.u) : N;
      default:
        detail::refuse(src, invalid_type(key, "field identifier"));
        return N + 1;
    }
  }
  // Too long names the record's length; too short, the first required field it misses.
  template <class S>
  static bool array_length_fits(std::uint32_t n, S& src) {
    if (n > N) return detail::refuse(src, incorrect_length(N));
    if (n < min_len)
      return detail::refuse(src, invalid_length(first_required_from(n), length_text()));
    return true;
  }
  // The first required field in declaration order that `seen` lacks.
  static std::string_view first_missing(const Seen& seen) {
    for (std::size_t k = 0; k < N; ++k)
      if (required_set.test(k) && !seen.test(k)) return names[k];
    return {};
  }

  // Whether an unknown key may pass beside the fields: anything but the foreign key given twice.
  static bool take_foreign(const Head& key, ForeignKey& f) {
    if ((key.kind != Kind::Str && key.kind != Kind::Bin) || key.bytes != f.name) return true;
    if (f.seen) return false;
    f.seen = true;
    return true;
  }
  // From buffered content (JSON): the same steps, head by head.
  template <class S>
  static bool read_tree(const Head& h, S& src, T& out, ForeignKey* foreign = nullptr) {
    if (h.kind == Kind::Map) {
      Seen seen{};
      std::size_t hint = 0;
      Head key(no_init);
      for (std::uint32_t e = 0; e < h.count; ++e) {
        if (!src.head(key)) return false;
        std::size_t idx = key_index(key, src, hint);
        if (idx > N) return false;
        if (idx == N) {
          if (foreign && !take_foreign(key, *foreign))
            return detail::refuse(src, duplicate_field(foreign->name));
          auto s = src.skip();
          if (!s) return detail::refuse(src, std::move(s).error());
          continue;
        }
        if (seen.test(idx)) return detail::refuse(src, duplicate_field(names[idx]));
        seen.set(idx);
        hint = idx + 1;
        if (!readers<S>[idx](out, src)) return false;
      }
      src.leave();
      if (!seen.has_all(required_set))
        return detail::refuse(src, missing_field(first_missing(seen)));
      return true;
    }
    if (h.kind == Kind::Array) {
      if (!array_length_fits(h.count, src)) return false;
      for (std::uint32_t k = 0; k < h.count; ++k) {
        if (!readers<S>[k](out, src)) return false;
      }
      src.leave();
      return true;
    }
    return detail::refuse(src, invalid_type(h, "struct " + std::string(schema.name)));
  }

 public:
  template <class W>
  static void write(const T& v, W& out) {
    out.map(record_entry_count(v));
    write_record_fields(v, out);
    out.end_map();
  }

 private:
  // One reader per field, indexed by position.
  template <class S, std::size_t... I>
  static constexpr auto reader_table(std::index_sequence<I...>) {
    return std::array<bool (*)(T&, S&), sizeof...(I)>{&read_one<I, S>...};
  }
  template <class S>
  static constexpr auto readers = reader_table<S>(std::make_index_sequence<N>{});
  template <std::size_t I, class S>
  static bool read_one(T& out, S& src) {
    return detail::read_next_into(src, out.*(std::get<I>(schema.fields).member));
  }
};

// ---- Plain enums ----

namespace detail {
// A source may narrow how plain enums read below it (its `rules`, a ReadRules). `enum_text_only`:
// the plain value only as text (binary or a number fails), while the single-key map still takes
// a name as text or binary or a position as its key. `empty_map_unit`: whether {name: {}}
// counts as {name: nil}, over what the enum itself says.
template <class S>
constexpr bool enum_text_only() {
  if constexpr (requires { S::rules.enum_text_only; })
    return S::rules.enum_text_only;
  else
    return false;
}
template <class S>
constexpr bool enum_empty_map_unit(bool by_type) {
  if constexpr (requires { S::rules.empty_map_unit; })
    return S::rules.empty_map_unit == EmptyMapUnit::ByType
               ? by_type
               : S::rules.empty_map_unit == EmptyMapUnit::Yes;
  else
    return by_type;
}
}  // namespace detail

template <HasEnumSpec E>
struct Codec<E> {
  static constexpr auto& table = enum_of<E>;
  static constexpr std::size_t N = table.texts.size();

  // One of the texts; any other text (the fallback or the error) is the general step's.
  [[gnu::always_inline]] static detail::Pos usual(detail::Pos p, detail::Pos end, E& out) {
    std::string_view t;
    detail::Pos q = detail::text_at(p, end, t);
    if (!q) return nullptr;
    for (std::size_t k = 0; k < N; ++k) {
      if (detail::same_text(t, table.texts[k])) {
        out = table.values[k];
        return q;
      }
    }
    return nullptr;
  }

  template <class S>
  static Result<E> read(const Head& h, S& src) {
    constexpr bool text_only = detail::enum_text_only<S>();
    switch (h.kind) {
      case Kind::Bin:
        if (text_only || !detail::from_msgpack(src) || !table.binary) break;
        [[fallthrough]];
      case Kind::Str:
        return by_text(h.bytes);
      case Kind::Uint:
        if (text_only || !detail::from_msgpack(src) || !table.numbers) break;
        if constexpr (S::narrow_keys) {
          if (h.width == 2 || h.width == 4) break;
        }
        return by_position(h);
      case Kind::Map:
        return single_key_map(h, src);
      default:
        break;
    }
    return std::unexpected(invalid_type(h, "enum " + std::string(table.name)));
  }
  template <class W>
  static void write(E v, W& out) {
    out.str(table.text(v));
  }

 private:
  static Result<E> by_text(std::string_view t) {
    if (auto e = table.from_text(t)) return *e;
    if (table.has_fallback) return table.fallback;
    return std::unexpected(unknown_variant(t, table.expected_text()));
  }
  static Result<E> by_position(const Head& h) {
    if (h.u < N) return table.values[h.u];
    if (table.has_fallback) return table.fallback;
    return std::unexpected(
        invalid_value(describe(h), "variant index 0 <= i < " + std::to_string(N)));
  }
  template <class S>
  static Result<E> single_key_map(const Head& h, S& src) {
    if (h.count != 1) return std::unexpected(invalid_length(h.count, "a map of one entry"));
    auto kh = src.next();
    if (!kh) return std::unexpected(std::move(kh).error());
    Head key = *kh;
    if (key.kind == Kind::Map || key.kind == Kind::Array)
      return std::unexpected(invalid_type(key, "enum " + std::string(table.name)));
    auto e = detail::enum_text_only<S>() ? read_key(key, src) : read(key, src);
    if (!e) return e;
    auto vh = src.next();
    if (!vh) return std::unexpected(std::move(vh).error());
    bool unit = vh->kind == Kind::Nil;
    if (vh->kind == Kind::Map && vh->count == 0 &&
        detail::enum_empty_map_unit<S>(table.empty_map_value)) {
      src.leave();
      unit = true;
    }
    if (!unit) return std::unexpected(invalid_type(*vh, "unit variant"));
    src.leave();
    return e;
  }
  // The key of the single-key map under `enum_text_only`: a name as text or binary, or a
  // position in the key forms the source allows.
  template <class S>
  static Result<E> read_key(const Head& k, S& src) {
    switch (k.kind) {
      case Kind::Bin:
        if (!detail::from_msgpack(src)) break;
        [[fallthrough]];
      case Kind::Str:
        return by_text(k.bytes);
      case Kind::Uint:
        if constexpr (S::narrow_keys) {
          if (k.width == 2 || k.width == 4) break;
        }
        return by_position(k);
      default:
        break;
    }
    return std::unexpected(invalid_type(k, "enum " + std::string(table.name)));
  }
};

// ---- Hand-written codecs ----

template <HasCustomCodec T>
struct Codec<T> {
  template <class S>
  static Result<T> read(const Head& h, S& src) {
    if constexpr (std::is_same_v<S, MsgpackReader>) {
      auto c = buffer_msgpack(src, h);
      if (!c) return std::unexpected(std::move(c).error());
      return wire_read(Tag<T>{}, c->root());
    } else {
      return wire_read(Tag<T>{}, src.take(h));
    }
  }
  template <class W>
  static void write(const T& v, W& out) {
    wire_write(v, out);
  }
};

// ---- Entry points ----

template <class T>
Result<T> read_msgpack(MsgpackReader& r) {
  return read_value<T>(r);
}

template <class T>
Result<T> decode_msgpack(std::span<const std::uint8_t> bytes,
                         unsigned budget = MSGPACK_DEFAULT_BUDGET) {
  MsgpackReader r(bytes, budget);
  Result<T> v = read_value<T>(r);
  if (v && !r.at_end()) v = fail("trailing bytes after the value");
  return v;  // the one object returned: not moved
}

template <class T>
void write_msgpack(const T& v, MsgpackWriter& w) {
  Codec<T>::write(v, w);
}

// Empty only when a length did not fit the format (above 4,294,967,295); no valid value is
// empty, so a reader refuses it.
template <class T>
std::vector<std::uint8_t> encode_msgpack(const T& v) {
  MsgpackWriter w;
  Codec<T>::write(v, w);
  if (w.failed()) return {};
  return w.take();
}

template <class T>
std::expected<std::vector<std::uint8_t>, std::string> try_encode_msgpack(const T& v) {
  MsgpackWriter w;
  Codec<T>::write(v, w);
  if (w.failed()) return std::unexpected(std::string("a length does not fit MessagePack"));
  return w.take();
}

template <class T>
Result<T> decode_content(const ContentRef& v) {
  ContentReader r(v);
  return read_value<T>(r);
}

template <class T>
Result<T> decode_content(const Content& c) {
  if (c.empty()) return fail("empty content");
  return decode_content<T>(c.root());
}

template <class T>
Result<T> decode_json_text(std::string_view text) {
  auto c = content_from_json_text(text);
  if (!c) return std::unexpected(std::move(c).error());
  return decode_content<T>(*c);
}

template <class T>
Result<T> decode_json_value(const nlohmann::json& value) {
  auto c = content_from_json_value(value);
  if (!c) return std::unexpected(std::move(c).error());
  return decode_content<T>(*c);
}

template <class T>
Result<T> decode_json_value(const nlohmann::ordered_json& value) {
  auto c = content_from_json_value(value);
  if (!c) return std::unexpected(std::move(c).error());
  return decode_content<T>(*c);
}

// JSON text, keys in declaration order.
template <class T>
std::string encode_json_text(const T& v) {
  JsonTextWriter w;
  Codec<T>::write(v, w);
  return w.take();
}

// A JSON value tree: object keys sorted byte-wise.
template <class T>
nlohmann::json encode_json_value(const T& v) {
  JsonTreeWriter<nlohmann::json> w;
  Codec<T>::write(v, w);
  return w.take();
}

// A JSON value tree that keeps declaration order.
template <class T>
nlohmann::ordered_json encode_json_ordered(const T& v) {
  JsonTreeWriter<nlohmann::ordered_json> w;
  Codec<T>::write(v, w);
  return w.take();
}

}  // namespace tressavo::core::wire

namespace tressavo::core {
using wire::decode_content;
using wire::decode_json_text;
using wire::decode_json_value;
using wire::decode_msgpack;
using wire::DecodeError;
using wire::encode_json_ordered;
using wire::encode_json_text;
using wire::encode_json_value;
using wire::encode_msgpack;
}  // namespace tressavo::core
