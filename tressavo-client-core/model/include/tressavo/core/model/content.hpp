#pragma once
// Buffered content: an in-memory copy of one value as the wire gave it. Each scalar keeps its
// kind and width, maps keep every entry in wire order (repeated keys included). Tagged and
// untagged unions buffer a value first and then choose how to read it.
//
// The tree is stored flat in pre-order: a container's elements (or key, value, key, value...)
// follow it, and each node knows where its subtree ends.
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tressavo/core/model/msgpack.hpp"
#include "tressavo/core/model/wire_error.hpp"

namespace tressavo::core::wire {

// Where a buffered value came from: the readers' rules differ a little between the two (binary
// data counts as text only in MessagePack, a number names an enum variant only there).
enum class Origin : std::uint8_t { Msgpack, Json };

struct ContentNode {
  Kind kind = Kind::Nil;
  std::uint8_t width = 0;
  std::int8_t ext_type = 0;
  bool boolean = false;
  std::uint32_t count = 0;               // array elements or map entries
  std::uint32_t end = 0;                 // index one past this node's subtree
  std::uint32_t offset = 0, length = 0;  // Str, Bin, Ext bytes in Content::bytes
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class ContentRef;
struct ContentItems;
struct ContentEntries;

class Content {
 public:
  Origin origin = Origin::Msgpack;
  std::vector<ContentNode> nodes;
  std::string bytes;

  ContentRef root() const;
  bool empty() const { return nodes.empty(); }
};

// A view of one node of a Content; valid while the Content lives.
class ContentRef {
 public:
  ContentRef() = default;
  ContentRef(const Content* c, std::uint32_t index) : c_(c), index_(index) {}

  // False for a default-constructed ref that names no value.
  bool valid() const { return c_ != nullptr; }
  const Content& content() const { return *c_; }
  std::uint32_t index() const { return index_; }
  Origin origin() const { return c_->origin; }
  const ContentNode& node() const { return c_->nodes[index_]; }
  Kind kind() const { return node().kind; }
  std::uint8_t width() const { return node().width; }
  bool is_nil() const { return kind() == Kind::Nil; }
  bool is_map() const { return kind() == Kind::Map; }
  bool is_array() const { return kind() == Kind::Array; }
  std::uint32_t size() const { return node().count; }
  std::string_view bytes() const {
    const auto& n = node();
    return std::string_view(c_->bytes).substr(n.offset, n.length);
  }
  // The text of a str or, when the value came from MessagePack, of a bin, if it is UTF-8.
  std::optional<std::string_view> text() const;
  // An unsigned integer in the forms a position or a numeric tag may take in buffered content:
  // a positive fixint, uint 8 or uint 64 (16- and 32-bit forms are refused), any non-negative
  // JSON integer.
  std::optional<std::uint64_t> position() const;
  Head head() const;
  std::string describe() const { return wire::describe(head()); }

  ContentRef next_sibling() const { return {c_, node().end}; }

  // Elements of an array (empty unless this is an array).
  ContentItems items() const;
  // Entries of a map in wire order, each {key, value} (empty unless this is a map).
  ContentEntries entries() const;

 private:
  const Content* c_ = nullptr;
  std::uint32_t index_ = 0;
};

inline ContentRef Content::root() const { return {this, 0}; }

class ContentItemIterator {
 public:
  using value_type = ContentRef;
  using difference_type = std::ptrdiff_t;
  ContentItemIterator() = default;
  ContentItemIterator(const Content* c, std::uint32_t i) : c_(c), i_(i) {}
  ContentRef operator*() const { return {c_, i_}; }
  ContentItemIterator& operator++() {
    i_ = c_->nodes[i_].end;
    return *this;
  }
  ContentItemIterator operator++(int) {
    auto t = *this;
    ++*this;
    return t;
  }
  bool operator==(const ContentItemIterator& o) const { return i_ == o.i_; }

 private:
  const Content* c_ = nullptr;
  std::uint32_t i_ = 0;
};
struct ContentItems {
  ContentItemIterator b, e;
  ContentItemIterator begin() const { return b; }
  ContentItemIterator end() const { return e; }
};

struct ContentEntry {
  ContentRef key, value;
};
class ContentEntryIterator {
 public:
  using value_type = ContentEntry;
  using difference_type = std::ptrdiff_t;
  ContentEntryIterator() = default;
  ContentEntryIterator(const Content* c, std::uint32_t i) : c_(c), i_(i) {}
  ContentEntry operator*() const { return {{c_, i_}, {c_, c_->nodes[i_].end}}; }
  ContentEntryIterator& operator++() {
    i_ = c_->nodes[c_->nodes[i_].end].end;
    return *this;
  }
  ContentEntryIterator operator++(int) {
    auto t = *this;
    ++*this;
    return t;
  }
  bool operator==(const ContentEntryIterator& o) const { return i_ == o.i_; }

