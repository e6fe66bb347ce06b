#pragma once
// MessagePack: a writer that always takes the shortest form, and a pull reader with a nesting
// budget. Both work on one contiguous buffer.
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/core/model/wire_error.hpp"

namespace tressavo::core::wire {

// The nesting budget of store rows and frames: 31 nested arrays or maps read, 32 fail.
inline constexpr unsigned MSGPACK_DEFAULT_BUDGET = 32;

class MsgpackWriter {
 public:
  static constexpr bool human_readable = false;

  MsgpackWriter() { out_.reserve(128); }

  void nil() { put(0xc0); }
  void boolean(bool b) { put(b ? 0xc3 : 0xc2); }
  void uint(std::uint64_t v) {
    if (v < 0x80) {
      put(static_cast<std::uint8_t>(v));
    } else if (v <= 0xff) {
      put(0xcc);
      put(static_cast<std::uint8_t>(v));
    } else if (v <= 0xffff) {
      put(0xcd);
      be(v, 2);
    } else if (v <= 0xffffffffULL) {
      put(0xce);
      be(v, 4);
    } else {
      put(0xcf);
      be(v, 8);
    }
  }
  // Non-negative values take the unsigned forms.
  void sint(std::int64_t v) {
    if (v >= 0) return uint(static_cast<std::uint64_t>(v));
    if (v >= -32) {
      put(static_cast<std::uint8_t>(v));
    } else if (v >= -128) {
      put(0xd0);
      put(static_cast<std::uint8_t>(v));
    } else if (v >= -32768) {
      put(0xd1);
      be(static_cast<std::uint64_t>(v), 2);
    } else if (v >= std::numeric_limits<std::int32_t>::min()) {
      put(0xd2);
      be(static_cast<std::uint64_t>(v), 4);
    } else {
      put(0xd3);
      be(static_cast<std::uint64_t>(v), 8);
    }
  }
  void float64(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    put(0xcb);
    be(bits, 8);
  }
  void str(std::string_view s) {
    auto n = s.size();
    if (n < 32) {
      put(static_cast<std::uint8_t>(0xa0 | n));
    } else if (n <= 0xff) {
      put(0xd9);
      put(static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
      put(0xda);
      be(n, 2);
    } else if (fits(n)) {
      put(0xdb);
      be(n, 4);
    } else {
      failed_ = true;
      return;
    }
    raw(s.data(), n);
  }
  void bin(std::span<const std::uint8_t> b) {
    auto n = b.size();
    if (n <= 0xff) {
      put(0xc4);
      put(static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
      put(0xc5);
      be(n, 2);
    } else if (fits(n)) {
      put(0xc6);
      be(n, 4);
    } else {
      failed_ = true;
      return;
    }
    raw(b.data(), n);
  }
  void array(std::size_t n) { header(n, 0x90, 0xdc, 0xdd); }
  void map(std::size_t n) { header(n, 0x80, 0xde, 0xdf); }
  void key(std::string_view k) { str(k); }
  void end_array() {}
  void end_map() {}
  void ext(std::int8_t type, std::span<const std::uint8_t> data);
  // Bytes that already hold one encoded value.
  void raw(const void* p, std::size_t n) {
    auto b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }

  // True once a length did not fit the format (above 4,294,967,295); the output is then unusable.
  bool failed() const { return failed_; }
  const std::vector<std::uint8_t>& bytes() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  static bool fits(std::size_t n) { return n <= 0xffffffffULL; }
  void put(std::uint8_t b) { out_.push_back(b); }
  void be(std::uint64_t v, int n) {
    std::uint8_t b[8];
    for (int k = 0; k < n; ++k) b[k] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - k)));
    out_.insert(out_.end(), b, b + n);
  }
  void header(std::size_t n, std::uint8_t fix, std::uint8_t m16, std::uint8_t m32) {
    if (n < 16) {
      put(static_cast<std::uint8_t>(fix | n));
    } else if (n <= 0xffff) {
      put(m16);
      be(n, 2);
    } else if (fits(n)) {
      put(m32);
      be(n, 4);
    } else {
      failed_ = true;
    }
  }

