#pragma once
// The leaves of interactive card blocks: buttons, images and labelled fields.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tressavo/core/model/codec.hpp"

namespace tressavo::core::model {

// Reads MessagePack straight from the bytes with the key rules of buffered content (positions
// only as fixint, uint 8 or uint 64). The open-ended records read their common form through it
// without buffering, and buffer only when that form does not fit. It works on the bytes of the
// reader it is given (no copy): the caller marks the place and rewinds when the try fails.
class NarrowMsgpackReader {
 public:
  static constexpr bool msgpack_origin = true;
  static constexpr bool narrow_keys = true;
  // Scalars too as buffered content takes them: an id only as 16-byte binary or as text, never
  // as an array of 16 integers. Otherwise a payload holding such an id would read here and fail
  // once buffered, and the same bytes would give a known kind or the fallback by chance.
  static constexpr bool direct = false;
  explicit NarrowMsgpackReader(wire::MsgpackReader& r) : r_(r) {}

  // The bytes underneath, for the fixed forms every rule set takes alike.
  wire::MsgpackReader& raw() { return r_; }

  // The text codecs leave UTF-8 checks to readers that are `direct`; this one is not, so it
  // checks every str head it hands out, as buffering does.
  [[gnu::always_inline]] bool head(wire::Head& h) {
    if (!r_.head(h)) return false;
    if (h.kind == wire::Kind::Str && !wire::valid_text(h.bytes)) {
      set_error({std::string(wire::INVALID_TEXT)});
      return false;
    }
    return true;
  }
  wire::Result<wire::Head> next() {
    wire::Head h;
    if (!head(h)) return wire::fail(error());
    return h;
  }
  const char* error() const { return r_.error(); }
  void set_error(wire::DecodeError e) { r_.set_error(std::move(e)); }
  void leave() { r_.leave(); }
  // Skips one value, checking its strings as buffering would, under the same nesting budget,
  // without building the buffered copy.
  wire::Status skip() {
    wire::Head h;
    if (!head(h)) return wire::fail(error());
    if (h.kind != wire::Kind::Array && h.kind != wire::Kind::Map) return {};
    // Values left per open level; the budget bounds the depth, which is small in practice.
    std::array<std::uint64_t, 32> fixed;
    std::vector<std::uint64_t> more;
    std::size_t depth = 0;
    auto push = [&](std::uint64_t n) {
      if (depth < fixed.size())
        fixed[depth] = n;
      else
        more.push_back(n);
      ++depth;
    };
    auto top = [&]() -> std::uint64_t& {
      return depth <= fixed.size() ? fixed[depth - 1] : more.back();
    };
    push(h.kind == wire::Kind::Map ? 2ULL * h.count : h.count);
    for (;;) {
      while (depth > 0 && top() == 0) {
        if (depth > fixed.size()) more.pop_back();
        --depth;
        r_.leave();
      }
      if (depth == 0) return {};
      --top();
      if (!head(h)) return wire::fail(error());
      if (h.kind == wire::Kind::Array || h.kind == wire::Kind::Map)
        push(h.kind == wire::Kind::Map ? 2ULL * h.count : h.count);
    }
  }

 private:
  wire::MsgpackReader& r_;
};

// Sources that read MessagePack bytes in place (the plain reader, the narrow one, the protocol's
// rule sets over a reader): the open-ended records try their common form on these bytes.
template <class S>
inline constexpr bool is_msgpack_reader_v = wire::detail::has_raw_bytes<S>;

// Tries `read(narrow_reader, out)` on the bytes under `src`; when it does not fit, the bytes are
// as they were and the caller takes the buffered way.
template <class S, class T, class F>
bool try_in_place(S& src, T& out, F read) {
  auto& raw = wire::detail::raw_bytes(src);
  const auto at = raw.mark();
  NarrowMsgpackReader narrow(raw);
  if (read(narrow, out)) return true;
  raw.rewind(at);
  return false;
}

}  // namespace tressavo::core::model

namespace tressavo::core::wire {

// The codec of an open-ended record (an attachment, a card block). From MessagePack bytes its
// common form, a map (of exactly `map_entries` entries when that is not 0), is tried in place
// with `ReadInPlace`; what that does not take, and any other source, is read from buffered
// content by the record's own `wire_read`.
template <class T, auto ReadInPlace, std::uint32_t map_entries = 0>
struct OpenEndedCodec {
  template <class S>
  static bool read_into(const Head& h, S& src, T& out) {
    [[maybe_unused]] MsgpackReader::Mark start{};
    if constexpr (model::is_msgpack_reader_v<S>) {
      start = detail::raw_bytes(src).mark();
      if (h.kind == Kind::Map && (map_entries == 0 || h.count == map_entries) &&
          model::try_in_place(
              src, out, [&](model::NarrowMsgpackReader& r, T& o) { return ReadInPlace(r, h, o); }))
        return true;
    }
    auto r = buffered(h, src);
    if constexpr (model::is_msgpack_reader_v<S> &&
                  requires(ContentRef v) { wire_read_unreadable_text(Tag<T>{}, v); }) {
      // Text that is not UTF-8 somewhere in the value: the record's own fallback, from a copy
      // that keeps such text as binary data (so no reader of the record takes it as text).
      if (!r && r.error().message == INVALID_TEXT) {
        auto& raw = detail::raw_bytes(src);
        raw.rewind(start);
        auto c = buffer_msgpack(raw, h, BadText::AsBinary);
        if (c) {
          auto f = wire_read_unreadable_text(Tag<T>{}, c->root());
          if (f) r = std::move(f);
        }
      }
    }
    if (!r) return detail::refuse(src, std::move(r).error());
    out = std::move(*r);
    return true;
  }
  template <class S>
  static Result<T> read(const Head& h, S& src) {
    Result<T> out{std::in_place};
    if (!read_into(h, src, *out)) return fail(src.error());
    return out;
  }
  template <class W>
  static void write(const T& v, W& out) {
    wire_write(v, out);
  }

