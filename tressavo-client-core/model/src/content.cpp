#include "tressavo/core/model/content.hpp"

#include <array>
#include <limits>

#include "tressavo/common/result.hpp"

namespace tressavo::core::wire {

std::optional<std::string_view> ContentRef::text() const {
  auto k = kind();
  if ((k == Kind::Str || (k == Kind::Bin && origin() == Origin::Msgpack)) && valid_text(bytes()))
    return bytes();
  return std::nullopt;
}

std::optional<std::uint64_t> ContentRef::position() const {
  if (kind() != Kind::Uint) return std::nullopt;
  auto w = width();
  if (w == 2 || w == 4) return std::nullopt;
  return node().u;
}

Head ContentRef::head() const {
  const auto& n = node();
  Head h;
  h.kind = n.kind;
  h.width = n.width;
  h.ext_type = n.ext_type;
  h.boolean = n.boolean;
  h.count = n.count;
  h.node = index_;
  h.u = n.u;
  h.i = n.i;
  h.f = n.f;
  h.bytes = bytes();
  return h;
}

ContentItems ContentRef::items() const {
  if (kind() != Kind::Array) return {{c_, index_}, {c_, index_}};
  return {{c_, index_ + 1}, {c_, node().end}};
}

ContentEntries ContentRef::entries() const {
  if (kind() != Kind::Map) return {{c_, index_}, {c_, index_}};
  return {{c_, index_ + 1}, {c_, node().end}};
}

namespace {

void add_bytes(Content& c, ContentNode& n, std::string_view b) {
  n.offset = static_cast<std::uint32_t>(c.bytes.size());
  n.length = static_cast<std::uint32_t>(b.size());
  c.bytes.append(b);
}

ContentNode node_of(Content& c, const Head& h) {
  // Only the fields of the head's kind are set by the reader.
  ContentNode n;
  n.kind = h.kind;
  switch (h.kind) {
    case Kind::Bool:
      n.boolean = h.boolean;
      break;
    case Kind::Uint:
      n.width = h.width;
      n.u = h.u;
      break;
    case Kind::Int:
      n.width = h.width;
      n.i = h.i;
      break;
    case Kind::Float:
      n.width = h.width;
      n.f = h.f;
      break;
    case Kind::Ext:
      n.ext_type = h.ext_type;
      add_bytes(c, n, h.bytes);
      break;
    case Kind::Str:
    case Kind::Bin:
      add_bytes(c, n, h.bytes);
      break;
    case Kind::Array:
    case Kind::Map:
      n.count = h.count;
      break;
    case Kind::Nil:
      break;
  }
  return n;
}

}  // namespace

Result<Content> buffer_msgpack(MsgpackReader& r, const Head& first) {
  Content c;
  c.origin = Origin::Msgpack;
  struct Open {
    std::uint32_t index;
    std::uint64_t remaining;  // values still to read
  };
  std::vector<Open> open;
  Head h = first;
  for (;;) {
    if (c.nodes.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
      return fail("value too large to buffer");
    auto idx = static_cast<std::uint32_t>(c.nodes.size());
    c.nodes.push_back(node_of(c, h));
    bool container = h.kind == Kind::Array || h.kind == Kind::Map;
    std::uint64_t children = h.kind == Kind::Map ? 2ULL * h.count : h.count;
    if (container && children > 0) {
      open.push_back({idx, children});
    } else {
      if (container) r.leave();
      c.nodes[idx].end = idx + 1;
      while (!open.empty()) {
        if (--open.back().remaining > 0) break;
        c.nodes[open.back().index].end = static_cast<std::uint32_t>(c.nodes.size());
        r.leave();
        open.pop_back();
      }
      if (open.empty()) return c;
    }
    if (!r.head(h)) return fail(r.error());
  }
}

Result<Content> buffer_msgpack(MsgpackReader& r) {
  const Head h = TRY(r.next());
  return buffer_msgpack(r, h);
}

Result<Content> content_from_msgpack(std::span<const std::uint8_t> bytes, unsigned budget) {
  MsgpackReader r(bytes, budget);
  auto c = buffer_msgpack(r);
  if (c && !r.at_end()) return fail("trailing bytes after the value");
  return c;
}

namespace {

// What the first byte of a MessagePack value says about its size, for skipping on the bytes
// alone: below kSized, the number of bytes that follow it (fixints, fixstr, nil, booleans, the
// fixed-width numbers and fixext); otherwise the kind of step, with the width of its length or
// count in the low bits.
constexpr std::uint8_t kSized = 0x40;     // str, bin: a length, then that many bytes
constexpr std::uint8_t kSizedExt = 0x50;  // ext: a length, the type byte, then the data
constexpr std::uint8_t kFixMap = 0x80;    // entries in the low nibble of the byte
constexpr std::uint8_t kFixArray = 0x90;  // elements in the low nibble of the byte
constexpr std::uint8_t kArray = 0xa0;     // a count, then the elements
constexpr std::uint8_t kMap = 0xb0;       // a count, then the entries
constexpr std::uint8_t kInvalid = 0xff;
constexpr std::array<std::uint8_t, 256> kSteps = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint8_t s = 0;
    if (b >= 0x80 && b <= 0x8f)
      s = kFixMap;
    else if (b >= 0x90 && b <= 0x9f)
      s = kFixArray;
    else if (b >= 0xa0 && b <= 0xbf)
      s = static_cast<std::uint8_t>(b & 0x1f);
    else if (b == 0xc1)
      s = kInvalid;
    else if (b >= 0xc4 && b <= 0xc6)
      s = static_cast<std::uint8_t>(kSized | (1u << (b - 0xc4)));
    else if (b >= 0xc7 && b <= 0xc9)
      s = static_cast<std::uint8_t>(kSizedExt | (1u << (b - 0xc7)));
    else if (b == 0xca)
      s = 4;
    else if (b == 0xcb)
      s = 8;
    else if (b >= 0xcc && b <= 0xcf)
      s = static_cast<std::uint8_t>(1u << (b - 0xcc));
    else if (b >= 0xd0 && b <= 0xd3)
      s = static_cast<std::uint8_t>(1u << (b - 0xd0));
    else if (b >= 0xd4 && b <= 0xd8)
      s = static_cast<std::uint8_t>(1 + (1u << (b - 0xd4)));
    else if (b >= 0xd9 && b <= 0xdb)
      s = static_cast<std::uint8_t>(kSized | (1u << (b - 0xd9)));
    else if (b == 0xdc || b == 0xdd)
      s = static_cast<std::uint8_t>(kArray | (b == 0xdc ? 2 : 4));
    else if (b == 0xde || b == 0xdf)
      s = static_cast<std::uint8_t>(kMap | (b == 0xde ? 2 : 4));
    t[b] = s;
  }
  return t;
}();

// Skips `count` values from p on the bytes alone (no head is built), under the nesting budget
// `depth`: the position after them, or null with the reason in `why`. The counts of values still
// to skip per open level sit in a fixed stack deeper than any budget in use. With Keep, each
// container walked is offered to the memo.
constexpr unsigned kSkipLevels = 130;
template <bool Keep>
[[gnu::always_inline]] inline const std::uint8_t* skip_values(const std::uint8_t* p,
                                                              const std::uint8_t* end,
                                                              unsigned& depth, std::uint64_t count,
                                                              const char*& why,
                                                              MsgpackReader::SkipMemo& memo) {
  std::uint64_t left[kSkipLevels];
  [[maybe_unused]] unsigned slot[Keep ? kSkipLevels : 1];
  unsigned levels = 0;
  std::uint64_t pending = count;
  if (Keep && memo.n > 0 && p >= memo.reach) memo.clear();
  auto be = [&](unsigned w) {
    std::uint64_t v = 0;
    for (unsigned k = 0; k < w; ++k) v = v << 8 | p[k];
    p += w;
    return v;
  };
  auto short_of = [&](std::uint64_t n) { return static_cast<std::uint64_t>(end - p) < n; };
  for (;;) {
    while (pending == 0) {
      if (levels == 0) return p;
      --levels;
      if constexpr (Keep) memo.close(slot[levels], p);
      pending = left[levels];
      ++depth;
    }
    --pending;
    if (p == end) break;
    const std::uint8_t* const at = p;
    const std::uint8_t s = kSteps[*p++];
    if (s < kSized) [[likely]] {
      if (short_of(s)) break;
      p += s;
      continue;
    }
    std::uint64_t children;  // values inside a container
    if (s == kFixMap || s == kFixArray) {
      children = s == kFixMap ? 2ULL * (*at & 0x0f) : *at & 0x0fu;
    } else if (s == kInvalid) {
      why = "invalid MessagePack byte 0xc1";
      memo.clear();
      return nullptr;
    } else {
      const unsigned w = s & 0x0f;
      if (short_of(w)) break;
      const std::uint64_t n = be(w);
      if ((s & 0xf0) == kSized || (s & 0xf0) == kSizedExt) {
        const std::uint64_t bytes = n + ((s & 0xf0) == kSizedExt ? 1 : 0);
        if (short_of(bytes)) break;
        p += bytes;
        continue;
      }
      children = (s & 0xf0) == kMap ? 2 * n : n;
    }
    if (depth <= 1 || (children > 0 && levels == kSkipLevels)) {
      why = "depth limit exceeded";
      memo.clear();
      return nullptr;
    }
    if (children == 0) continue;  // entered and left at once
    if constexpr (Keep) slot[levels] = memo.open(at, depth);
    --depth;
    left[levels++] = pending;
    pending = children;
  }
  why = "unexpected end of input";
  memo.clear();
  return nullptr;
}

// One whole value from p, the reader's position: a container's end from the memo when an
// earlier skip at the same nesting walked it, else a walk over the bytes (offering what it
// walks to the memo with Keep). On failure p stays and `error` holds the reason.
template <bool Keep>
[[gnu::always_inline]] inline Status skip_one(const std::uint8_t*& p,
                                              const std::uint8_t* const& end, unsigned& depth,
                                              MsgpackReader::SkipMemo& memo, DecodeError& error) {
  if (p < memo.reach) {
    if (const std::uint8_t* q = memo.find(p, depth)) {
      p = q;
      return {};
    }
  }
  const char* why = "";
  const std::uint8_t* q = skip_values<Keep>(p, end, depth, 1, why, memo);
  if (!q) return fail(error = DecodeError::literal(why));
  p = q;
  return {};
}

}  // namespace

