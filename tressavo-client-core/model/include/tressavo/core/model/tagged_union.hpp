#pragma once
// The one reader of tagged unions, on every source (MessagePack bytes, buffered content, JSON).
//
// When the tag comes first the content is read straight away with the alternative's own reader.
// When the content comes before the tag, on MessagePack bytes its first keys are looked at
// (without walking anything): a tag among them, or a key only one alternative has, gives the
// alternative to read it as at once, kept only if the tag then agrees. Otherwise the content is
// skipped (and so validated), its place kept, and once the tag is known that place is read with
// the same reader. Nothing is buffered.
//
// Three forms, each a declaration (a struct) on its reader:
//   AdjacentUnion<D>  {tag: kind, content: data} in any order, or [kind, data]; an unknown kind
//                     (or a known kind whose data does not read) gives the fallback alternative
//                     with the kind text (attachments, event bodies).
//   InternalUnion<D>  {tag: type, ...fields of the alternative} or [type, fields...] (card
//                     blocks).
//   ExternalUnion<D>  {variant name: content} (the outbox payload).
// The content is read under the union's own ReadRules (union_base.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tressavo/core/model/union_base.hpp"

namespace tressavo::core::wire {

// ---- {kind, data} ----
//
// D declares:
//   using type = the union's struct, with `value` a std::variant whose last alternative is the
//                fallback (constructible from the kind text), the others the known kinds;
//   tag, content: the two key names (positions 0 and 1 name them too);
//   rules, rules_set_aside: how the data reads, in order and when it came before the kind;
//   choose(const TagValue&, S&) -> index or no_kind (with the reason in the DecodeError*);
//   choose_in_array(same): the kind as the first element of the array form;
//   expected: what the value should be, for the error of any other value;
//   neither(DecodeError known): the error when the fallback cannot be read either;
//   dropped(kind, error): called when a known kind falls back because its data did not read.
template <class D>
struct AdjacentUnion : detail::UnionCodec<AdjacentUnion<D>, D> {
  using T = typename D::type;
  using Value = decltype(T::value);
  static constexpr std::size_t K = std::variant_size_v<Value> - 1;  // the fallback's index

  template <class S>
  static bool read_into(const Head& h, S& src, T& out) {
    if (h.kind == Kind::Map) return read_map(h.count, src, out);
    if (h.kind == Kind::Array) return read_array(h, src, out);
    return neither(src, invalid_type(h, D::expected));
  }

  // From MessagePack bytes, the usual form inline: {tag: a fixstr naming a known kind, content:
  // data}, the data read where it is, and the fallback if it does not read, as the general step
  // ends that form; and {content: data, tag: kind} as below. Any other form takes the general
  // step from p.
  template <class S>
  static detail::Pos at(S& src, detail::Pos p, detail::Pos end, unsigned depth,
                        T& out) requires detail::has_raw_bytes<S> {
    constexpr std::size_t tag_key = D::tag.size() + 1, content_key = D::content.size() + 1;
    if (depth > 1 && p != end && *p == 0x82 && detail::fixstr_key_at<D::tag>(p + 1, end)) {
      detail::Pos q = p + 1 + tag_key;
      detail::TagValue tag;
      if (q != end && (*q & 0xe0) == 0xa0 && (q = detail::text_at(q, end, tag.value.bytes)) &&
          detail::fixstr_key_at<D::content>(q, end)) {
        tag.value.kind = Kind::Str;
        DecodeError why;
        const std::size_t kind = D::choose(tag, src, &why);
        if (kind < K) {
          MsgpackReader& r = detail::raw_bytes(src);
          r.seek(q + content_key, depth - 1);
          detail::MaybeError known;
          if (!data_or_reason(kind, false, src, out, known)) return nullptr;
          if (known && !fallback(tag.value.bytes, std::move(*known), src, out)) return nullptr;
          return r.position();
        }
      }
    } else if (depth > 1 && p != end && *p == 0x82 &&
               detail::fixstr_key_at<D::content>(p + 1, end)) {
      // The data first: read (or passed over) as the general step reads data before the kind,
      // then a fixstr kind that agrees ends the map here, and anything else goes on in the
      // general step from the second entry.
      MsgpackReader& r = detail::raw_bytes(src);
      r.seek(p + 1 + content_key, depth - 1);
      DataFirst<S> first{src.mark()};
      if (!data_before_kind(false, src, out, first.guessed)) return nullptr;
      detail::Pos t = r.position();
      detail::TagValue tag;
      if (first.guessed < K && detail::fixstr_key_at<D::tag>(t, end) && (t += tag_key) != end &&
          (*t & 0xe0) == 0xa0 && (t = detail::text_at(t, end, tag.value.bytes))) {
        tag.value.kind = Kind::Str;
        DecodeError why;
        if (D::choose(tag, src, &why) == first.guessed) return t;
      }
      return read_map(2, src, out, &first) ? r.position() : nullptr;
    }
    return detail::read_cold(src, p, depth, out);
  }

