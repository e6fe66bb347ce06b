#pragma once
// The leaves of interactive card blocks: buttons, images and labelled fields.
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/core/model/codec.hpp"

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
