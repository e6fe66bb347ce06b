/*
 * Supplies the shell's wording by forwarding to the shared texts: a language is first turned into
 * a row, and the row then selects the menu and tooltip texts.
 */
#include "tressavo/app/shell/shell_texts.hpp"

#include "tressavo/app/texts/shell_texts.hpp"

namespace tressavo::app::shell {

// The shell's surfaces read the one table of the 34 languages.

std::uint8_t shell_text_row(std::uint8_t language) {
  return static_cast<std::uint8_t>(texts::shell_text_row(language));
}

std::array<std::string_view, 4> tray_menu_texts(std::uint8_t row) {
  using texts::ShellText;
  // build_tray_menu reads these by position, so the order must stay.
  return {texts::shell_text(row, ShellText::open), texts::shell_text(row, ShellText::preferences),
          texts::shell_text(row, ShellText::check_for_updates),
          texts::shell_text(row, ShellText::quit)};
}

std::string tooltip_text(std::uint8_t row, std::uint32_t count) {
  return texts::tooltip_text(row, count);
}

}  // namespace tressavo::app::shell