 private:
  enum class Key { Tag, Content, Other, Bad };
  static Key classify(const Head& k) {
    if (k.kind == Kind::Str || k.kind == Kind::Bin) {
      if (detail::same_text(k.bytes, D::tag)) return Key::Tag;
      if (detail::same_text(k.bytes, D::content)) return Key::Content;
      return Key::Other;
    }
    if (detail::narrow_position(k))
      return k.u == 0 ? Key::Tag : k.u == 1 ? Key::Content : Key::Other;
    return Key::Bad;
  }

  // The data of kind I into `out` under rules R: false with the error in src.
  template <std::size_t I, ReadRules R, class S>
  static bool data_as(S& src, T& out) {
    auto rules = detail::rules_reader<R>(src);
    auto* d = std::get_if<I>(&out.value);
    if (!d) d = &out.value.template emplace<I>();
    return detail::read_next_into(rules, *d);
  }
  template <ReadRules R, class S, std::size_t... I>
  static constexpr auto data_table(std::index_sequence<I...>) {
    return std::array<bool (*)(S&, T&), sizeof...(I)>{&data_as<I, R, S>...};
  }
  template <class S>
  static bool read_data(std::size_t kind, bool set_aside, S& src, T& out) {
    static constexpr auto in_order = data_table<D::rules, S>(std::make_index_sequence<K>{});
    static constexpr auto aside = data_table<D::rules_set_aside, S>(std::make_index_sequence<K>{});
    return (set_aside ? aside : in_order)[kind](src, out);
  }
  // Reads the data of a known kind where the source is; on failure (a known kind whose data
  // does not fit) the data is skipped and the reason kept for the fallback.
  template <class S>
  static bool data_or_reason(std::size_t kind, bool set_aside, S& src, T& out,
                             detail::MaybeError& reason) {
    const auto at = src.mark();
    if (read_data(kind, set_aside, src, out)) return true;
    reason = DecodeError{src.error()};
    src.rewind(at);
    return detail::skip_value(src);
  }

  // A map whose first entry, the data, was taken already (by `at`): where the data starts and
  // the kind it was read as (K: passed over, to be read once the kind is known).
  template <class S>
  struct DataFirst {
    typename S::Mark at;
    std::size_t guessed = K;
  };
  // Data before the kind, at the source's position: read as the kind its first keys point to
  // (unless `tag_seen`: a tag that named no kind), so that it is read once when the kind agrees;
  // else passed over (and so checked), to be read again once the kind is known. `guessed` is the
  // kind it was read as, or K.
  template <class S>
  static bool data_before_kind(bool tag_seen, S& src, T& out, std::size_t& guessed) {
    guessed = K;
    if constexpr (detail::has_raw_bytes<S>) {
      const auto data_at = src.mark();
      const MsgpackReader& r = detail::raw_bytes(src);
      const std::uint8_t* q = r.position();
      const std::size_t likely =
          tag_seen || r.at_end() || (*q & 0xf0) != 0x80
              ? K
              : detail::likely_alternative<Value, K>(q + 1, r.limit(), *q & 0x0fu).alternative;
      if (likely < K && read_data(likely, true, src, out)) {
        guessed = likely;
        return true;
      }
      if (likely < K) src.rewind(data_at);
    }
    return detail::skip_to_read_again(src);
  }