  std::vector<std::uint8_t> out_;
  bool failed_ = false;
};

// Why a str was refused: its bytes are not UTF-8.
inline constexpr std::string_view INVALID_TEXT = "invalid UTF-8 in a string";

// Reads values head by head. next() delivers one head; for an array or map it enters one level
// of nesting, and the caller reads the elements or entries and then calls leave(). A str's bytes
// are not checked here: the text codecs check them where a text field reads them. Errors leave
// the reader in an unspecified place.
class MsgpackReader {
 public:
  // Capabilities of this source, as the codecs see them.
  static constexpr bool msgpack_origin = true;  // bin counts as text, bin keys, bin as byte list
  static constexpr bool narrow_keys = false;    // position keys in every unsigned width
  static constexpr bool direct = true;          // ids as arrays of 16 integers

  explicit MsgpackReader(std::span<const std::uint8_t> bytes,
                         unsigned budget = MSGPACK_DEFAULT_BUDGET)
      : p_(bytes.data()), end_(bytes.data() + bytes.size()), depth_left_(budget) {}
  // The reader keeps a view of the bytes: a temporary buffer would dangle.
  explicit MsgpackReader(std::vector<std::uint8_t>&&, unsigned = MSGPACK_DEFAULT_BUDGET) = delete;

  // The fast form of next(): false on failure, with the reason in error(). Only the fields
  // of the head's kind are set.
  [[gnu::always_inline]] bool head(Head& h) {
    if (p_ == end_) return eof();
    std::uint8_t b = *p_;
    if (b <= 0x7f) {
      ++p_;
      h.kind = Kind::Uint;
      h.width = 0;
      h.u = b;
      return true;
    }
    if ((b & 0xe0) == 0xa0) {  // fixstr
      std::size_t n = b & 0x1f;
      if (static_cast<std::size_t>(end_ - p_) <= n) return eof();
      h.kind = Kind::Str;
      h.bytes = std::string_view(reinterpret_cast<const char*>(p_ + 1), n);
      p_ += n + 1;
      return true;
    }
    if ((b & 0xe0) == 0x80) {  // fixmap, fixarray
      ++p_;
      return container(h, b < 0x90 ? Kind::Map : Kind::Array, b & 0x0f);
    }
    switch (b) {
      case 0xc0:
        ++p_;
        h.kind = Kind::Nil;
        return true;
      case 0xc2:
      case 0xc3:
        ++p_;
        h.kind = Kind::Bool;
        h.boolean = b == 0xc3;
        return true;
      case 0xc4: {  // bin 8: identifiers
        if (end_ - p_ < 2) return eof();
        std::size_t n = p_[1];
        if (static_cast<std::size_t>(end_ - p_ - 2) < n) return eof();
        h.kind = Kind::Bin;
        h.bytes = std::string_view(reinterpret_cast<const char*>(p_ + 2), n);
        p_ += n + 2;
        return true;
      }
      case 0xcc:
      case 0xcd:
      case 0xce:
      case 0xcf: {
        unsigned w = 1u << (b - 0xcc);
        ++p_;
        if (!be(w, h.u)) return eof();
        h.kind = Kind::Uint;
        h.width = static_cast<std::uint8_t>(w);
        return true;
      }
      default:
        return head_slow(h);
    }
  }

