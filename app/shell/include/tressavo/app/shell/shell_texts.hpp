#pragma once
// The shell's own native texts that the tray needs: the menu items and the tooltip, read from
// the table of the 34 languages (tressavo/app/texts).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tressavo::app::shell {

inline constexpr std::string_view kProductName = "velmora Tressavo";

// The text row of a language value: above 33 reads the English row (1).
std::uint8_t shell_text_row(std::uint8_t language);

// open, preferences, check for updates, quit.
std::array<std::string_view, 4> tray_menu_texts(std::uint8_t row);

// "velmora Tressavo" for 0, else "velmora Tressavo: 3 mentions" in the row's language.
std::string tooltip_text(std::uint8_t row, std::uint32_t count);

}  // namespace tressavo::app::shell
