#pragma once
// The codec of records, from their field tables: one reader whose inline case is the usual form
// and whose general step goes on from the same position; the writers of every form.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "tressavo/core/model/codec_bytes.hpp"

namespace tressavo::core::wire {

// ---- Records ----

// A key beside a record's fields: the tag of an internally tagged union, which the union has read
// itself. Taken once (`seen` when the union has already read it) and refused a second time.
struct ForeignKey {
  std::string_view name;
  bool seen = false;
  // On MessagePack bytes, where the union found it (the key) and where its value ends, so that
  // the record passes that entry without looking the key up.
  const std::uint8_t* at = nullptr;
  const std::uint8_t* after = nullptr;
  // Where its value starts, once a record reading MessagePack bytes passed it as a key no field
  // has (so that a union can read its tag after the record).
  const std::uint8_t* value = nullptr;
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
  // Each field's key as a fixstr (its header byte, then the name) in the first `size` bytes of
  // two words, with the masks that keep those bytes: a key on the bytes is compared with a field
  // in two word compares, without a call. Names of 16 bytes or more are not fixstr-compared here.
  struct KeyWords {
    std::uint64_t lo = 0, hi = 0, lo_mask = 0, hi_mask = 0;
  };
  static constexpr std::array<KeyWords, N> key_words = [] {
    std::array<KeyWords, N> t{};
    for (std::size_t k = 0; k < N; ++k) {
      const std::string_view name = names[k];
      if (name.size() >= 16) {
        t[k].lo_mask = ~std::uint64_t{0};  // the header byte never matches 0
        continue;
      }
      std::array<unsigned char, 16> b{};
      b[0] = static_cast<unsigned char>(0xa0 | name.size());
      for (std::size_t i = 0; i < name.size(); ++i) b[i + 1] = static_cast<unsigned char>(name[i]);
      for (std::size_t i = 0; i < 16; ++i) {
        const bool used = i <= name.size();
        const unsigned shift =
            std::endian::native == std::endian::little ? 8 * (i % 8) : 8 * (7 - i % 8);
        auto& word = i < 8 ? t[k].lo : t[k].hi;
        auto& mask = i < 8 ? t[k].lo_mask : t[k].hi_mask;
        word |= std::uint64_t{b[i]} << shift;
        if (used) mask |= std::uint64_t{0xff} << shift;
      }
    }
    return t;
  }();
  // The 16 bytes from p as two words (zeros past the end).
  struct Window {
    std::uint64_t lo, hi;
  };
  [[gnu::always_inline]] static Window window_at(detail::Pos p, detail::Pos end) {
    Window w;
    if (end - p >= 16) {
      std::memcpy(&w.lo, p, 8);
      std::memcpy(&w.hi, p + 8, 8);
    } else {
      unsigned char b[16] = {};
      std::memcpy(b, p, static_cast<std::size_t>(end - p));
      std::memcpy(&w.lo, b, 8);
      std::memcpy(&w.hi, b + 8, 8);
    }
    return w;
  }
  [[gnu::always_inline]] static bool key_is(const Window& w, std::size_t k) {
    const KeyWords& f = key_words[k];
    return ((w.lo & f.lo_mask) ^ f.lo) == 0 && ((w.hi & f.hi_mask) ^ f.hi) == 0;
  }
  // Names of 16 bytes or more, which find_at does not compare.
  static constexpr bool has_long_names = [] {
    for (std::string_view name : names)
      if (name.size() >= 16) return true;
    return false;
  }();
  // The field a fixstr key at p names (the whole key within the bytes), or N; in the order of
  // find().
  [[gnu::always_inline]] static std::size_t find_at(detail::Pos p, detail::Pos end,
                                                    std::size_t hint) {
    const Window w = window_at(p, end);
    if (hint < N && key_is(w, hint)) return hint;
    if (hint >= 2 && hint - 2 < N && key_is(w, hint - 2)) return hint - 2;
    for (std::size_t k = 0; k < N; ++k)
      if (key_is(w, k)) return k;
    return N;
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
  static std::string_view type_text() {
    static constexpr auto text = fixed_text<schema.name.size() + 8>("struct ", schema.name);
    return text.view();
  }
  static std::string_view length_text() {
    static constexpr auto text = fixed_text<schema.name.size() + 48>(
        "struct ", schema.name, " with ", N, N == 1 ? " element" : " elements");
    return text.view();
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
      return detail::refuse(src, invalid_type(h, type_text()));
    } else {
      return read_tree(h, src, out);
    }
  }