 private:
  // The bytes head() leaves to it, and only those: negative fixints, bin 16/32, ext, floats,
  // signed integers, str 8/16/32, array and map 16/32, and the one invalid byte (0xc1).
  bool head_slow(Head& h) {
    std::uint8_t b = *p_++;
    if (b >= 0xe0) {
      h.kind = Kind::Int;
      h.width = 0;
      h.i = static_cast<std::int8_t>(b);
      return true;
    }
    switch (b) {
      case 0xc5:
      case 0xc6: {
        std::uint64_t n;
        if (!be(1u << (b - 0xc4), n)) return eof();
        return text(h, Kind::Bin, n);
      }
      case 0xc7:
      case 0xc8:
      case 0xc9: {
        std::uint64_t n, t;
        if (!be(1u << (b - 0xc7), n) || !be(1, t)) return eof();
        h.ext_type = static_cast<std::int8_t>(t);
        return text(h, Kind::Ext, n);
      }
      case 0xca: {
        std::uint64_t v;
        if (!be(4, v)) return eof();
        float f;
        auto bits = static_cast<std::uint32_t>(v);
        std::memcpy(&f, &bits, 4);
        h.kind = Kind::Float;
        h.width = 4;
        h.f = f;
        return true;
      }
      case 0xcb: {
        std::uint64_t v;
        if (!be(8, v)) return eof();
        h.kind = Kind::Float;
        h.width = 8;
        std::memcpy(&h.f, &v, 8);
        return true;
      }
      case 0xd0:
      case 0xd1:
      case 0xd2:
      case 0xd3: {
        unsigned w = 1u << (b - 0xd0);
        std::uint64_t v;
        if (!be(w, v)) return eof();
        h.kind = Kind::Int;
        h.width = static_cast<std::uint8_t>(w);
        // Sign-extend from w bytes.
        unsigned shift = 64 - 8 * w;
        h.i = static_cast<std::int64_t>(v << shift) >> shift;
        return true;
      }
      case 0xd4:
      case 0xd5:
      case 0xd6:
      case 0xd7:
      case 0xd8: {
        std::uint64_t t;
        if (!be(1, t)) return eof();
        h.ext_type = static_cast<std::int8_t>(t);
        return text(h, Kind::Ext, 1u << (b - 0xd4));
      }
      case 0xd9:
      case 0xda:
      case 0xdb: {
        std::uint64_t n;
        if (!be(1u << (b - 0xd9), n)) return eof();
        h.width = static_cast<std::uint8_t>(1u << (b - 0xd9));
        return text(h, Kind::Str, n);
      }
      case 0xdc:
      case 0xdd: {
        std::uint64_t n;
        if (!be(b == 0xdc ? 2 : 4, n)) return eof();
        return container(h, Kind::Array, n);
      }
      case 0xde:
      case 0xdf: {
        std::uint64_t n;
        if (!be(b == 0xde ? 2 : 4, n)) return eof();
        return container(h, Kind::Map, n);
      }
      default:
        return failed("invalid MessagePack byte 0xc1");
    }
  }

 public:
  Result<Head> next() {
    Head h;
    if (!head(h)) return fail(error_);
    return h;
  }
  // Why the last head() failed, or the error a codec reported with set_error.
  const DecodeError& error() const { return error_; }
  void set_error(DecodeError e) { error_ = std::move(e); }

  // Ends the array or map entered by the last next() that returned one.
  void leave() { ++depth_left_; }