  // The n entries of a map (from the second when `first` took the data already).
  template <class S>
  static bool read_map(std::uint32_t n, S& src, T& out, const DataFirst<S>* first = nullptr) {
    detail::TagValue tag;
    bool have_tag = false, have_data = false, data_read = false;
    std::size_t kind = detail::no_kind;
    std::size_t guessed = K;         // the kind the data was read as before the kind came
    detail::MaybeError hard, known;  // what fails both readings; what fails the known one
    typename S::Mark data_at{};
    std::uint32_t e = 0;
    if (first) {
      have_data = true;
      guessed = first->guessed;
      data_at = first->at;
      e = 1;
    }
    for (; e < n; ++e) {
      Head k(no_init);
      if (!detail::read_key(src, k)) return false;
      const Key key = classify(k);
      if (key == Key::Tag && !have_tag && !hard) {
        have_tag = true;
        if (!detail::read_tag_value(src, tag)) return false;
        DecodeError why;
        kind = D::choose(tag, src, &why);
        if (kind == detail::no_kind && !known) known = std::move(why);
        continue;
      }
      if (key == Key::Content && !have_data && !hard) {
        have_data = true;
        if (kind != detail::no_kind && !known) {
          if (!data_or_reason(kind, false, src, out, known)) return false;
          data_read = !known;
        } else {
          data_at = src.mark();
          if (!data_before_kind(have_tag, src, out, guessed)) return false;
        }
        continue;
      }
      if (!hard) {
        if (key == Key::Bad) hard = invalid_type(k, "field identifier");
        if (key == Key::Tag) hard = duplicate_field(D::tag);
        if (key == Key::Content && !known) known = duplicate_field(D::content);
      }
      if (!detail::skip_value(src)) return false;
    }
    src.leave();
    if (hard) return neither(src, std::move(*hard));
    if (!have_tag) return neither(src, missing_field(D::tag));
    if (!known) {
      if (data_read) return true;
      if (!have_data) {
        known = missing_field(D::content);
      } else if (guessed == kind) {
        return true;  // read already, as the kind it turned out to have
      } else {
        // The data came before the kind: read its place now.
        const auto end = src.mark();
        src.rewind(data_at);
        const bool ok = data_or_reason(kind, true, src, out, known);
        src.rewind(end);
        if (!ok) return false;
        if (!known) return true;
      }
    }
    std::optional<std::string_view> text;
    if (tag.unit_map && (tag.key.kind == Kind::Str || tag.key.kind == Kind::Bin))
      text = detail::text_of(tag.key, src);
    else
      text = detail::text_of(tag.value, src);
    return fallback(text, std::move(*known), src, out);
  }

  template <class S>
  static bool read_array(const Head& h, S& src, T& out) {
    if (h.count != 2 && h.count != 1) {
      if (!detail::skip_rest_of(src, h)) return false;
      return neither(src, invalid_length(h.count, "2 elements [kind, data]"));
    }
    detail::TagValue tag;
    if (!detail::read_tag_value(src, tag)) return false;
    detail::MaybeError known;
    if (h.count == 1) {
      // Only the fallback's form: [kind].
      src.leave();
      return fallback(detail::text_of(tag.value, src), invalid_length(1, "2 elements [kind, data]"),
                      src, out);
    }
    DecodeError why;
    const std::size_t kind = D::choose_in_array(tag, src, &why);
    if (kind == detail::no_kind) {
      known = std::move(why);
      if (!detail::skip_value(src)) return false;
    } else if (!data_or_reason(kind, false, src, out, known)) {
      return false;
    }
    src.leave();
    if (!known) return true;
    // The fallback's array form holds the kind alone.
    return neither(src, std::move(*known));
  }

  template <class S>
  static bool fallback(std::optional<std::string_view> text, DecodeError known, S& src, T& out) {
    if (!text) return neither(src, std::move(known));
    if (D::is_known_text(*text)) D::dropped(*text, known.message());
    out.value.template emplace<K>(std::string(*text));
    return true;
  }
  template <class S>
  static bool neither(S& src, DecodeError known) {
    return detail::refuse(src, D::neither(std::move(known)));
  }
};

// ---- {type, ...fields} ----
//
// D declares:
//   using type = the union's struct, with `value` a std::variant of records (an alternative
//                without a field table carries nothing);
//   tag: the tag key (a name only, as text or binary data), which no alternative has as a field;
//   rules: how the alternatives read;
//   choose(const Head& tag value, DecodeError*) -> index or no_kind;
//   expected: what the value should be, for the error of any other value;
//   unit_array_length: the error text of an array form with values for an alternative that
//   carries nothing.
template <class D>
struct InternalUnion : detail::UnionCodec<InternalUnion<D>, D> {
  using T = typename D::type;
  using Value = decltype(T::value);
  static constexpr std::size_t N = std::variant_size_v<Value>;
  // The records read the tag as a key beside their fields, which must not share its name.
  static_assert(!detail::FieldOwners<Value, N>::has(D::tag),
                "no alternative has a field named like the tag");