 private:
  template <class S>
  static Result<T> buffered(const Head& h, S& src) {
    if constexpr (requires { src.take(h); }) {
      return wire_read(Tag<T>{}, src.take(h));
    } else {
      auto c = buffer_msgpack(detail::raw_bytes(src), h);
      if (!c) return std::unexpected(std::move(c).error());
      return wire_read(Tag<T>{}, c->root());
    }
  }
};

}  // namespace tressavo::core::wire

namespace tressavo::core::model {

enum class ButtonStyle { primary, danger };

std::string_view button_style_text(ButtonStyle s);

// Read from its text, or from a map of one entry whose key names the style (text, binary data or
// position 0/1) and whose value is nil or an empty map. A number or binary data in place of the
// text is refused, unlike the plain enums, so the style has its own reader.
wire::Result<ButtonStyle> wire_read(wire::Tag<ButtonStyle>, wire::ContentRef value);
template <class Out>
void wire_write(ButtonStyle s, Out& out) {
  out.str(button_style_text(s));
}

}  // namespace tressavo::core::model

namespace tressavo::core::wire {

// The text form is read straight from the bytes; every other form through buffered content.
template <>
struct Codec<model::ButtonStyle> {
  template <class S>
  static bool read_into(const Head& h, S& src, model::ButtonStyle& out) {
    if constexpr (model::is_msgpack_reader_v<S>) {
      if (h.kind == Kind::Str) {
        if (h.bytes == "primary") {
          out = model::ButtonStyle::primary;
          return true;
        }
        if (h.bytes == "danger") {
          out = model::ButtonStyle::danger;
          return true;
        }
      }
    }
    auto r = read(h, src);
    if (!r) return detail::refuse(src, std::move(r).error());
    out = *r;
    return true;
  }
  template <class S>
  static Result<model::ButtonStyle> read(const Head& h, S& src) {
    if constexpr (model::is_msgpack_reader_v<S>) {
      if (h.kind == Kind::Str) {
        if (h.bytes == "primary") return model::ButtonStyle::primary;
        if (h.bytes == "danger") return model::ButtonStyle::danger;
      }
      auto c = buffer_msgpack(detail::raw_bytes(src), h);
      if (!c) return std::unexpected(std::move(c).error());
      return wire_read(Tag<model::ButtonStyle>{}, c->root());
    } else {
      return wire_read(Tag<model::ButtonStyle>{}, src.take(h));
    }
  }
  template <class W>
  static void write(model::ButtonStyle v, W& out) {
    model::wire_write(v, out);
  }
};

}  // namespace tressavo::core::wire

namespace tressavo::core::model {

struct CardButton {
  std::string text;
  std::optional<ButtonStyle> style;
  std::optional<std::string> url;        // unchecked: open only through the link policy
  std::optional<std::string> action_id;  // pressing sends this with `value`
  std::optional<std::string> value;
  bool operator==(const CardButton&) const = default;
};

constexpr auto wire_schema(wire::Tag<CardButton>) {
  using namespace wire::fields;
  return wire::record("CardButton", req("text", &CardButton::text),
                      opt("style", &CardButton::style), opt("url", &CardButton::url),
                      opt("action_id", &CardButton::action_id), opt("value", &CardButton::value));
}

struct CardImage {
  std::string src;
  std::string alt;
  bool operator==(const CardImage&) const = default;
};

constexpr auto wire_schema(wire::Tag<CardImage>) {
  using namespace wire::fields;
  return wire::record("CardImage", req("src", &CardImage::src), req("alt", &CardImage::alt));
}

struct CardField {
  std::optional<std::string> title;
  std::string text;
  bool wide = false;  // spans the full width instead of one of two columns
  bool operator==(const CardField&) const = default;
};

constexpr auto wire_schema(wire::Tag<CardField>) {
  using namespace wire::fields;
  return wire::record("CardField", opt("title", &CardField::title), req("text", &CardField::text),
                      flag("wide", &CardField::wide));
}

}  // namespace tressavo::core::model