  // Skips one whole value, nested values included, under the same budget; no recursion. Values
  // whose first byte gives their size are passed here; the rest walk the bytes, or take a
  // container's end from the memo when an earlier skip walked it.
  [[gnu::always_inline]] Status skip() {
    if (p_ != end_) {
      const std::uint8_t b = *p_;
      // fixints, short texts, nil and booleans
      if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3) {
        ++p_;
        return {};
      }
      if ((b & 0xe0) == 0xa0 && static_cast<std::size_t>(end_ - p_) > (b & 0x1fu)) {
        p_ += (b & 0x1fu) + 1;
        return {};
      }
    }
    return skip_walk();
  }
  // skip(), for content that will be read again from where it starts (a union's content that
  // came before its tag): the ends of the containers it walks go to the memo, so that the skips
  // of that reading (a union inside, searching its own tag) do not walk them again.
  Status skip_to_read_again();
  // Skips the rest of a value whose head h was just read.
  Status skip_rest(const Head& h);

  // Where the containers skip_to_read_again() walked over end, by position, so that a later skip
  // of the same container takes the end at once instead of walking it again. Entries are taken
  // in increasing order of position while there is room; they are dropped once such a skip
  // starts past all of them, and all of them on any error.
  struct SkipMemo {
    static constexpr unsigned size = 64;
    static constexpr unsigned none = size;
    const std::uint8_t* start[size];
    const std::uint8_t* end[size];
    unsigned depth[size];  // the nesting budget left at the container's head
    unsigned n = 0;
    unsigned at = 0;                      // where the last lookup stopped
    const std::uint8_t* reach = nullptr;  // the furthest end taken

    unsigned open(const std::uint8_t* p, unsigned depth_left) {
      if (n == size || (n > 0 && p <= start[n - 1])) return none;
      start[n] = p;
      end[n] = nullptr;
      depth[n] = depth_left;
      return n++;
    }
    void close(unsigned slot, const std::uint8_t* p) {
      if (slot == none) return;
      end[slot] = p;
      if (p > reach) reach = p;
    }
    // The end of the container whose head is at p (before `reach`), if a skip at the same
    // nesting walked it.
    const std::uint8_t* find(const std::uint8_t* p, unsigned depth_left) {
      if (at >= n || start[at] > p) at = 0;
      while (at < n && start[at] < p) ++at;
      if (at < n && start[at] == p && end[at] && depth[at] == depth_left) return end[at];
      return nullptr;
    }
    void clear() {
      n = 0;
      at = 0;
      reach = nullptr;
    }
  };

  bool at_end() const { return p_ == end_; }
  // Moves past n bytes the caller has matched itself (at most remaining()).
  void advance(std::size_t n) { p_ += n; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  const std::uint8_t* position() const { return p_; }
  const std::uint8_t* limit() const { return end_; }  // one past the last byte
  unsigned depth_left() const { return depth_left_; }
  // A place to come back to when a try in place does not work out (position and nesting).
  struct Mark {
    const std::uint8_t* p;
    unsigned depth_left;
  };
  Mark mark() const { return {p_, depth_left_}; }
  void rewind(const Mark& m) {
    p_ = m.p;
    depth_left_ = m.depth_left;
  }
  // Takes up a position a reader of the bytes has reached itself (p within the input, depth
  // the nesting budget left there).
  void seek(const std::uint8_t* p, unsigned depth) {
    p_ = p;
    depth_left_ = depth;
  }

 private:
  bool failed(std::string_view why) {
    error_ = DecodeError::literal(why);
    return false;
  }
  bool eof() { return failed("unexpected end of input"); }
  Status skip_walk();

  [[gnu::always_inline]] bool be(unsigned n, std::uint64_t& v) {
    if (static_cast<std::size_t>(end_ - p_) < n) return false;
    switch (n) {
      case 1:
        v = p_[0];
        break;
      case 2: {
        std::uint16_t x;
        std::memcpy(&x, p_, 2);
        v = __builtin_bswap16(x);
        break;
      }
      case 4: {
        std::uint32_t x;
        std::memcpy(&x, p_, 4);
        v = __builtin_bswap32(x);
        break;
      }
      default: {
        std::uint64_t x;
        std::memcpy(&x, p_, 8);
        v = __builtin_bswap64(x);
        break;
      }
    }
    p_ += n;
    return true;
  }
  [[gnu::always_inline]] bool container(Head& h, Kind k, std::uint64_t n) {
    if (depth_left_ <= 1) return failed("depth limit exceeded");
    --depth_left_;
    h.kind = k;
    h.count = static_cast<std::uint32_t>(n);
    return true;
  }
  bool text(Head& h, Kind k, std::uint64_t n) {
    if (static_cast<std::uint64_t>(end_ - p_) < n) return eof();
    h.kind = k;
    h.bytes = std::string_view(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
    p_ += n;
    return true;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  unsigned depth_left_;
  DecodeError error_;
  SkipMemo memo_;
};

}  // namespace tressavo::core::wire