 private:
  // The n entries of a map at p (keyed), or the n elements of an array at p in declaration
  // order (the length checked). Inline: the fields in declaration order, each after its key as
  // a fixstr in a map (absent fields left out); from the first map entry that is not that, the
  // general step: the key looked up from the field after the last one read, seen bits against
  // repeats, and the required check at the end.
  template <bool Keyed = true, class S>
  static detail::Pos fields_at(S& src, detail::Pos p, detail::Pos end, unsigned depth,
                               std::uint32_t n, T& out, ForeignKey* foreign = nullptr) {
    Seen seen{};
    std::uint32_t e = 0;
    std::size_t hint = 0;
    auto in_order = [&]<std::size_t I>() __attribute__((always_inline))->bool {
      if (e == n) return true;
      if constexpr (Keyed) {
        if (!detail::fixstr_key_at<name_of<I>>(p, end)) return true;
        p += names[I].size() + 1;
      }
      ++e;
      seen.set(I);
      hint = I + 1;
      p = field_at<I>(src, p, end, depth, out);
      return p != nullptr;
    };
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
      return (in_order.template operator()<I>() && ...);
    }
    (std::make_index_sequence<N>{});
    if (!ok || !Keyed) return p;
    if (e == n && seen.has_all(required_set)) [[likely]]
      return p;
    return fields_rest(src, p, end, depth, n, e, seen, hint, out, foreign);
  }
  // The general step, from the entry e at p where the inline reading stopped: out of line, so
  // that the inline case of every record stays short in the instruction cache.
  template <class S>
  [[gnu::noinline]] static detail::Pos fields_rest(S& src, detail::Pos p, detail::Pos end,
                                                   unsigned depth, std::uint32_t n, std::uint32_t e,
                                                   Seen seen, std::size_t hint, T& out,
                                                   ForeignKey* foreign) {
    for (; e < n; ++e) {
      if (foreign && p == foreign->at && !foreign->seen) {
        foreign->seen = true;
        p = foreign->after;
        continue;
      }
      std::size_t idx;
      std::string_view text;  // a text key that names no field
      MsgpackReader& r = detail::raw_bytes(src);
      if (p != end && (*p & 0xe0) == 0xa0 && static_cast<std::size_t>(end - p) > (*p & 0x1fu)) {
        idx = find_at(p, end, hint);
        text = std::string_view(reinterpret_cast<const char*>(p + 1), *p & 0x1fu);
        if constexpr (has_long_names) {
          if (idx == N) idx = find(text, hint);
        }
        p += text.size() + 1;
      } else {
        // Other key forms, through the source's own rules.
        r.seek(p, depth);
        Head key(no_init);
        if (!src.head(key)) return nullptr;
        idx = key_index(key, src, hint);
        if (idx > N) return nullptr;
        if (key.kind == Kind::Str || key.kind == Kind::Bin) text = key.bytes;
        p = r.position();
      }
      if (idx == N) {
        if (foreign && !take_foreign(text, *foreign, p))
          return detail::refuse_at(src, duplicate_field(foreign->name));
        r.seek(p, depth);
        auto s = src.skip();
        if (!s) return detail::refuse_at(src, std::move(s).error());
        p = r.position();
        continue;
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
  template <class S>
  static detail::Pos elements_at(S& src, detail::Pos p, detail::Pos end, unsigned depth,
                                 std::uint32_t n, T& out) {
    if (!array_length_fits(n, src)) return nullptr;
    return fields_at<false>(src, p, end, depth, n, out);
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
    return (key.kind != Kind::Str && key.kind != Kind::Bin) || take_foreign(key.bytes, f);
  }
  static bool take_foreign(std::string_view key, ForeignKey& f,
                           const std::uint8_t* value = nullptr) {
    if (key != f.name) return true;
    if (f.seen) return false;
    f.seen = true;
    f.value = value;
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
    return detail::refuse(src, invalid_type(h, type_text()));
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

}  // namespace tressavo::core::wire