  template <class S>
  static bool read_into(const Head& h, S& src, T& out) {
    if (h.kind == Kind::Map) return read_map(h, src, out);
    if (h.kind == Kind::Array) return read_array(h, src, out);
    return detail::refuse(src, invalid_type(h, D::expected));
  }

  // From MessagePack bytes, the usual form inline: a fixmap whose first key is the tag, its
  // value a fixstr naming an alternative, then that alternative's fields, read on from there as
  // the general step reads them after the tag. A fixmap with another first key goes on as the
  // general step goes on after its first key. Any other case takes the general step from p.
  template <class S>
  static detail::Pos at(S& src, detail::Pos p, detail::Pos end, unsigned depth,
                        T& out) requires detail::has_raw_bytes<S> {
    if (depth > 1 && p != end && (*p & 0xf0) == 0x80 && (*p & 0x0f) != 0) {
      MsgpackReader& r = detail::raw_bytes(src);
      Head map;
      map.kind = Kind::Map;
      map.count = *p & 0x0fu;
      if (!detail::fixstr_key_at<D::tag>(p + 1, end)) {
        r.seek(p + 1, depth - 1);
        return read_as_likely(map, src, out) || find_tag_and_read(map, src, out) ? r.position()
                                                                                 : nullptr;
      }
      detail::Pos q = p + D::tag.size() + 2;
      Head v(no_init);
      if (q != end && (*q & 0xe0) == 0xa0 && (q = detail::text_at(q, end, v.bytes))) {
        v.kind = Kind::Str;
        DecodeError why;
        const std::size_t index = D::choose(v, &why);
        if (index != detail::no_kind) {
          r.seek(q, depth - 1);
          Head rest = map;
          rest.count = map.count - 1;
          ForeignKey foreign{D::tag, true};
          return read_alt(index, rest, src, out, &foreign) ? r.position() : nullptr;
        }
      }
    }
    return detail::read_cold(src, p, depth, out);
  }

 private:
  // Alternative I from the rest of the map or array whose head is `rest` (the tag taken out).
  template <std::size_t I, class S>
  static bool alt_as(const Head& rest, S& src, T& out, ForeignKey* foreign) {
    using A = std::variant_alternative_t<I, Value>;
    auto& a = out.value.template emplace<I>();
    if constexpr (HasSchema<A>) {
      auto rules = detail::rules_reader<D::rules>(src);
      return Codec<A>::read_rest(rest, rules, a, foreign);
    } else {
      // Nothing to read: a map may hold anything else (but not a second tag), an array only
      // the tag.
      if (rest.kind == Kind::Array && rest.count != 0) {
        if (!detail::skip_rest_of(src, rest)) return false;
        return detail::refuse(src, invalid_length(rest.count + 1, D::unit_array_length));
      }
      detail::MaybeError dup;
      for (std::uint32_t e = 0; e < (rest.kind == Kind::Map ? rest.count : 0); ++e) {
        Head k(no_init);
        if (!detail::read_key(src, k)) return false;
        if (detail::names(k, D::tag) && !dup) {
          if (foreign->seen) dup = duplicate_field(D::tag);
          foreign->seen = true;
        }
        if (!detail::skip_value(src)) return false;
      }
      src.leave();
      if (dup) return detail::refuse(src, std::move(*dup));
      return true;
    }
  }
  template <class S, std::size_t... I>
  static constexpr auto alt_table(std::index_sequence<I...>) {
    return std::array<bool (*)(const Head&, S&, T&, ForeignKey*), sizeof...(I)>{&alt_as<I, S>...};
  }
  template <class S>
  static bool read_alt(std::size_t index, const Head& rest, S& src, T& out, ForeignKey* foreign) {
    static constexpr auto table = alt_table<S>(std::make_index_sequence<N>{});
    return table[index](rest, src, out, foreign);
  }

