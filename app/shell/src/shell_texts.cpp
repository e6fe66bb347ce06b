#include "tressavo/app/shell/shell_texts.hpp"

namespace tressavo::app::shell {
namespace {

struct Row {
  std::array<std::string_view, 4> menu;
  std::string_view one;
  std::string_view other;
};

constexpr Row kDutch{{"velmora Tressavo openen", "Voorkeuren", "Controleren op updates", "Stoppen"},
                     "{count} vermelding",
                     "{count} vermeldingen"};
constexpr Row kEnglish{{"Open velmora Tressavo", "Preferences", "Check for updates", "Quit"},
                       "{count} mention",
                       "{count} mentions"};

const Row& row_of(std::uint8_t row) { return row == 0 ? kDutch : kEnglish; }

}  // namespace

std::uint8_t shell_text_row(std::uint8_t language) { return language > 33 ? 1 : language; }

std::array<std::string_view, 4> tray_menu_texts(std::uint8_t row) { return row_of(row).menu; }

std::string tooltip_text(std::uint8_t row, std::uint32_t count) {
  std::string text(kProductName);
  if (count == 0) return text;
  const std::string_view tmpl = count == 1 ? row_of(row).one : row_of(row).other;
  const std::string digits = std::to_string(count);
  text.append(": ");
  for (std::size_t i = 0; i < tmpl.size();) {
    if (tmpl.substr(i).starts_with("{count}")) {
      text.append(digits);
      i += 7;
    } else {
      text.push_back(tmpl[i++]);
    }
  }
  return text;
}

}  // namespace tressavo::app::shell
