#include "tressavo/core/model/card_element.hpp"

namespace tressavo::core::model {
namespace {

using wire::ContentRef;
using wire::Kind;

constexpr std::string_view kExpected = "one of `primary`, `danger`";

std::optional<ButtonStyle> by_text(std::string_view t) {
  if (t == "primary") return ButtonStyle::primary;
  if (t == "danger") return ButtonStyle::danger;
  return std::nullopt;
}

}  // namespace

std::string_view button_style_text(ButtonStyle s) {
  return s == ButtonStyle::danger ? "danger" : "primary";
}

wire::Result<ButtonStyle> wire_read(wire::Tag<ButtonStyle>, ContentRef value) {
  if (value.kind() == Kind::Str) {
    if (auto s = by_text(value.bytes())) return *s;
    return std::unexpected(wire::unknown_variant(value.bytes(), kExpected));
  }
  if (value.is_map()) {
    if (value.size() != 1) return std::unexpected(wire::invalid_length(value.size(), "1 entry"));
    auto [k, v] = *value.entries().begin();
    std::optional<ButtonStyle> style;
    if (k.kind() == Kind::Str || k.kind() == Kind::Bin) {
      style = by_text(k.bytes());
      if (!style) return std::unexpected(wire::unknown_variant(k.bytes(), kExpected));
    } else if (auto p = k.position(); p && *p < 2) {
      style = *p == 0 ? ButtonStyle::primary : ButtonStyle::danger;
    } else {
      return std::unexpected(wire::invalid_type(k.head(), "a button style"));
    }
    if (v.is_nil() || (v.is_map() && v.size() == 0)) return *style;
    return std::unexpected(wire::invalid_type(v.head(), "unit variant"));
  }
  return std::unexpected(wire::invalid_type(value.head(), "a button style"));
}

}  // namespace tressavo::core::model