  // The alternative a scalar tag value at p names, or no_kind (the reader is left after it).
  static std::size_t tag_at(MsgpackReader& r, detail::Pos p, unsigned depth) {
    r.seek(p, depth);
    Head v(no_init);
    DecodeError why;
    if (!r.head(v) || v.kind == Kind::Map || v.kind == Kind::Array) return detail::no_kind;
    return D::choose(v, &why);
  }
  // The tag not first: on MessagePack bytes, the map read once, as the alternative its tag
  // names when the tag comes after scalars only, else as the one it most likely holds, kept if
  // the tag agrees. Else false, with the source back at the map's first entry (the general
  // step then gives the same value, or the error).
  template <class S>
  static bool read_as_likely(const Head& h, S& src, T& out) {
    if constexpr (detail::has_raw_bytes<S>) {
      MsgpackReader& r = detail::raw_bytes(src);
      const auto start = src.mark();
      const detail::Likely seen =
          detail::likely_alternative<Value, N, D::tag>(r.position(), r.limit(), h.count);
      if (seen.tag_key) {
        const std::size_t index = tag_at(r, seen.tag_key + D::tag.size() + 1, start.depth_left);
        if (index != detail::no_kind) {
          ForeignKey foreign{D::tag, false, seen.tag_key, r.position()};
          src.rewind(start);
          if (read_alt(index, h, src, out, &foreign)) return true;
        }
        src.rewind(start);
        return false;
      }
      const std::size_t likely = seen.alternative;
      if (likely == N) return false;
      ForeignKey foreign{D::tag, false};
      if (read_alt(likely, h, src, out, &foreign) && foreign.value) {
        const auto end = src.mark();
        const bool agrees = tag_at(r, foreign.value, r.depth_left()) == likely;
        src.rewind(end);
        if (agrees) return true;
      }
      src.rewind(start);
    }
    return false;
  }

  template <class S>
  static bool read_map(const Head& h, S& src, T& out) {
    const auto start = src.mark();
    Head k(no_init);
    if (h.count > 0) {
      if (!detail::read_key(src, k)) return false;
      if (detail::names(k, D::tag)) {
        // The usual form: the tag first, the alternative's fields after it.
        Head v;
        if (!src.head(v)) return false;
        if (v.kind == Kind::Map || v.kind == Kind::Array) {
          if (!detail::skip_rest_of(src, v)) return false;
        }
        DecodeError why;
        const std::size_t index = D::choose(v, &why);
        if (index != detail::no_kind) {
          Head rest = h;
          rest.count = h.count - 1;
          ForeignKey foreign{D::tag, true};
          return read_alt(index, rest, src, out, &foreign);
        }
        src.rewind(start);
      } else {
        src.rewind(start);
        if (read_as_likely(h, src, out)) return true;
      }
    }
    return find_tag_and_read(h, src, out);
  }
  // The tag elsewhere, or a tag that does not read: find it (every entry skipped, so checked),
  // then read the map again from its first entry, where the source is.
  template <class S>
  static bool find_tag_and_read(const Head& h, S& src, T& out) {
    const auto start = src.mark();
    Head k(no_init);
    std::optional<Head> tag;
    detail::MaybeError dup;
    ForeignKey foreign{D::tag, false};
    for (std::uint32_t e = 0; e < h.count; ++e) {
      [[maybe_unused]] const std::uint8_t* key_at = nullptr;
      if constexpr (detail::has_raw_bytes<S>) key_at = detail::raw_bytes(src).position();
      if (!detail::read_key(src, k)) return false;
      if (!detail::names(k, D::tag)) {
        if (!detail::skip_value(src)) return false;
        continue;
      }
      if (tag) dup = duplicate_field(D::tag);
      Head v;
      if (!src.head(v)) return false;
      if (v.kind == Kind::Map || v.kind == Kind::Array) {
        if (!detail::skip_rest_of(src, v)) return false;
      }
      if (!tag) {
        tag = v;
        if constexpr (detail::has_raw_bytes<S>) {
          foreign.at = key_at;
          foreign.after = detail::raw_bytes(src).position();
        }
      }
    }
    if (dup) return detail::refuse(src, std::move(*dup));
    if (!tag) return detail::refuse(src, missing_field(D::tag));
    DecodeError why;
    const std::size_t index = D::choose(*tag, &why);
    if (index == detail::no_kind) return detail::refuse(src, std::move(why));
    src.rewind(start);
    return read_alt(index, h, src, out, &foreign);
  }

