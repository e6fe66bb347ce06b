#pragma once
// What the three forms of tagged union share: the readers of a union's content under its own
// ReadRules (RulesReader: positions only in the narrow forms, ids never as arrays of integers),
// the reading of tags and keys, the look at a map's first keys that guesses the alternative of
// content that comes before its tag, and the base of the forms' codecs.
#include <array>
#include <bit>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/content.hpp"

namespace tressavo::core::wire {

template <class Base, ReadRules R>
class RulesReader;

// Over MessagePack bytes (no copy): the content of a union read from the reader it is in.
template <ReadRules R>
class RulesReader<MsgpackReader, R> {
 public:
  static constexpr ReadRules rules = R;
  static constexpr bool msgpack_origin = true;
  static constexpr bool narrow_keys = true;
  static constexpr bool direct = false;

  explicit RulesReader(MsgpackReader& r) : r_(r) {}

  MsgpackReader& raw() { return r_; }
  [[gnu::always_inline]] bool head(Head& h) { return r_.head(h); }
  Result<Head> next() { return r_.next(); }
  const DecodeError& error() const { return r_.error(); }
  void set_error(DecodeError e) { r_.set_error(std::move(e)); }
  void leave() { r_.leave(); }
  Status skip() { return r_.skip(); }
  Status skip_rest(const Head& h) { return r_.skip_rest(h); }
  using Mark = MsgpackReader::Mark;
  Mark mark() const { return r_.mark(); }
  void rewind(const Mark& m) { r_.rewind(m); }
  // Hand-written codecs read buffered content: a copy kept while its values are read. A value
  // that does not buffer gives one that no codec accepts.
  ContentRef take(const Head& h) {
    auto c = buffer_msgpack(r_, h);
    if (!c) {
      ContentBuilder b;
      b.ext(0, "");
      c = b.finish();
    }
    kept_.push_back(std::make_unique<Content>(std::move(*c)));
    return kept_.back()->root();
  }

 private:
  MsgpackReader& r_;
  std::vector<std::unique_ptr<Content>> kept_;
};

// Over buffered content (JSON, or values a hand-written codec holds).
template <ReadRules R>
class RulesReader<ContentReader, R> {
 public:
  static constexpr ReadRules rules = R;
  static constexpr bool narrow_keys = true;
  static constexpr bool direct = false;

  explicit RulesReader(ContentReader& r) : msgpack_origin(r.msgpack_origin), r_(r) {}

  ContentReader& base() { return r_; }
  bool head(Head& h) { return r_.head(h); }
  Result<Head> next() { return r_.next(); }
  const DecodeError& error() const { return r_.error(); }
  void set_error(DecodeError e) { r_.set_error(std::move(e)); }
  void leave() { r_.leave(); }
  Status skip() { return r_.skip(); }
  Status skip_rest(const Head& h) { return r_.skip_rest(h); }
  ContentRef take(const Head& h) { return r_.take(h); }
  using Mark = ContentReader::Mark;
  Mark mark() const { return r_.mark(); }
  void rewind(Mark m) { r_.rewind(m); }

  const bool msgpack_origin;

