/*
 * Turns the declaration returned by wire_union into a reader and a writer for a std::variant. The
 * declaration is a constexpr table that the codec fetches once and switches on in both directions.
 * Reading buffers the value, finds the tag by the rules of the form, maps its text to an index in
 * the table and decodes that alternative or builds the fallback. Writing goes the other way, from
 * the variant's index to the text. Table positions and variant indexes are used interchangeably,
 * so the alternatives must be declared one for one in the variant's order.
 */
#pragma once
// Enums with data, as std::variant of records, in the four tagged and untagged forms:
//
//   using Shape = std::variant<Circle, Square, UnknownShape>;
//   constexpr auto wire_union(wire::Tag<Shape>) {      // in the namespace of Circle etc.
//     return wire::internally_tagged<Shape>("Shape", "type",
//                                           wire::alt<Circle>("circle"),
//                                           wire::alt<Square>("square"),
//                                           wire::alt<UnknownShape>("unknown"))
//         .with_fallback<UnknownShape>();
//   }
//
// Forms (the tag value is text; in MessagePack also binary data with the same bytes):
//   single_key<U>(name, alts...)                 {"circle": {...}}, exactly one entry
//   internally_tagged<U>(name, tag, alts...)     {"type": "circle", ...fields}; the tag is written
//                                                first and may come anywhere on reading
//   adjacently_tagged<U>(name, tag, content, alts...)
//                                                {"kind": "circle", "data": {...}} in either order,
//                                                or [tag, content]; an alternative that is a record
//                                                without fields is written with the tag alone
//   untagged<U>(name, alts...)                   the alternative alone; reading tries them in order
// A fallback alternative takes every other tag (and, untagged, any value no alternative reads);
// when it can be built from a string it receives the tag text. Without a fallback an unknown
// tag is "unknown variant `x`, expected one of ...". Reading buffers the value first, so key
// order never matters; an internally tagged alternative must not have a field named like the tag.
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "tressavo/core/model/codec.hpp"

namespace tressavo::core::wire {

// Both read_content and write in the codec switch over this, so a new form needs a case in each.
enum class UnionForm : std::uint8_t { SingleKey, Internal, Adjacent, Untagged };

template <class A>
struct Alt {
  using type = A;
  // A view, not a copy: the codec keeps the table as a static constexpr, so the text must have
  // static storage, as a string literal does.
  std::string_view text;
};
template <class A>
constexpr Alt<A> alt(std::string_view text) {
  return {text};
}

template <class U, class... As>
struct UnionSpec {
  static constexpr std::size_t size = sizeof...(As);
  UnionForm form = UnionForm::Untagged;
  std::string_view name, tag, content;
  std::tuple<Alt<As>...> alts;
  std::size_t fallback = size;  // size: none