Status MsgpackReader::skip_rest(const Head& first) {
  if (first.kind != Kind::Array && first.kind != Kind::Map) return {};
  const std::uint64_t n = first.kind == Kind::Map ? 2ULL * first.count : first.count;
  if (n > 0) {
    const char* why = "";
    const std::uint8_t* q = skip_values<false>(p_, end_, depth_left_, n, why, memo_);
    if (!q) return fail(error_ = DecodeError::literal(why));
    p_ = q;
  }
  leave();
  return {};
}

Status MsgpackReader::skip_walk() { return skip_one<false>(p_, end_, depth_left_, memo_, error_); }

// Flattened: with the memo's bookkeeping inlined here before blocks are laid out, g++ keeps the
// store of a memo entry on the walk's straight path instead of jumping out and back for it.
[[gnu::flatten]] Status MsgpackReader::skip_to_read_again() {
  return skip_one<true>(p_, end_, depth_left_, memo_, error_);
}

void MsgpackWriter::ext(std::int8_t type, std::span<const std::uint8_t> data) {
  auto n = data.size();
  auto t = static_cast<std::uint8_t>(type);
  switch (n) {
    case 1:
      put(0xd4);
      break;
    case 2:
      put(0xd5);
      break;
    case 4:
      put(0xd6);
      break;
    case 8:
      put(0xd7);
      break;
    case 16:
      put(0xd8);
      break;
    default:
      if (n <= 0xff) {
        put(0xc7);
        put(static_cast<std::uint8_t>(n));
      } else if (n <= 0xffff) {
        put(0xc8);
        be(n, 2);
      } else if (fits(n)) {
        put(0xc9);
        be(n, 4);
      } else {
        failed_ = true;
        return;
      }
  }
  put(t);
  raw(data.data(), n);
}