 private:
  ContentReader& r_;
};

namespace detail {

// The reader every source of S is built on, and a source under rules R on it.
template <class S>
auto& base_reader(S& src) {
  if constexpr (has_raw_bytes<S>)
    return raw_bytes(src);
  else if constexpr (std::is_base_of_v<ContentReader, S>)
    return static_cast<ContentReader&>(src);
  else
    return src.base();
}
template <ReadRules R, class S>
auto rules_reader(S& src) {
  using B = std::remove_reference_t<decltype(base_reader(src))>;
  return RulesReader<B, R>(base_reader(src));
}

template <class S>
[[gnu::always_inline]] inline bool skip_value(S& src) {
  auto s = src.skip();
  if (s) [[likely]]
    return true;
  return refuse(src, std::move(s).error());
}
// A value that will be read again from where it starts (content before its tag). On MessagePack
// bytes the skip keeps the ends of the containers it walks, so that the skips of that reading
// (a union inside searching its own tag) take them at once.
template <class S>
bool skip_to_read_again(S& src) {
  if constexpr (has_raw_bytes<S>) {
    auto s = raw_bytes(src).skip_to_read_again();
    return s || refuse(src, std::move(s).error());
  } else {
    return skip_value(src);
  }
}
template <class S>
bool skip_rest_of(S& src, const Head& h) {
  auto s = src.skip_rest(h);
  return s || refuse(src, std::move(s).error());
}

template <class S>
bool read_any_key(S& src, Head& k) {
  if (!src.head(k)) return false;
  return (k.kind != Kind::Map && k.kind != Kind::Array) || skip_rest_of(src, k);
}
// A map's key, read whole: a key that is itself an array or map (which names nothing) is
// skipped past, so that its value comes next. The usual key, a fixstr in MessagePack bytes, is
// taken in place.
template <class S>
[[gnu::always_inline]] inline bool read_key(S& src, Head& k) {
  if constexpr (has_raw_bytes<S>) {
    MsgpackReader& r = raw_bytes(src);
    const std::uint8_t* p = r.position();
    if (p != r.limit() && (*p & 0xe0) == 0xa0 && r.remaining() > (*p & 0x1fu)) {
      const std::size_t n = *p & 0x1fu;
      k.kind = Kind::Str;
      k.bytes = std::string_view(reinterpret_cast<const char*>(p + 1), n);
      r.advance(n + 1);
      return true;
    }
  }
  return read_any_key(src, k);
}
// A position in the forms buffered content takes: fixint, uint 8 or uint 64.
inline bool narrow_position(const Head& h) {
  return h.kind == Kind::Uint && h.width != 2 && h.width != 4;
}
// Text or binary data with exactly these bytes.
inline bool names(const Head& h, std::string_view name) {
  return (h.kind == Kind::Str || h.kind == Kind::Bin) && same_text(h.bytes, name);
}
// The text of a str, or of MessagePack binary data, if it is UTF-8.
template <class S>
std::optional<std::string_view> text_of(const Head& h, const S& src) {
  if ((h.kind == Kind::Str || (h.kind == Kind::Bin && from_msgpack(src))) && valid_text(h.bytes))
    return h.bytes;
  return std::nullopt;
}

// An error that may have happened, built only once one did: a std::optional of one clears its
// whole storage each time it is made empty, and the union readers make several on every read.
class MaybeError {
 public:
  MaybeError() {}
  MaybeError(const MaybeError&) = delete;
  MaybeError& operator=(const MaybeError&) = delete;
  ~MaybeError() {
    if (set_) storage_.error.~DecodeError();
  }
  explicit operator bool() const { return set_; }
  MaybeError& operator=(DecodeError e) {
    if (set_) {
      storage_.error = std::move(e);
    } else {
      std::construct_at(&storage_.error, std::move(e));
      set_ = true;
    }
    return *this;
  }
  DecodeError& operator*() { return storage_.error; }

