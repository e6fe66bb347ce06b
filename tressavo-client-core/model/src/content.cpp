#include "tressavo/core/model/content.hpp"

#include <limits>

namespace tressavo::core::wire {

std::optional<std::string_view> ContentRef::text() const {
  auto k = kind();
  if (k == Kind::Str) return bytes();
  if (k == Kind::Bin && origin() == Origin::Msgpack && valid_utf8(bytes())) return bytes();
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

Result<Content> buffer_msgpack(MsgpackReader& r, const Head& first, BadText bad_text) {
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
    if (h.kind == Kind::Str && !valid_text(h.bytes)) {
      if (bad_text == BadText::Refuse && !r.check_text(h)) return fail(r.error());
      h.kind = Kind::Bin;
    }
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
  auto h = r.next();
  if (!h) return std::unexpected(std::move(h).error());
  return buffer_msgpack(r, *h);
}

Result<Content> content_from_msgpack(std::span<const std::uint8_t> bytes, unsigned budget) {
  MsgpackReader r(bytes, budget);
  auto c = buffer_msgpack(r);
  if (c && !r.at_end()) return fail("trailing bytes after the value");
  return c;
}

Status MsgpackReader::skip_rest(const Head& first) {
  if (first.kind != Kind::Array && first.kind != Kind::Map) return {};
  // Values still to read, per open level.
  std::vector<std::uint64_t> open;
  std::uint64_t n = first.kind == Kind::Map ? 2ULL * first.count : first.count;
  if (n == 0) {
    leave();
    return {};
  }
  open.push_back(n);
  while (!open.empty()) {
    Head h;
    if (!head(h)) return fail(error_);
    std::uint64_t children = 0;
    bool container = h.kind == Kind::Array || h.kind == Kind::Map;
    if (container) {
      children = h.kind == Kind::Map ? 2ULL * h.count : h.count;
      if (children > 0) {
        open.push_back(children);
        continue;
      }
      leave();
    }
    while (!open.empty()) {
      if (--open.back() > 0) break;
      leave();
      open.pop_back();
    }
  }
  return {};
}

Status MsgpackReader::skip() {
  Head h;
  if (!head(h)) return fail(error_);
  if (h.kind != Kind::Array && h.kind != Kind::Map) return {};
  return skip_rest(h);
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
