#include <array>

#include "tressavo/app/texts/shell_texts.hpp"

namespace tressavo::app::texts {
namespace {

// The CLDR cardinal rules of the shell's languages, for whole numbers only. They are written
// once as predicates and turned into digit tables at compile time, so a lookup is one index.
constexpr std::size_t rule_count = 14;

constexpr PluralCategory rule_category(std::size_t rule, std::uint64_t n) {
  using enum PluralCategory;
  const std::uint64_t m10 = n % 10, m100 = n % 100;
  const bool million = n != 0 && n % 1000000 == 0;
  const bool slavic_one = m10 == 1 && m100 != 11;
  const bool slavic_few = m10 >= 2 && m10 <= 4 && !(m100 >= 12 && m100 <= 14);
  switch (rule) {
    case 0:
      return n == 1 ? one : other;
    case 1:
      return slavic_one ? one : slavic_few ? few : other;
    case 2:
      return n == 1 ? one : million ? many : other;
    case 3:
      return n == 1 ? one : (n >= 2 && n <= 4) ? few : other;
    case 4:
      return n <= 1 ? one : million ? many : other;
    case 5:
      return n == 1                ? one
             : n == 2              ? two
             : (n >= 3 && n <= 6)  ? few
             : (n >= 7 && n <= 10) ? many
                                   : other;
    case 6:
      return slavic_one ? one : other;
    case 7: {
      const bool teen = m100 >= 11 && m100 <= 19;
      return (m10 == 1 && !teen) ? one : (m10 >= 2 && !teen) ? few : other;
    }
    case 8:
      return (m10 == 0 || (m100 >= 11 && m100 <= 19)) ? zero : slavic_one ? one : other;
    case 9:
      return n == 1                                  ? one
             : n == 2                                ? two
             : (n == 0 || (m100 >= 3 && m100 <= 10)) ? few
             : (m100 >= 11 && m100 <= 19)            ? many
                                                     : other;
    case 10:
      return n == 1 ? one : slavic_few ? few : many;
    case 11:
      return n == 1 ? one : (n == 0 || (m100 >= 1 && m100 <= 19)) ? few : other;
    case 12:
      return slavic_one ? one : slavic_few ? few : many;
    default:
      return m100 == 1 ? one : m100 == 2 ? two : (m100 >= 3 && m100 <= 4) ? few : other;
  }
}

struct PluralRule {
  std::array<char, 200> below_200{};   // category digit of each count 0..199
  std::array<char, 100> by_mod_100{};  // for counts of 200 and more, by count mod 100
  char million = '5';                  // for multiples of 1,000,000
};

constexpr char digit(PluralCategory c) { return static_cast<char>('0' + static_cast<int>(c)); }

constexpr std::array<PluralRule, rule_count> make_rules() {
  std::array<PluralRule, rule_count> rules{};
  for (std::size_t r = 0; r < rule_count; ++r) {
    for (std::uint64_t n = 0; n < 200; ++n) rules[r].below_200[n] = digit(rule_category(r, n));
    // Every rule above 199 depends only on the last two digits (and on being a multiple of a
    // million, kept apart), so 200 + remainder stands for the whole class.
    for (std::uint64_t m = 0; m < 100; ++m)
      rules[r].by_mod_100[m] = digit(rule_category(r, 200 + m));
    rules[r].million = digit(rule_category(r, 1000000));
  }
  return rules;
}

constexpr std::array<PluralRule, rule_count> plural_rules = make_rules();

// The rule of each row, in the order of `locale_codes`.
constexpr std::array<std::uint8_t, language_count> row_plural_rule = {
    0, 0,  0,  1, 2,  3, 0, 0, 0, 2, 0, 0,   // nl en bg bs ca cs da de el es et fi
    4, 5,  1,  0, 6,  2, 7, 8, 6, 9, 0, 10,  // fr ga hr hu is it lt lv mk mt nb pl
    2, 11, 12, 3, 13, 0, 1, 0, 0, 12};       // pt ro ru sk sl sq sr sv tr uk

}  // namespace

PluralCategory plural_category(std::size_t row, std::uint64_t count) {
  const PluralRule& rule = plural_rules[row_plural_rule[row < language_count ? row : english_row]];
  char d;
  if (count != 0 && count % 1000000 == 0)
    d = rule.million;
  else if (count < 200)
    d = rule.below_200[count];
  else
    d = rule.by_mod_100[count % 100];
  return static_cast<PluralCategory>(d - '0');
}

}  // namespace tressavo::app::texts