 private:
  union Storage {
    Storage() {}
    ~Storage() {}
    DecodeError error;
  } storage_;
  bool set_ = false;
};

// A tag's value, read whole: the value's head and, when it is a map of one entry {key: nil} or
// {key: {}}, that key.
// Only the fields of a head's kind are set (and read): `key` only when `unit_map` or
// `empty_map` says there is one.
struct TagValue {
  Head value{no_init};
  bool unit_map = false;   // {key: nil}
  bool empty_map = false;  // {key: {}}
  Head key{no_init};
};
template <class S>
bool read_tag_value(S& src, TagValue& t) {
  if (!src.head(t.value)) return false;
  if (t.value.kind == Kind::Array || (t.value.kind == Kind::Map && t.value.count != 1))
    return skip_rest_of(src, t.value);
  if (t.value.kind != Kind::Map) return true;
  if (!src.head(t.key)) return false;
  const bool scalar_key = t.key.kind != Kind::Map && t.key.kind != Kind::Array;
  if (!scalar_key && !skip_rest_of(src, t.key)) return false;
  Head v(no_init);
  if (!src.head(v)) return false;
  t.unit_map = scalar_key && v.kind == Kind::Nil;
  t.empty_map = scalar_key && v.kind == Kind::Map && v.count == 0;
  if (!skip_rest_of(src, v)) return false;
  src.leave();
  return true;
}

inline constexpr std::size_t no_kind = static_cast<std::size_t>(-1);

// Every field name of the record alternatives I < K of a variant, each with the alternatives
// that have a field so named (one bit each).
template <class Value, std::size_t K>
struct FieldOwners {
  struct Entry {
    std::string_view name;
    std::uint64_t owners = 0;
  };
  template <std::size_t I>
  static constexpr std::size_t fields_of() {
    using A = std::variant_alternative_t<I, Value>;
    if constexpr (HasSchema<A>)
      return Codec<A>::N;
    else
      return 0;
  }
  static constexpr std::size_t total = [] {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (std::size_t{0} + ... + fields_of<I>());
    }
    (std::make_index_sequence<K>{});
  }();
  // The names, each with its owners.
  struct Table {
    std::array<Entry, total> entries{};
    std::size_t size = 0;
    std::array<std::uint64_t, total> heads{};  // fixstr heads (0 past size and for long names)
  };
  static constexpr Table table = [] {
    static_assert(K <= 64 && total < 255);
    Table t;
    auto add = [&](std::string_view name, std::size_t alt) {
      for (std::size_t k = 0; k < t.size; ++k) {
        if (t.entries[k].name == name) {
          t.entries[k].owners |= std::uint64_t{1} << alt;
          return;
        }
      }
      t.entries[t.size++] = Entry{name, std::uint64_t{1} << alt};
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            using A = std::variant_alternative_t<I, Value>;
            if constexpr (HasSchema<A>)
              for (std::string_view n : Codec<A>::names) add(n, I);
          }(),
          ...);
    }
    (std::make_index_sequence<K>{});
    for (std::size_t k = 0; k < t.size; ++k)
      if (t.entries[k].name.size() < 32) t.heads[k] = fixstr_head(t.entries[k].name);
    return t;
  }();
  static constexpr bool has(std::string_view name) {
    for (std::size_t k = 0; k < table.size; ++k)
      if (table.entries[k].name == name) return true;
    return false;
  }
  // The owners of the names by the hash of their fixstr heads (keys to look up are fixstr:
  // under 32 bytes), names that share a head together.
  static constexpr HeadHash hash = head_hash_for(table.heads);
  static_assert(hash.bits != 0, "no hash of the alternatives' field names was found");
  struct Slot {
    std::uint64_t head = 0;
    std::uint64_t owners = 0;
  };
  static constexpr auto slots = [] {
    std::array<Slot, (std::size_t{1} << hash.bits)> s{};
    for (std::size_t k = 0; k < table.size; ++k) {
      if (table.heads[k] == 0) continue;
      Slot& slot = s[hash.slot(table.heads[k])];
      slot.head = table.heads[k];
      slot.owners |= table.entries[k].owners;
    }
    return s;
  }();
  // The alternatives with a field whose name has this head: a guess, since another name may
  // have it too.
  static std::uint64_t owners_of(std::uint64_t head) {
    const Slot& s = slots[hash.slot(head)];
    return s.head == head ? s.owners : 0;
  }
};

// What the first keys of a map tell of the alternative it holds, for content read before its
// tag: the position of the tag's key, when the map holds the tag (`TagName`, unless empty) among
// them; else the one alternative I < K with a field named by one of them, a guess: what is read
// as that alternative is kept only if the tag, once read, agrees. Keys are looked at from the
// first while they are fixstr and the values before them scalars whose first byte gives their
// size, so nothing is walked. K and no tag when they tell nothing.
struct Likely {
  std::size_t alternative;
  const std::uint8_t* tag_key = nullptr;
};
inline constexpr std::string_view no_tag{};
template <class Value, std::size_t K, const std::string_view& TagName = no_tag>
Likely likely_alternative(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t n) {
  for (; n > 0; --n) {
    // A key near the end of the input tells nothing (its head cannot be read as a word).
    if (end - p < 8 || (*p & 0xe0) != 0xa0) break;
    const std::size_t len = *p & 0x1fu;
    if (static_cast<std::size_t>(end - p) <= len + 1) break;
    if constexpr (!TagName.empty()) {
      if (fixstr_key_at<TagName>(p, end)) return {K, p};
    }
    const std::uint64_t owners = FieldOwners<Value, K>::owners_of(fixstr_head_at(p));
    if (owners != 0 && (owners & (owners - 1)) == 0)
      return {static_cast<std::size_t>(std::countr_zero(owners))};
    p += len + 1;
    const std::uint8_t b = *p;  // the value
    if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3)
      ++p;
    else if ((b & 0xe0) == 0xa0 && static_cast<std::size_t>(end - p) > (b & 0x1fu))
      p += (b & 0x1fu) + 1;
    else
      break;
  }
  return {K};
}

// What every union form's codec has beside its read_into: a value read whole, and the writer
// its declaration gives.
template <class Self, class D>
struct UnionCodec {
  using T = typename D::type;
  template <class S>
  static Result<T> read(const Head& h, S& src) {
    Result<T> out{std::in_place};
    if (!Self::read_into(h, src, *out)) return fail(src.error());
    return out;
  }
  template <class W>
  static void write(const T& v, W& out) {
    D::write(v, out);
  }
};

}  // namespace detail

}  // namespace tressavo::core::wire