  // Returns a changed copy, so it can be chained onto a builder inside a constexpr wire_union.
  template <class F>
  constexpr UnionSpec with_fallback() const {
    static_assert((std::is_same_v<F, As> || ...), "the fallback is one of the alternatives");
    // The comma fold counts i from left to right and found keeps the position of F: for <Circle,
    // Square, UnknownShape>, F = UnknownShape gives found = 2.
    std::size_t i = 0, found = size;
    ((std::is_same_v<F, As> ? (found = i, ++i) : ++i), ...);
    auto s = *this;
    s.fallback = found;
    return s;
  }
  // A tuple has no runtime index, so the fold walks the alternatives and picks the one where the
  // counter equals k. A k outside the table gives an empty view.
  constexpr std::string_view text(std::size_t k) const {
    std::string_view t;
    std::size_t i = 0;
    std::apply([&](const auto&... a) { ((i++ == k ? (t = a.text, 0) : 0), ...); }, alts);
    return t;
  }
  // An exact comparison in declaration order, so the first of two equal texts wins. The fallback's
  // own text is found here too, which lets build tell that tag from an unknown one.
  std::optional<std::size_t> index_of(std::string_view t) const {
    for (std::size_t k = 0; k < size; ++k)
      if (text(k) == t) return k;
    return std::nullopt;
  }
  // For circle and square this gives: one of `circle`, `square`.
  std::string expected_text() const {
    std::string s = "one of ";
    for (std::size_t k = 0; k < size; ++k) {
      if (k) s += ", ";
      s += '`';
      s += text(k);
      s += '`';
    }
    return s;
  }
};

template <class U, class... As>
constexpr UnionSpec<U, As...> single_key(std::string_view name, Alt<As>... alts) {
  return {UnionForm::SingleKey, name, {}, {}, {alts...}};
}
template <class U, class... As>
constexpr UnionSpec<U, As...> internally_tagged(std::string_view name, std::string_view tag,
                                                Alt<As>... alts) {
  return {UnionForm::Internal, name, tag, {}, {alts...}};
}
template <class U, class... As>
constexpr UnionSpec<U, As...> adjacently_tagged(std::string_view name, std::string_view tag,
                                                std::string_view content, Alt<As>... alts) {
  return {UnionForm::Adjacent, name, tag, content, {alts...}};
}
template <class U, class... As>
constexpr UnionSpec<U, As...> untagged(std::string_view name, Alt<As>... alts) {
  return {UnionForm::Untagged, name, {}, {}, {alts...}};
}

// The call is resolved by argument-dependent lookup through the types inside the variant, so
// wire_union must be declared in a namespace associated with them, before the codec is first
// needed.
template <class T>
concept HasUnionSpec = requires {
  wire_union(Tag<T>{});
};

namespace detail {

// False for a type without a schema, even an empty one, which is why callers also test
// std::is_empty_v.
template <class A>
constexpr bool is_unit_record() {
  if constexpr (HasSchema<A>)
    return std::decay_t<decltype(schema_of<A>)>::size == 0;
  else
    return false;
}

template <class U, std::size_t K>
Result<U> read_alternative(const ContentRef& v) {
  using A = std::variant_alternative_t<K, U>;
  auto r = decode_content<A>(v);
  if (!r) return std::unexpected(std::move(r).error());
  // Built by index rather than by type, so the result holds exactly alternative K even if another
  // alternative could be made from the same value.
  return U(std::in_place_index<K>, std::move(*r));
}

// Reads alternative k (a runtime index) from v; `absent` when there is no content at all.
template <class U, std::size_t... K>
Result<U> read_index(std::size_t k, const ContentRef* v, std::index_sequence<K...>) {
  // Stands as the result if k matches no K. The || fold stops at the match, so a single
  // alternative is decoded.
  Result<U> out = fail("no such alternative");
  (void)((k == K ? (
                       out = [&]() -> Result<U> {
                         using A = std::variant_alternative_t<K, U>;
                         if (v) return read_alternative<U, K>(*v);
                         // Without content, an alternative that carries no data is default-built
                         // and others fail. Content that is present is decoded even for an
                         // alternative without data.
                         if constexpr (is_unit_record<A>() || std::is_empty_v<A>) {
                           return U(std::in_place_index<K>);
                         } else {
                           return fail("missing content");
                         }
                       }(),
                       true)
                 : false) ||
         ...);
  return out;
}

template <class U, std::size_t... K>
U make_fallback(std::size_t k, std::string_view tag_text, std::index_sequence<K...>) {
  // Starts as the variant's first alternative, which must therefore be default-constructible even
  // when it is not the fallback.
  U out;
  (void)((k == K ? (
                       [&] {
                         using A = std::variant_alternative_t<K, U>;
                         if constexpr (std::is_constructible_v<A, std::string>)
                           out.template emplace<K>(std::string(tag_text));
                         else if constexpr (requires { A{std::string{}}; })
                           out.template emplace<K>(A{std::string(tag_text)});
                         else
                           out.template emplace<K>();
                       }(),
                       true)
                 : false) ||
         ...);
  return out;
}

}  // namespace detail

// A missing fallback is stored as the table's size but tested here as fallback < N, so the
// declaration must list as many alternatives as the variant has. With fewer, "none" would pass for
// a real index.
template <HasUnionSpec U>
struct Codec<U> {
  static constexpr auto table = wire_union(Tag<U>{});
  static constexpr std::size_t N = std::variant_size_v<U>;
  using Seq = std::make_index_sequence<N>;

  template <class S>
  static Result<U> read(const Head& h, S& src) {
    if constexpr (std::is_same_v<S, MsgpackReader>) {
      // c owns the buffered bytes that the ContentRef looks into, so it has to live until
      // read_content returns. Other sources hand out a ContentRef through take and look after its
      // storage themselves.
      auto c = buffer_msgpack(src, h);
      if (!c) return std::unexpected(std::move(c).error());
      return read_content(c->root());
    } else {
      return read_content(src.take(h));
    }
  }

  static Result<U> read_content(const ContentRef& v) {
    switch (table.form) {
      case UnionForm::SingleKey:
        return read_single_key(v);
      case UnionForm::Internal:
        return read_internal(v);
      case UnionForm::Adjacent:
        return read_adjacent(v);
      case UnionForm::Untagged:
        return read_untagged(v);
    }
    return fail("invalid union form");
  }

