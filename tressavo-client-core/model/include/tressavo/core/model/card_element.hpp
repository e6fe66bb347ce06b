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
#include "tressavo/core/model/tagged_union.hpp"

namespace tressavo::core::model {

enum class ButtonStyle { primary, danger };

std::string_view button_style_text(ButtonStyle s);

// Read from its text, or from a map of one entry whose key names the style (text, binary data or
// position 0/1) and whose value is nil or an empty map. A number or binary data in place of the
// text is refused, unlike the plain enums, so the style has its own reader.
std::optional<ButtonStyle> button_style_from_text(std::string_view t);
wire::DecodeError unknown_button_style(std::string_view t);

}  // namespace tressavo::core::model

namespace tressavo::core::wire {

// On every source, head by head: nothing is buffered.
template <>
struct Codec<model::ButtonStyle> {
  // The text, as every writer of ours puts it.
  [[gnu::always_inline]] static detail::Pos usual(detail::Pos p, detail::Pos end,
                                                  model::ButtonStyle& out) {
    std::string_view t;
    detail::Pos q = detail::text_at(p, end, t);
    if (!q) return nullptr;
    if (detail::same_text(t, "primary"))
      out = model::ButtonStyle::primary;
    else if (detail::same_text(t, "danger"))
      out = model::ButtonStyle::danger;
    else
      return nullptr;
    return q;
  }
  template <class S>
  static bool read_into(const Head& h, S& src, model::ButtonStyle& out) {
    if (h.kind == Kind::Str) {
      auto s = model::button_style_from_text(h.bytes);
      if (!s) return detail::refuse(src, model::unknown_button_style(h.bytes));
      out = *s;
      return true;
    }
    if (h.kind != Kind::Map) {
      if (!detail::skip_rest_of(src, h)) return false;
      return detail::refuse(src, invalid_type(h, "a button style"));
    }
    if (h.count != 1) {
      if (!detail::skip_rest_of(src, h)) return false;
      return detail::refuse(src, invalid_length(h.count, "1 entry"));
    }
    Head k, v;  // the entry: the style's name, and nil or {}
    if (!src.head(k) || !detail::skip_rest_of(src, k)) return false;
    if (!src.head(v) || !detail::skip_rest_of(src, v)) return false;
    src.leave();
    std::optional<model::ButtonStyle> style;
    if (k.kind == Kind::Str || k.kind == Kind::Bin) {
      style = model::button_style_from_text(k.bytes);
      if (!style) return detail::refuse(src, model::unknown_button_style(k.bytes));
    } else if (detail::narrow_position(k) && k.u < 2) {
      style = k.u == 0 ? model::ButtonStyle::primary : model::ButtonStyle::danger;
    } else {
      return detail::refuse(src, invalid_type(k, "a button style"));
    }
    if (v.kind != Kind::Nil && !(v.kind == Kind::Map && v.count == 0))
      return detail::refuse(src, invalid_type(v, "unit variant"));
    out = *style;
    return true;
  }
  template <class S>
  static Result<model::ButtonStyle> read(const Head& h, S& src) {
    model::ButtonStyle out{};
    if (!read_into(h, src, out)) return fail(src.error());
    return out;
  }
  template <class W>
  static void write(model::ButtonStyle v, W& out) {
    out.str(model::button_style_text(v));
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