// ---- ContentBuilder ----

ContentBuilder::ContentBuilder(Origin origin) { c_.origin = origin; }

void ContentBuilder::child_done() {
  // A finished value closes nothing by itself; counts are kept on the open container.
  if (!open_.empty()) {
    auto& parent = c_.nodes[open_.back()];
    if (parent.kind == Kind::Array) ++parent.count;
    // For a map, u counts the values added; every second one completes an entry.
    else if (++parent.u % 2 == 0)
      ++parent.count;
  }
}

void ContentBuilder::scalar(ContentNode n) {
  auto idx = static_cast<std::uint32_t>(c_.nodes.size());
  n.end = idx + 1;
  c_.nodes.push_back(n);
  child_done();
}

void ContentBuilder::nil() { scalar({}); }
void ContentBuilder::boolean(bool b) {
  ContentNode n;
  n.kind = Kind::Bool;
  n.boolean = b;
  scalar(n);
}
void ContentBuilder::uint(std::uint64_t v, std::uint8_t width) {
  ContentNode n;
  n.kind = Kind::Uint;
  n.u = v;
  n.width = width;
  scalar(n);
}
void ContentBuilder::sint(std::int64_t v, std::uint8_t width) {
  ContentNode n;
  n.kind = Kind::Int;
  n.i = v;
  n.width = width;
  scalar(n);
}
void ContentBuilder::float64(double d) {
  ContentNode n;
  n.kind = Kind::Float;
  n.f = d;
  n.width = 8;
  scalar(n);
}
void ContentBuilder::str(std::string_view s) {
  ContentNode n;
  n.kind = Kind::Str;
  add_bytes(c_, n, s);
  scalar(n);
}
void ContentBuilder::bin(std::string_view b) {
  ContentNode n;
  n.kind = Kind::Bin;
  add_bytes(c_, n, b);
  scalar(n);
}
void ContentBuilder::ext(std::int8_t type, std::string_view b) {
  ContentNode n;
  n.kind = Kind::Ext;
  n.ext_type = type;
  add_bytes(c_, n, b);
  scalar(n);
}
void ContentBuilder::opened(Kind k) {
  ContentNode n;
  n.kind = k;
  open_.push_back(static_cast<std::uint32_t>(c_.nodes.size()));
  c_.nodes.push_back(n);
}
void ContentBuilder::begin_array() { opened(Kind::Array); }
void ContentBuilder::begin_map() { opened(Kind::Map); }
void ContentBuilder::end() {
  if (open_.empty()) return;
  auto idx = open_.back();
  open_.pop_back();
  auto& n = c_.nodes[idx];
  n.end = static_cast<std::uint32_t>(c_.nodes.size());
  n.u = 0;
  child_done();
}
void ContentBuilder::copy(const ContentRef& v) {
  const auto& src = v.content();
  auto first = v.index();
  auto last = v.node().end;
  auto base = static_cast<std::uint32_t>(c_.nodes.size());
  for (auto k = first; k < last; ++k) {
    ContentNode n = src.nodes[k];
    n.end = n.end - first + base;
    if (n.length) {
      auto b = std::string_view(src.bytes).substr(n.offset, n.length);
      add_bytes(c_, n, b);
    }
    c_.nodes.push_back(n);
  }
  child_done();
}
Content ContentBuilder::finish() {
  while (!open_.empty()) end();
  return std::move(c_);
}

}  // namespace tressavo::core::wire