  template <class W>
  static void write(const U& v, W& out) {
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          // Taken from the table by index, so a fallback read from the tag "hexagon" is written
          // under its own declared text.
          auto text = table.text(v.index());
          switch (table.form) {
            case UnionForm::SingleKey:
              out.map(1);
              out.key(text);
              write_value(a, out);
              return out.end_map();
            case UnionForm::Internal:
              // The form is tested at run time, so this case is compiled for each alternative
              // whatever the form. The if constexpr keeps the record calls away from types without
              // a schema.
              if constexpr (HasSchema<A>) {
                // The size goes out before the entries, so it must match what follows: a record
                // with two entries to write gives map(3), the tag included.
                out.map(1 + record_entry_count(a));
                out.key(table.tag);
                out.str(text);
                write_record_fields(a, out);
              } else {
                out.map(1);
                out.key(table.tag);
                out.str(text);
              }
              return out.end_map();
            case UnionForm::Adjacent:
              // The same test as in read_index, which accepts missing content for these types.
              // Change both together, or a value written with the tag alone may be refused on
              // reading.
              if constexpr (detail::is_unit_record<A>() || std::is_empty_v<A>) {
                out.map(1);
                out.key(table.tag);
                out.str(text);
              } else {
                out.map(2);
                out.key(table.tag);
                out.str(text);
                out.key(table.content);
                write_value(a, out);
              }
              return out.end_map();
            case UnionForm::Untagged:
              return write_value(a, out);
          }
        },
        v);
  }

 private:
  static std::string union_name() { return "enum " + std::string(table.name); }

  // The alternative a tag value names, the fallback, or the error.
  static Result<std::size_t> choose(const ContentRef& tag_value, std::string_view* text_out) {
    // A tag that is not text is an error even when there is a fallback, which takes over unknown
    // names and not wrong types.
    auto t = tag_value.text();
    if (!t) return std::unexpected(invalid_type(tag_value.head(), "a variant name"));
    *text_out = *t;
    if (auto k = table.index_of(*t)) return *k;
    if (table.fallback < N) return table.fallback;
    return std::unexpected(unknown_variant(*t, table.expected_text()));
  }
  static Result<U> build(std::size_t k, std::string_view text, const ContentRef* v) {
    // With the fallback at index 2, "hexagon" has no index and builds it from the tag text,
    // dropping the content. The fallback's own text gives index 2 and is decoded from v like other
    // alternatives.
    if (k == table.fallback && table.index_of(text) != k)
      return detail::make_fallback<U>(k, text, Seq{});
    return detail::read_index<U>(k, v, Seq{});
  }

  static Result<U> read_single_key(const ContentRef& v) {
    if (!v.is_map()) return std::unexpected(invalid_type(v.head(), union_name()));
    // Checked before the first entry is taken below, since an empty map has none.
    if (v.size() != 1) return std::unexpected(invalid_length(v.size(), "a map of one entry"));
    auto [key, value] = *v.entries().begin();
    std::string_view text;
    auto k = choose(key, &text);
    if (!k) return std::unexpected(std::move(k).error());
    return build(*k, text, &value);
  }

  static Result<U> read_internal(const ContentRef& v) {
    if (!v.is_map()) return std::unexpected(invalid_type(v.head(), union_name()));
    std::optional<ContentRef> tag;
    for (auto [key, value] : v.entries()) {
      // The loop runs to the end instead of stopping at the tag, so a second one is reported as a
      // duplicate. Keys that are not text match nothing and are passed over.
      if (key.text() != table.tag) continue;
      if (tag) return std::unexpected(duplicate_field(table.tag));
      tag = value;
    }
    if (!tag) return std::unexpected(missing_field(table.tag));
    std::string_view text;
    auto k = choose(*tag, &text);
    if (!k) return std::unexpected(std::move(k).error());
    // The whole map is passed on, so the alternative's decoder gets the tag entry along with its
    // own fields.
    return build(*k, text, &v);
  }

  static Result<U> read_adjacent(const ContentRef& v) {
    std::optional<ContentRef> tag, content;
    if (v.is_array()) {
      // The array form needs both elements, even for an alternative without data; only the map
      // form may leave the content out.
      if (v.size() != 2) return std::unexpected(invalid_length(v.size(), "2 elements"));
      auto it = v.items().begin();
      tag = *it;
      content = *++it;
    } else if (v.is_map()) {
      for (auto [key, value] : v.entries()) {
        auto name = key.text();
        if (name == table.tag) {
          if (tag) return std::unexpected(duplicate_field(table.tag));
          tag = value;
        } else if (name == table.content) {
          if (content) return std::unexpected(duplicate_field(table.content));
          content = value;
        }
      }
    } else {
      return std::unexpected(invalid_type(v.head(), union_name()));
    }
    if (!tag) return std::unexpected(missing_field(table.tag));
    std::string_view text;
    auto k = choose(*tag, &text);
    if (!k) return std::unexpected(std::move(k).error());
    auto r = build(*k, text, content ? &*content : nullptr);
    // The tag has already been accepted, so a failure without content means the alternative needed
    // some. The general error from read_index is replaced by one that names the missing key.
    if (!r && !content) return std::unexpected(missing_field(table.content));
    return r;
  }

  template <std::size_t... K>
  static Result<U> try_all(const ContentRef& v, std::index_sequence<K...>) {
    // The fold stops at the first alternative that decodes, and errors of earlier ones are
    // dropped. If alternatives 0 and 1 both accept a value, 0 wins, so the stricter one belongs
    // first. The fallback is left out here, wherever it is declared.
    std::optional<U> out;
    (void)(((K != table.fallback && (out = [&]() -> std::optional<U> {
               auto r = detail::read_alternative<U, K>(v);
               if (r) return std::move(*r);
               return std::nullopt;
             }()))) ||
           ...);
    if (out) return std::move(*out);
    // There is no tag in this form, so the fallback gets an empty text and nothing of the value
    // that was read.
    if (table.fallback < N) return detail::make_fallback<U>(table.fallback, {}, Seq{});
    return fail("data did not match any variant of untagged " + union_name());
  }
  static Result<U> read_untagged(const ContentRef& v) { return try_all(v, Seq{}); }
};

}  // namespace tressavo::core::wire
