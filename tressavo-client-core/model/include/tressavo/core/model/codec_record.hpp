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

  // ---- Finding a key's field ----
  // Each name's fixstr head (0 for names of 32 bytes or more, which are no fixstr), hashed into
  // a table of the first field with that head; fields whose names share a head are chained.
  static constexpr std::array<std::uint64_t, N> heads = [] {
    std::array<std::uint64_t, N> h{};
    for (std::size_t i = 0; i < N; ++i)
      if (names[i].size() < 32) h[i] = detail::fixstr_head(names[i]);
    return h;
  }();
  static constexpr detail::HeadHash hash = detail::head_hash_for(heads);
  static_assert(hash.bits != 0, "no hash of the record's field names was found");
  static_assert(N < 255, "a record's field index fits a byte");
  static constexpr auto slots = [] {
    std::array<std::uint8_t, (std::size_t{1} << hash.bits)> s{};
    s.fill(static_cast<std::uint8_t>(N));
    for (std::size_t i = N; i-- > 0;)
      if (heads[i] != 0) s[hash.slot(heads[i])] = static_cast<std::uint8_t>(i);
    return s;
  }();
  static constexpr auto same_head_next = [] {
    std::array<std::uint8_t, N> next{};
    for (std::size_t i = 0; i < N; ++i) {
      next[i] = static_cast<std::uint8_t>(N);
      for (std::size_t k = i + 1; k < N; ++k) {
        if (heads[k] != 0 && heads[k] == heads[i]) {
          next[i] = static_cast<std::uint8_t>(k);
          break;
        }
      }
    }
    return next;
  }();
  // The field a key's head most likely names (to be checked against the whole key), or N.
  [[gnu::always_inline]] static std::size_t guess(std::uint64_t head) {
    return slots[hash.slot(head)];
  }
  // The field named by a text key, or N.
  static std::size_t find(std::string_view key) {
    if (key.size() < 32) {
      for (std::size_t k = guess(detail::fixstr_head(key)); k < N; k = same_head_next[k])
        if (detail::same_text(names[k], key)) return k;
      return N;
    }
    for (std::size_t k = 0; k < N; ++k)
      if (names[k] == key) return k;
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
      if (presence(k) == Presence::Required) r.set(k);
    return r;
  }
  static constexpr Presence presence(std::size_t k) {
    Presence r{};
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((i++ == k ? (r = f.presence, 0) : 0), ...); },
               schema.fields);
    return r;
  }
  // Whether our writers may leave the field out, so that the next key may name a later field.
  static constexpr bool may_be_left_out(std::size_t k) {
    bool r = false;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((i++ == k ? (r = f.presence == Presence::Optional || f.omit != Omit::Never, 0) : 0),
           ...);
        },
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

  // From MessagePack bytes: the map (or array) at p, read by the steps of fields_at.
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
      return read_contents(h, src, out, foreign);
    } else {
      return read_tree(h, src, out, foreign);
    }
  }

  // Reads into a value that holds the struct's defaults (missing fields keep them).
  template <class S>
  static bool read_into(const Head& h, S& src, T& out) {
    if constexpr (detail::has_raw_bytes<S>) {
      // The head is read: the entries go on from the reader's position.
      if (h.kind == Kind::Map || h.kind == Kind::Array) return read_contents(h, src, out, nullptr);
      return detail::refuse(src, invalid_type(h, type_text()));
    } else {
      return read_tree(h, src, out);
    }
  }

 private:
  template <class S>
  static bool read_contents(const Head& h, S& src, T& out, ForeignKey* foreign) {
    MsgpackReader& r = detail::raw_bytes(src);
    const unsigned depth = r.depth_left();
    detail::Pos q = h.kind == Kind::Map
                        ? fields_at(src, r.position(), r.limit(), depth, h.count, out, foreign)
                        : elements_at(src, r.position(), r.limit(), depth, h.count, out);
    if (!q) return false;
    r.seek(q, depth);
    src.leave();
    return true;
  }

  // Where fields_at goes on: step 2k tries field k's key at p, step 2k + 1 reads field k's value
  // at p (its key taken). At `general` the key at p is not the next field's: its field is
  // guessed, or looked up by the general step (general_step), as at `look_up`.
  static constexpr std::uint32_t general = 2 * 64;
  static constexpr std::uint32_t look_up = general + 1;
  static constexpr std::uint32_t finished = general + 2;
  // Where a field's key, when it is not at p while the keys come in order, sends the reading:
  // the next field's key if the field may have been left out, else the general step. (Once they
  // do not, a key step is reached only by a guess, and a key that is not its field's is looked
  // up.)
  template <std::size_t I>
  static constexpr std::uint32_t when_not_next = may_be_left_out(I) ? 2 * (I + 1) : general;

  // The n entries of a map at p (keyed), or the n elements of an array at p (the length checked),
  // in one pass. Each field has two steps in declaration order, its key (a fixstr at p naming
  // it) and its value, and each step falls through to the next: the usual form, fields in
  // declaration order, runs straight through, and a field left out costs one compare. A key that
  // is not the next field's ends that run: from then on the field of every key is guessed from
  // the key's first bytes, and the guessed field's key step checks the whole key. A wrong guess,
  // and any other key, go to the general step, which finds the key's field (or passes the entry)
  // and sends the reading on to that field's value. Nothing is read twice. A field given twice,
  // and a required field missing at the end, are refused.
  template <bool Keyed = true, class S>
  static detail::Pos fields_at(S& src, detail::Pos p, detail::Pos end, unsigned depth,
                               std::uint32_t n, T& out, ForeignKey* foreign = nullptr) {
    static_assert(N <= 64, "the steps below cover records of up to 64 fields");
    [[maybe_unused]] Seen seen{};
    std::uint32_t e = 0;
    std::uint32_t step = 0;
    // The count at which a value step stops going on to the next field's key: n while the keys
    // come in order, 0 once one did not (every value step then goes to the guess).
    std::uint32_t run_end = n;
    if (n == 0) goto done;
    for (;;) {
      switch (step) {
#define TRESSAVO_FIELD_STEPS(I)                                       \
  case 2 * (I):                                                       \
    if constexpr ((I) < N && Keyed) {                                 \
      if (!detail::fixstr_key_at<name_of<(I)>>(p, end)) {             \
        step = run_end != 0 ? when_not_next<(I)> : look_up;           \
        continue;                                                     \
      }                                                               \
      p += names[(I)].size() + 1;                                     \
    }                                                                 \
    [[fallthrough]];                                                  \
  case 2 * (I) + 1:                                                   \
    if constexpr ((I) < N) {                                          \
      if constexpr (Keyed) {                                          \
        if (seen.test(I)) [[unlikely]]                                \
          return detail::refuse_at(src, duplicate_field(names[(I)])); \
        seen.set(I);                                                  \
      }                                                               \
      p = field_at<(I)>(src, p, end, depth, out);                     \
      if (!p) return nullptr;                                         \
      if (++e >= run_end) {                                           \
        if (e == n) goto done;                                        \
        goto out_of_order;                                            \
      }                                                               \
    }                                                                 \
    [[fallthrough]];
#define TRESSAVO_FIELD_STEPS_4(I) \
  TRESSAVO_FIELD_STEPS(I)         \
  TRESSAVO_FIELD_STEPS((I) + 1) TRESSAVO_FIELD_STEPS((I) + 2) TRESSAVO_FIELD_STEPS((I) + 3)
#define TRESSAVO_FIELD_STEPS_16(I) \
  TRESSAVO_FIELD_STEPS_4(I)        \
  TRESSAVO_FIELD_STEPS_4((I) + 4)  \
  TRESSAVO_FIELD_STEPS_4((I) + 8) TRESSAVO_FIELD_STEPS_4((I) + 12)
        TRESSAVO_FIELD_STEPS_16(0)
        TRESSAVO_FIELD_STEPS_16(16)
        TRESSAVO_FIELD_STEPS_16(32)
        TRESSAVO_FIELD_STEPS_16(48)
#undef TRESSAVO_FIELD_STEPS_16
#undef TRESSAVO_FIELD_STEPS_4
#undef TRESSAVO_FIELD_STEPS
        case general:
          goto out_of_order;
        case look_up:
          goto looking_up;
        default:
          __builtin_unreachable();  // every step is a case above
      }
    out_of_order:
      if constexpr (Keyed) {
        run_end = 0;
        if (foreign && !foreign->seen) {
          // The union's tag (a name no field has): where the union found it, or a fixstr key with
          // a short value, which the union reads after the record.
          const detail::Pos after =
              p == foreign->at ? foreign->after : foreign_tag_at(p, end, *foreign);
          if (after) {
            foreign->seen = true;
            p = after;
            if (++e == n) goto done;
            goto out_of_order;
          }
        }
        // The key's field guessed (a key that is no fixstr, or names no field, gives a guess its
        // key step refuses, which then sends the key here to be looked up).
        if (end - p >= 8) {
          const std::size_t k = guess(detail::fixstr_head_at(p));
          if (k < N) {
            step = static_cast<std::uint32_t>(2 * k);
            continue;
          }
          const std::size_t len = *p & 0x1fu;
          if (!foreign && (*p & 0xe0) == 0xa0 && static_cast<std::size_t>(end - p) > len) {
            // A fixstr key with a head no field's name has names no field: passed over.
            if (!(p = pass_value_at(src, p + len + 1, depth))) return nullptr;
            if (++e == n) goto done;
            goto out_of_order;
          }
        }
      }
    looking_up:
      if constexpr (Keyed) {
        const Resume r = general_step(src, p, end, depth, n, e, foreign);
        if (!r.p) return nullptr;
        p = r.p;
        e = r.e;
        if (r.step == finished) break;
        step = r.step;
      } else {
        break;  // not reached: an array's n elements are at most N, read in order
      }
    }
  done:
    if constexpr (Keyed) {
      if (!seen.has_all(required_set)) [[unlikely]]
        return detail::refuse_at(src, missing_field(first_missing(seen)));
    }
    return p;
  }

  // When the key at p is the union's tag `f` (a fixstr), its value a fixstr or a fixint: where
  // its value starts kept for the union, and the position after the value.
  [[gnu::always_inline]] static detail::Pos foreign_tag_at(detail::Pos p, detail::Pos end,
                                                           ForeignKey& f) {
    if (p == end) return nullptr;
    const std::size_t len = *p & 0x1fu;
    if ((*p & 0xe0) != 0xa0 || static_cast<std::size_t>(end - p) <= len + 1 ||
        !detail::same_text(std::string_view(reinterpret_cast<const char*>(p + 1), len), f.name))
      return nullptr;
    const detail::Pos v = p + len + 1;
    detail::Pos after;
    if (*v <= 0x7f)
      after = v + 1;
    else if ((*v & 0xe0) == 0xa0 && static_cast<std::size_t>(end - v) > (*v & 0x1fu))
      after = v + (*v & 0x1fu) + 1;
    else
      return nullptr;
    f.value = v;
    return after;
  }

  struct Resume {
    detail::Pos p = nullptr;  // null on an error (kept in the source)
    std::uint32_t e = 0;
    std::uint32_t step = 0;
  };
  // The general step, from the entry e at p whose key is not the next field's: its field found
  // by the key's hash (any key form the source takes), entries no field has passed over, until a
  // field's value is next (its step) or the map ends (`finished`). Out of line, so that the
  // steps of every record stay short in the instruction cache.
  template <class S>
  [[gnu::noinline]] static Resume general_step(S& src, detail::Pos p, detail::Pos end,
                                               unsigned depth, std::uint32_t n, std::uint32_t e,
                                               ForeignKey* foreign) {
    MsgpackReader& r = detail::raw_bytes(src);
    for (; e < n; ++e) {
      if (foreign && p == foreign->at && !foreign->seen) {
        foreign->seen = true;
        p = foreign->after;
        continue;
      }
      std::size_t idx;
      std::string_view text;  // a text key that names no field
      if (p != end && (*p & 0xe0) == 0xa0 && static_cast<std::size_t>(end - p) > (*p & 0x1fu)) {
        text = std::string_view(reinterpret_cast<const char*>(p + 1), *p & 0x1fu);
        idx = find(text);
        p += text.size() + 1;
      } else {
        // Other key forms, through the source's own rules.
        r.seek(p, depth);
        Head key(no_init);
        if (!src.head(key)) return {};
        idx = key_index(key, src);
        if (idx > N) return {};
        if (key.kind == Kind::Str || key.kind == Kind::Bin) text = key.bytes;
        p = r.position();
      }
      if (idx < N) return {p, e, static_cast<std::uint32_t>(2 * idx + 1)};
      if (foreign && !take_foreign(text, *foreign, p))
        return {detail::refuse_at(src, duplicate_field(foreign->name))};
      if (!(p = pass_value_at(src, p, depth))) return {};
    }
    return {p, e, finished};
  }
  // Passes over the value at p, of an entry no field takes: the position after it, or null.
  template <class S>
  [[gnu::noinline]] static detail::Pos pass_value_at(S& src, detail::Pos p, unsigned depth) {
    MsgpackReader& r = detail::raw_bytes(src);
    r.seek(p, depth);
    auto s = src.skip();
    if (!s) return detail::refuse_at(src, std::move(s).error());
    return r.position();
  }
  template <class S>
  static detail::Pos elements_at(S& src, detail::Pos p, detail::Pos end, unsigned depth,
                                 std::uint32_t n, T& out) {
    if (!array_length_fits(n, src)) return nullptr;
    return fields_at<false>(src, p, end, depth, n, out);
  }
  // A list field that takes binary data for the list of its bytes: the record's table says so,
  // and the source reads straight from MessagePack bytes.
  template <class M, class S>
  static constexpr bool binary_list() {
    return S::direct && schema.binary_lists && detail::is_list_v<M>;
  }

  template <std::size_t I, class S>
  [[gnu::always_inline]] static detail::Pos field_at(S& src, detail::Pos p, detail::Pos end,
                                                     unsigned depth, T& out) {
    auto& m = out.*(std::get<I>(schema.fields).member);
    if constexpr (binary_list<std::decay_t<decltype(m)>, S>()) {
      if (p != end && detail::is_bin(*p)) {
        MsgpackReader& r = detail::raw_bytes(src);
        r.seek(p, depth);
        Head h(no_init);
        if (!src.head(h) || !detail::list_from_bytes(h.bytes, src, m)) return nullptr;
        return r.position();
      }
    }
    return detail::value_at(src, p, end, depth, m);
  }

  // A key's field: its index, N for a key that names none, N + 1 for a key the source refuses.
  template <class S>
  static std::size_t key_index(const Head& key, S& src) {
    switch (key.kind) {
      case Kind::Bin:
        if (!detail::from_msgpack(src)) {
          detail::refuse(src, invalid_type(key, "a field name"));
          return N + 1;
        }
        [[fallthrough]];
      case Kind::Str:
        return find(key.bytes);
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
      Head key(no_init);
      for (std::uint32_t e = 0; e < h.count; ++e) {
        if (!src.head(key)) return false;
        std::size_t idx = key_index(key, src);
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
    auto& m = out.*(std::get<I>(schema.fields).member);
    if constexpr (binary_list<std::decay_t<decltype(m)>, S>()) {
      Head h(no_init);
      if (!src.head(h)) return false;
      if (h.kind == Kind::Bin) return detail::list_from_bytes(h.bytes, src, m);
      return detail::read_into(h, src, m);
    }
    return detail::read_next_into(src, m);
  }
};

}  // namespace tressavo::core::wire
