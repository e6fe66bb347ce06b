#pragma once
// The texts the native side draws itself (tray menu, tray tooltip, notification titles) in the
// shell's 34 languages, and the plural rules that choose a mention text by count. The web page
// has its own, larger tables; these are only what GTK and the notification server show.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tressavo::app::texts {

inline constexpr std::size_t language_count = 34;
inline constexpr std::size_t texts_per_row = 13;
inline constexpr std::size_t english_row = 1;
inline constexpr std::string_view product_display_name = "velmora Tressavo";

// The index of each text in a row.
enum class ShellText : std::uint8_t {
  open = 0,
  preferences = 1,
  check_for_updates = 2,
  quit = 3,
  reply = 4,
  reminder_title = 5,  // holds "{company}" and "{channel}"
  mention_zero = 6,    // 6 + PluralCategory; each holds "{count}"
  mention_one = 7,
  mention_two = 8,
  mention_few = 9,
  mention_many = 10,
  mention_other = 11,
  product_name = 12,
};

enum class PluralCategory : std::uint8_t {
  zero = 0,
  one = 1,
  two = 2,
  few = 3,
  many = 4,
  other = 5
};

using ShellTextRow = std::array<std::string_view, texts_per_row>;
extern const std::array<ShellTextRow, language_count> shell_texts;
// The two-letter language code of each row, in row order.
extern const std::array<std::string_view, language_count> locale_codes;

// The row of a `Shell` language value: above the last row reads English.
std::size_t shell_text_row(std::uint8_t language);

std::string_view shell_text(std::size_t row, ShellText which);

// CLDR cardinal category of a whole count in the row's language.
PluralCategory plural_category(std::size_t row, std::uint64_t count);

// The tray tooltip: the product name alone for no mentions, else "velmora Tressavo: " and the
// row's mention text for the count.
std::string tooltip_text(std::size_t row, std::uint32_t count);

// The row of a locale name such as "pt_BR.UTF-8" or "sr@latin"; English when unknown.
std::size_t language_for_locale(std::string_view locale);

}  // namespace tressavo::app::texts
