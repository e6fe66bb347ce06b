/*
 * Converts button styles to and from text and builds the error for other texts.
 */
#include "tressavo/core/model/card_element.hpp"

namespace tressavo::core::model {

std::string_view button_style_text(ButtonStyle s) {
  return s == ButtonStyle::danger ? "danger" : "primary";
}

// The match is exact and case-sensitive: "Danger" gives nullopt.
std::optional<ButtonStyle> button_style_from_text(std::string_view t) {
  if (t == "primary") return ButtonStyle::primary;
  if (t == "danger") return ButtonStyle::danger;
  return std::nullopt;
}

wire::DecodeError unknown_button_style(std::string_view t) {
  return wire::unknown_variant(t, "one of `primary`, `danger`");
}

}  // namespace tressavo::core::model
