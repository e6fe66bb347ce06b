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
// order; a JSON value tree sorted by key. A record has at most 64 fields.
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
// A tagged union is a struct holding a std::variant, declared on the one union reader of
// tagged_union.hpp: {kind, data} with a fallback (AdjacentUnion, as attachments and event
// bodies) or {type, ...fields} (InternalUnion, as card blocks). See there for the declaration.
//
// ---- Irregular types: hand-written codecs on buffered content ----------------------------
//
// A type with `wire_read` (reading) and `wire_write` (writing) in its namespace is read by
// first buffering the value into Content, from any source, then calling wire_read: for values
// of irregular shape that no table describes (an error's details keyed by its code). Tagged
// unions are not written so: they are declarations on the union reader (tagged_union.hpp).
//
//   wire::Result<ErrorDetails> wire_read(wire::Tag<ErrorDetails>, wire::ContentRef value);
//   template <class Out> void wire_write(const ErrorDetails& d, Out& out);
//
// `Out` is any writer: MsgpackWriter, JsonTextWriter, JsonTreeWriter<J>; `Out::human_readable`
// is true for JSON. Error texts: wire::missing_field, duplicate_field, invalid_length,
// invalid_type, unknown_variant (wire_error.hpp); ContentRef in content.hpp.
//
// A scalar-like type may instead specialise wire::Codec<T> (from an enclosing namespace) with
//   template <class S> static Result<T> read(const Head& h, S& src);   // h: the value's head
//   template <class W> static void write(const T& v, W& out);
// optionally adding `read_into(h, src, T&) -> bool` (errors via src.set_error) and
// `usual(p, end, T&) -> Pos` (the usual bytes at p: the position after them, else null to leave
// them to the general step; codec_bytes.hpp).
// Note: no source checks a str's UTF-8; the text codecs do, so a value no text field reads
// (an unknown key's, an enum's unknown text) never fails on it.
//
// ---- Entry points ------------------------------------------------------------------------
//   encode_msgpack(v) -> std::vector<std::uint8_t>          (shortest forms, map per record)
//   decode_msgpack<T>(bytes, budget = 32) -> Result<T>     (the whole input, nothing after)
//   read_msgpack<T>(reader)                               (one value inside a larger one)
//   decode_json_text<T>(text), decode_json_value<T>(json), decode_content<T>(content or ref)
//   encode_json_text(v) -> std::string (declaration order), encode_json_value(v) -> json
//   (sorted keys), encode_json_ordered(v) -> ordered_json.
// Budgets: MessagePack 32 (31 nested levels read, 32 fail); JSON 128 nested levels read.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tressavo/core/model/codec_bytes.hpp"
#include "tressavo/core/model/codec_enum.hpp"
#include "tressavo/core/model/codec_record.hpp"
#include "tressavo/core/model/codec_schema.hpp"
#include "tressavo/core/model/codec_values.hpp"
#include "tressavo/core/model/content.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/model/msgpack.hpp"
#include "tressavo/core/model/wire_error.hpp"

namespace tressavo::core::wire {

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
common::Result<std::vector<std::uint8_t>, std::string> try_encode_msgpack(const T& v) {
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
  auto c = TRY(content_from_json_text(text));
  return decode_content<T>(c);
}

template <class T>
Result<T> decode_json_value(const nlohmann::json& value) {
  auto c = TRY(content_from_json_value(value));
  return decode_content<T>(c);
}

template <class T>
Result<T> decode_json_value(const nlohmann::ordered_json& value) {
  auto c = TRY(content_from_json_value(value));
  return decode_content<T>(c);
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