 private:
  const Content* c_ = nullptr;
  std::uint32_t i_ = 0;
};
struct ContentEntries {
  ContentEntryIterator b, e;
  ContentEntryIterator begin() const { return b; }
  ContentEntryIterator end() const { return e; }
};

// Reads one value from a MessagePack reader into a Content (the nesting budget applies), or the
// rest of a value whose head `first` was just read. A str that is not UTF-8 is kept with its
// bytes: a text field that reads it fails there, as it would straight from the bytes.
Result<Content> buffer_msgpack(MsgpackReader& r);
Result<Content> buffer_msgpack(MsgpackReader& r, const Head& first);
// One whole value, nothing after it.
Result<Content> content_from_msgpack(std::span<const std::uint8_t> bytes,
                                     unsigned budget = MSGPACK_DEFAULT_BUDGET);

// Builds content by hand (tests, and values assembled in memory).
class ContentBuilder {
 public:
  explicit ContentBuilder(Origin origin = Origin::Msgpack);
  void nil();
  void boolean(bool b);
  void uint(std::uint64_t v, std::uint8_t width = 8);
  void sint(std::int64_t v, std::uint8_t width = 8);
  void float64(double d);
  void str(std::string_view s);
  void bin(std::string_view b);
  void ext(std::int8_t type, std::string_view b);
  // Containers: open, add the elements (key, value, key, value... for a map), close.
  void begin_array();
  void begin_map();
  void end();
  // Appends a copy of a subtree of other content.
  void copy(const ContentRef& v);
  std::size_t depth() const { return open_.size(); }
  Content finish();

 private:
  void scalar(ContentNode n);
  void opened(Kind k);
  void child_done();

  Content c_;
  std::vector<std::uint32_t> open_;  // indices of the open containers
};

// Reads typed values from a Content, node by node (the source the codecs use for buffered
// content, for JSON text and for JSON trees).
class ContentReader {
 public:
  static constexpr bool narrow_keys = true;
  static constexpr bool direct = false;

  explicit ContentReader(const ContentRef& start)
      : msgpack_origin(start.origin() == Origin::Msgpack),
        c_(&start.content()),
        pos_(start.index()) {}

  Result<Head> next() {
    Head h;
    if (!head(h)) return fail(error());
    return h;
  }
  bool head(Head& h) {
    if (pos_ >= c_->nodes.size()) {
      err_ = DecodeError("unexpected end of content");
      return false;
    }
    std::uint32_t at = pos_++;
    const auto& n = c_->nodes[at];
    h.kind = n.kind;
    h.width = n.width;
    h.ext_type = n.ext_type;
    h.boolean = n.boolean;
    h.count = n.count;
    h.node = at;
    h.u = n.u;
    h.i = n.i;
    h.f = n.f;
    h.bytes =
        n.length ? std::string_view(c_->bytes).substr(n.offset, n.length) : std::string_view{};
    return true;
  }
  const DecodeError& error() const { return err_; }
  void set_error(DecodeError e) { err_ = std::move(e); }
  void leave() {}
  Status skip() {
    if (pos_ >= c_->nodes.size()) return fail("unexpected end of content");
    pos_ = c_->nodes[pos_].end;
    return {};
  }
  Status skip_rest(const Head& h) {
    pos_ = c_->nodes[h.node].end;
    return {};
  }
  // The node whose head h was just read; the reader moves past its subtree.
  ContentRef take(const Head& h) {
    pos_ = c_->nodes[h.node].end;
    return {c_, h.node};
  }
  std::uint32_t position() const { return pos_; }
  // A place to come back to: the node the reader is at.
  using Mark = std::uint32_t;
  Mark mark() const { return pos_; }
  void rewind(Mark m) { pos_ = m; }

  const bool msgpack_origin;

 private:
  const Content* c_;
  std::uint32_t pos_;
  DecodeError err_;
};

// Writes a buffered value to any writer of the codec (MessagePack, JSON text, JSON tree).
template <class Sink>
void write_content(const ContentRef& v, Sink& out) {
  switch (v.kind()) {
    case Kind::Nil:
      return out.nil();
    case Kind::Bool:
      return out.boolean(v.node().boolean);
    case Kind::Uint:
      return out.uint(v.node().u);
    case Kind::Int:
      return out.sint(v.node().i);
    case Kind::Float:
      return out.float64(v.node().f);
    case Kind::Str:
      // JSON text must be UTF-8: a str from MessagePack that is not goes out as its bytes.
      if constexpr (Sink::human_readable) {
        if (!valid_text(v.bytes())) {
          auto b = v.bytes();
          return out.bin({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
        }
      }
      return out.str(v.bytes());
    case Kind::Bin:
    case Kind::Ext: {
      auto b = v.bytes();
      std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(b.data()),
                                          b.size());
      // MessagePack keeps an ext value's type; the JSON writers have no such form.
      if constexpr (requires { out.ext(std::int8_t{}, bytes); }) {
        if (v.kind() == Kind::Ext) return out.ext(v.node().ext_type, bytes);
      }
      return out.bin(bytes);
    }
    case Kind::Array:
      out.array(v.size());
      for (auto item : v.items()) write_content(item, out);
      return out.end_array();
    case Kind::Map:
      out.map(v.size());
      for (auto [k, val] : v.entries()) {
        if (auto t = k.text()) {
          out.key(*t);
        } else {
          // Only text keys can be written; other keys are written as their description.
          out.key(k.describe());
        }
        write_content(val, out);
      }
      return out.end_map();
  }
}

}  // namespace tressavo::core::wire