  template <class S>
  static bool read_array(const Head& h, S& src, T& out) {
    if (h.count == 0) {
      src.leave();
      return detail::refuse(src, missing_field(D::tag));
    }
    Head v;
    if (!src.head(v)) return false;
    if (v.kind == Kind::Map || v.kind == Kind::Array) {
      if (!detail::skip_rest_of(src, v)) return false;
    }
    DecodeError why;
    const std::size_t index = D::choose(v, &why);
    if (index == detail::no_kind) return detail::refuse(src, std::move(why));
    Head rest = h;
    rest.count = h.count - 1;
    return read_alt(index, rest, src, out, nullptr);
  }
};

// ---- {variant: content} ----
//
// D declares:
//   using type = the union's struct, with `value` a std::variant of records (the content);
//   names: the alternatives' names in the variant's order (positions 0, 1, ... name them too);
//   expected: the names as an unknown name's error expects them ("one of `A`, `B`");
//   rules: how the content reads.
// The content is the alternative's map, or an array of every one of its fields (optional ones
// as nil). A name alone is refused: every alternative has content.
template <class D>
struct ExternalUnion : detail::UnionCodec<ExternalUnion<D>, D> {
  using T = typename D::type;
  using Value = decltype(T::value);
  static constexpr std::size_t N = std::variant_size_v<Value>;

  template <class S>
  static bool read_into(const Head& h, S& src, T& out) {
    if (h.kind != Kind::Map) {
      if (!detail::skip_rest_of(src, h)) return false;
      return detail::refuse(src, alone(h, src));
    }
    if (h.count != 1) {
      if (!detail::skip_rest_of(src, h)) return false;
      return detail::refuse(src, invalid_length(h.count, "a map of one entry"));
    }
    Head k(no_init);
    if (!src.head(k)) return false;
    DecodeError why;
    const std::size_t index = choose(k, src, &why);
    if (index == detail::no_kind) {
      // The entry is passed over first, so that ill-formed bytes are what is reported.
      if (!detail::skip_rest_of(src, k) || !detail::skip_value(src)) return false;
      src.leave();
      return detail::refuse(src, std::move(why));
    }
    Head content(no_init);
    if (!src.head(content) || !read_alt(index, content, src, out)) return false;
    src.leave();
    return true;
  }

 private:
  static std::string_view index_range() {
    static constexpr auto range = fixed_text<48>("variant index 0 <= i < ", N);
    return range.view();
  }
  // The alternative a key names, or no_kind with the reason.
  template <class S>
  static std::size_t choose(const Head& k, const S& src, DecodeError* why) {
    if (auto t = detail::text_of(k, src)) {
      for (std::size_t i = 0; i < N; ++i)
        if (*t == D::names[i]) return i;
      *why = unknown_variant(*t, D::expected);
    } else if (k.kind == Kind::Uint) {
      if (detail::narrow_position(k) && k.u < N) return static_cast<std::size_t>(k.u);
      *why = invalid_value(k, index_range());
    } else {
      *why = invalid_type(k, "variant identifier");
    }
    return detail::no_kind;
  }
  // The error of a value that is not a map: at best a name without its content.
  template <class S>
  static DecodeError alone(const Head& h, const S& src) {
    DecodeError why;
    if (choose(h, src, &why) == detail::no_kind) return why;
    return DecodeError{"invalid type: unit variant, expected struct variant"};
  }

  template <std::size_t I, class S>
  static bool alt_as(const Head& content, S& src, T& out) {
    using A = std::variant_alternative_t<I, Value>;
    constexpr std::size_t fields = Codec<A>::N;
    if (content.kind == Kind::Array && content.count != fields) {
      if (!detail::skip_rest_of(src, content)) return false;
      if (content.count > fields) return detail::refuse(src, incorrect_length(fields));
      static constexpr auto expected =
          fixed_text<schema_of<A>.name.size() + 48>("struct variant ", schema_of<A>.name, " with ",
                                                    fields, fields == 1 ? " element" : " elements");
      return detail::refuse(src, invalid_length(content.count, expected.view()));
    }
    auto rules = detail::rules_reader<D::rules>(src);
    return detail::read_into(content, rules, out.value.template emplace<I>());
  }
  template <class S, std::size_t... I>
  static constexpr auto alt_table(std::index_sequence<I...>) {
    return std::array<bool (*)(const Head&, S&, T&), sizeof...(I)>{&alt_as<I, S>...};
  }
  template <class S>
  static bool read_alt(std::size_t index, const Head& content, S& src, T& out) {
    static constexpr auto table = alt_table<S>(std::make_index_sequence<N>{});
    return table[index](content, src, out);
  }
};

}  // namespace tressavo::core::wire

namespace tressavo::core::model {
// MessagePack bytes read with the rules of buffered content (the plain rules of a union's
// content): positions only in the narrow forms, ids never as arrays of integers.
using NarrowMsgpackReader = wire::RulesReader<wire::MsgpackReader, wire::ReadRules{}>;
}  // namespace tressavo::core::model
