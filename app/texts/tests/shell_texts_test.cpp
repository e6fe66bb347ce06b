/*
 * Checks the language table behind the menu texts, reminder titles and mention tooltips against a
 * second copy kept here. The main test walks the rows in order, unpacks the grouped mention texts
 * with mention_texts, and for a fixed set of counts compares the plural category and then the
 * finished tooltip, which fill_count rebuilds from the chosen text. The smaller tests cover
 * tooltips as shown, plural rules at large counts, the mapping of locale names to rows, and row
 * values past the end.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "tressavo/app/texts/shell_texts.hpp"

namespace {

using namespace tressavo::app::texts;

// One language as a translator would read it: the menu texts, the reminder template and the
// mention texts grouped by the categories that share them, then the category digit (0 zero ...
// 5 other) expected for each of `table_counts`, worked out by hand from the CLDR rules.
struct LanguageCase {
  // The views point at string literals, so the table owns no text. reminder_title is the raw
  // template with its placeholders, because the test compares what is stored, not a filled-in
  // title.
  std::string_view code, open, preferences, check_for_updates, quit, reply, reminder_title;
  std::string_view mentions;  // "one: {count} x; zero, two, few, many, other: {count} y"
  // The digit at position i belongs to table_counts[i]. Russian has 4134411144: count 0 gives 4
  // (many), 1 gives 1 (one), 2 gives 3 (few), and 21 gives 1 again because it ends in 1 but not in
  // 11.
  std::string_view categories;
};

// Changing or reordering a count means redoing the categories digits of each language, as the two
// are matched by position. 11 and 212 separate the teens from counts such as 21, while 1000000 is
// many in French but other in English. Every value fits in 32 bits, which the tooltip check relies
// on.
constexpr std::array<std::uint64_t, 10> table_counts = {0, 1, 2, 5, 11, 21, 101, 201, 212, 1000000};

// The index here is the row number the functions under test are called with, so entries must stay
// in the order of locale_codes: nl is 0, en is 1 and uk is 33. A language in the wrong place
// already fails on the comparison of its code.
constexpr std::array<LanguageCase, language_count> language_cases = {{
    {"nl", "velmora Tressavo openen", "Voorkeuren", "Controleren op updates", "Stoppen",
     "Antwoorden", "{company}: herinnering, {channel}",
     "one: {count} vermelding; zero, two, few, many, other: {count} vermeldingen", "5155555555"},
    {"en", "Open velmora Tressavo", "Preferences", "Check for updates", "Quit", "Reply",
     "{company}: reminder, {channel}",
     "one: {count} mention; zero, two, few, many, other: {count} mentions", "5155555555"},
    {"bg", "Отвори velmora Tressavo", "Настройки", "Проверка за актуализации", "Изход", "Отговор",
     "{company}: напомняне, {channel}",
     "one: {count} споменаване; zero, two, few, many, other: {count} споменавания", "5155555555"},
    {"bs", "Otvori velmora Tressavo", "Postavke", "Provjeri ažuriranja", "Zatvori", "Odgovori",
     "{company}: podsjetnik, {channel}",
     "one: {count} spominjanje; zero, two, few, many, other: {count} spominjanja", "5135511155"},
    {"ca", "Obre velmora Tressavo", "Preferències", "Comprova actualitzacions", "Sortir", "Respon",
     "{company}: recordatori, {channel}",
     "one: {count} menció; zero, two, few, many, other: {count} mencions", "5155555554"},
    {"cs", "Otevřít velmora Tressavo", "Předvolby", "Zkontrolovat aktualizace", "Ukončit",
     "Odpovědět", "{company}: připomenutí, {channel}",
     "one: {count} zmínka; few, many: {count} zmínky; zero, two, other: {count} zmínek",
     "5135555555"},
    {"da", "Åbn velmora Tressavo", "Indstillinger", "Tjek efter opdateringer", "Afslut", "Svar",
     "{company}: påmindelse, {channel}",
     "one: {count} omtale; zero, two, few, many, other: {count} omtaler", "5155555555"},
    {"de", "velmora Tressavo öffnen", "Einstellungen", "Nach Aktualisierungen suchen", "Beenden",
     "Antworten", "{company}: Erinnerung, {channel}",
     "one: {count} Erwähnung; zero, two, few, many, other: {count} Erwähnungen", "5155555555"},
    {"el", "Άνοιγμα velmora Tressavo", "Προτιμήσεις", "Έλεγχος για ενημερώσεις", "Έξοδος",
     "Απάντηση", "{company}: υπενθύμιση, {channel}",
     "one: {count} αναφορά; zero, two, few, many, other: {count} αναφορές", "5155555555"},
    {"es", "Abrir velmora Tressavo", "Preferencias", "Buscar actualizaciones", "Salir", "Responder",
     "{company}: recordatorio, {channel}",
     "one: {count} mención; zero, two, few, many, other: {count} menciones", "5155555554"},
    {"et", "Ava velmora Tressavo", "Eelistused", "Kontrolli uuendusi", "Välju", "Vasta",
     "{company}: meeldetuletus, {channel}",
     "one: {count} mainimine; zero, two, few, many, other: {count} mainimist", "5155555555"},
    {"fi", "Avaa velmora Tressavo", "Asetukset", "Tarkista päivitykset", "Lopeta", "Vastaa",
     "{company}: muistutus, {channel}",
     "one: {count} maininta; zero, two, few, many, other: {count} mainintaa", "5155555555"},
    {"fr", "Ouvrir velmora Tressavo", "Préférences", "Vérifier les mises à jour", "Quitter",
     "Répondre", "{company} : rappel, {channel}",
     "one: {count} mention; zero, two, few, many, other: {count} mentions", "1155555554"},
    {"ga", "Oscail velmora Tressavo", "Roghanna", "Seiceáil nuashonruithe", "Scoir", "Freagair",
     "{company}: meabhrúchán, {channel}",
     "zero, one, other: {count} tagairt; two, few: {count} thagairt; many: {count} dtagairt",
     "5123555555"},
    {"hr", "Otvori velmora Tressavo", "Postavke", "Provjeri ažuriranja", "Izađi", "Odgovori",
     "{company}: podsjetnik, {channel}",
     "one: {count} spominjanje; zero, two, few, many, other: {count} spominjanja", "5135511155"},
    {"hu", "velmora Tressavo megnyitása", "Beállítások", "Frissítések keresése", "Kilépés",
     "Válasz", "{company}: emlékeztető, {channel}", "all six: {count} említés", "5155555555"},
    {"is", "Opna velmora Tressavo", "Stillingar", "Leita að uppfærslum", "Hætta", "Svara",
     "{company}: áminning, {channel}",
     "one: {count} tilvísun; zero, two, few, many, other: {count} tilvísanir", "5155511155"},
    {"it", "Apri velmora Tressavo", "Preferenze", "Controlla aggiornamenti", "Esci", "Rispondi",
     "{company}: promemoria, {channel}",
     "one: {count} menzione; zero, two, few, many, other: {count} menzioni", "5155555554"},
    {"lt", "Atidaryti velmora Tressavo", "Nustatymai", "Tikrinti atnaujinimus", "Išeiti",
     "Atsakyti", "{company}: priminimas, {channel}",
     "one: {count} paminėjimas; few: {count} paminėjimai; many: {count} paminėjimo; zero, two, "
     "other: {count} paminėjimų",
     "5133511155"},
    {"lv", "Atvērt velmora Tressavo", "Iestatījumi", "Pārbaudīt atjauninājumus", "Iziet",
     "Atbildēt", "{company}: atgādinājums, {channel}",
     "zero: {count} pieminējumu; one: {count} pieminējums; two, few, many, other: {count} "
     "pieminējumi",
     "0155011100"},
    {"mk", "Отвори velmora Tressavo", "Поставки", "Провери за ажурирања", "Излез", "Одговори",
     "{company}: потсетник, {channel}",
     "one: {count} споменување; zero, two, few, many, other: {count} споменувања", "5155511155"},
    {"mt", "Iftaħ velmora Tressavo", "Preferenzi", "Iċċekkja għal aġġornamenti", "Oħroġ",
     "Rispondi", "{company}: tfakkira, {channel}",
     "zero, one, other: {count} menzjoni; two, few: {count} menzjonijiet; many: {count}-il "
     "menzjoni",
     "3123455545"},
    {"nb", "Åpne velmora Tressavo", "Innstillinger", "Sjekk etter oppdateringer", "Avslutt", "Svar",
     "{company}: påminnelse, {channel}",
     "one: {count} omtale; zero, two, few, many, other: {count} omtaler", "5155555555"},
    {"pl", "Otwórz velmora Tressavo", "Preferencje", "Sprawdź aktualizacje", "Zakończ", "Odpowiedz",
     "{company}: przypomnienie, {channel}",
     "one: {count} wzmianka; many: {count} wzmianek; zero, two, few, other: {count} wzmianki",
     "4134444444"},
    {"pt", "Abrir velmora Tressavo", "Preferências", "Verificar atualizações", "Sair", "Responder",
     "{company}: lembrete, {channel}",
     "one: {count} menção; zero, two, few, many, other: {count} menções", "5155555554"},
    {"ro", "Deschide velmora Tressavo", "Preferințe", "Verifică actualizări", "Ieșire", "Răspunde",
     "{company}: reamintire, {channel}",
     "one: {count} mențiune; few: {count} mențiuni; zero, two, many, other: {count} de mențiuni",
     "3133353335"},
    {"ru", "Открыть velmora Tressavo", "Настройки", "Проверить обновления", "Выйти", "Ответить",
     "{company}: напоминание, {channel}",
     "one: {count} упоминание; many: {count} упоминаний; zero, two, few, other: {count} упоминания",
     "4134411144"},
    {"sk", "Otvoriť velmora Tressavo", "Predvoľby", "Skontrolovať aktualizácie", "Ukončiť",
     "Odpovedať", "{company}: pripomenutie, {channel}",
     "one: {count} zmienka; few, many: {count} zmienky; zero, two, other: {count} zmienok",
     "5135555555"},
    {"sl", "Odpri velmora Tressavo", "Nastavitve", "Preveri posodobitve", "Končaj", "Odgovori",
     "{company}: opomnik, {channel}",
     "one: {count} omemba; two: {count} omembi; few: {count} omembe; zero, many, other: {count} "
     "omemb",
     "5125551155"},
    {"sq", "Hap velmora Tressavo", "Parapëlqimet", "Kontrollo për përditësime", "Dil", "Përgjigju",
     "{company}: kujtesë, {channel}", "all six: {count} përmendje", "5155555555"},
    {"sr", "Отвори velmora Tressavo", "Поставке", "Провери ажурирања", "Изађи", "Одговори",
     "{company}: подсетник, {channel}",
     "one: {count} помињање; zero, two, few, many, other: {count} помињања", "5135511155"},
    {"sv", "Öppna velmora Tressavo", "Inställningar", "Kontrollera uppdateringar", "Avsluta",
     "Svara", "{company}: påminnelse, {channel}",
     "one: {count} omnämnande; zero, two, few, many, other: {count} omnämnanden", "5155555555"},
    {"tr", "velmora Tressavo'yu aç", "Tercihler", "Güncellemeleri kontrol et", "Çık", "Yanıtla",
     "{company}: hatırlatma, {channel}", "all six: {count} @etiketleme", "5155555555"},
    {"uk", "Відкрити velmora Tressavo", "Налаштування", "Перевірити оновлення", "Вийти",
     "Відповісти", "{company}: нагадування, {channel}",
     "one: {count} згадка; many: {count} згадок; zero, two, few, other: {count} згадки",
     "4134411144"},
}};

// Reads the grouped mention texts into one text per category.
std::array<std::string, 6> mention_texts(std::string_view grouped) {
  // These numbers must agree with the digits in categories, the values of PluralCategory and the
  // order of the six mention texts in ShellText.
  static const std::map<std::string_view, int> index = {{"zero", 0}, {"one", 1},  {"two", 2},
                                                        {"few", 3},  {"many", 4}, {"other", 5}};
  std::array<std::string, 6> out;
  while (!grouped.empty()) {
    // Without a further separator find returns npos and substr takes the rest, so the last group
    // needs no closing mark. A mention text must not hold a semicolon followed by a space, or it
    // would be split here.
    std::string_view part = grouped.substr(0, grouped.find("; "));
    // The 2 skips the separator; the last group has none, and the min keeps remove_prefix from
    // going past the end, which would be undefined.
    grouped.remove_prefix(std::min(grouped.size(), part.size() + 2));
    const std::size_t colon = part.find(": ");
    std::string_view names = part.substr(0, colon);
    const std::string text(part.substr(colon + 2));
    // A language with one form for all counts, such as Hungarian, is written once and copied to
    // all six slots.
    if (names == "all six") {
      out.fill(text);
      continue;
    }
    while (!names.empty()) {
      const std::string_view name = names.substr(0, names.find(", "));
      names.remove_prefix(std::min(names.size(), name.size() + 2));
      // For "zero, two, few, many, other" this stores the same text in slots 0, 2, 3, 4 and 5. An
      // unknown name makes at throw, which fails the test; a category that is not named keeps an
      // empty string.
      out[index.at(name)] = text;
    }
  }
  return out;
}

// Only the first placeholder is replaced, and 7 is the length of {count}. With "{count}-il
// menzjoni" and 12 the result is "12-il menzjoni"; a template without the placeholder comes back
// unchanged.
std::string fill_count(std::string_view tmpl, std::uint64_t count) {
  std::string out(tmpl);
  const std::size_t at = out.find("{count}");
  if (at != std::string::npos) out.replace(at, 7, std::to_string(count));
  return out;
}

TEST(ShellTexts, EveryRowHoldsItsThirteenTextsAndPluralForms) {
  for (std::size_t row = 0; row < language_count; ++row) {
    const LanguageCase& c = language_cases[row];
    SCOPED_TRACE(std::string(c.code));
    EXPECT_EQ(locale_codes[row], c.code);
    EXPECT_EQ(language_for_locale(c.code), row);
    EXPECT_EQ(shell_text(row, ShellText::open), c.open);
    EXPECT_EQ(shell_text(row, ShellText::preferences), c.preferences);
    EXPECT_EQ(shell_text(row, ShellText::check_for_updates), c.check_for_updates);
    EXPECT_EQ(shell_text(row, ShellText::quit), c.quit);
    EXPECT_EQ(shell_text(row, ShellText::reply), c.reply);
    EXPECT_EQ(shell_text(row, ShellText::reminder_title), c.reminder_title);
    EXPECT_EQ(shell_text(row, ShellText::product_name), "velmora Tressavo");
    const auto mentions = mention_texts(c.mentions);
    // The cast needs the six mention texts to sit at ShellText values 6 to 11, from zero to other.
    // Moving an enumerator would make this loop read other texts.
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(shell_text(row, static_cast<ShellText>(6 + k)), mentions[k]) << "category " << k;

    // An ASSERT and not an EXPECT, because the loop below indexes categories by the position of
    // the count; a short string must stop the test before it is read past its end.
    ASSERT_EQ(c.categories.size(), table_counts.size());
    for (std::size_t i = 0; i < table_counts.size(); ++i) {
      const std::uint64_t n = table_counts[i];
      SCOPED_TRACE(n);
      const int expected = c.categories[i] - '0';
      EXPECT_EQ(static_cast<int>(plural_category(row, n)), expected);
      const std::string tooltip = tooltip_text(row, static_cast<std::uint32_t>(n));
      // No mentions means the product name alone, with no colon or number, even where the rules
      // give 0 a form of its own, as in Latvian. Otherwise the category picks the text: Russian 21
      // has digit 1, so slot 1 is filled in.
      if (n == 0)
        EXPECT_EQ(tooltip, "velmora Tressavo");
      else
        EXPECT_EQ(tooltip, "velmora Tressavo: " + fill_count(mentions[expected], n));
    }
  }
}

TEST(ShellTexts, TooltipExamplesAsTheyAreShown) {
  struct Case {
    std::string_view code;
    std::uint32_t count;
    std::string_view tooltip;
  };
  // The expected texts are whole and do not pass through mention_texts or fill_count, so they also
  // hold without those helpers. Latvian 11 takes the zero form, Maltese 12 the many form, and
  // 4294967295 is the largest 32-bit count.
  const Case cases[] = {
      {"en", 3, "velmora Tressavo: 3 mentions"},
      {"en", 1, "velmora Tressavo: 1 mention"},
      {"ru", 21, "velmora Tressavo: 21 упоминание"},
      {"lv", 11, "velmora Tressavo: 11 pieminējumu"},
      {"fr", 1000000, "velmora Tressavo: 1000000 mentions"},
      {"fr", 0, "velmora Tressavo"},
      {"mt", 12, "velmora Tressavo: 12-il menzjoni"},
      {"en", 4294967295u, "velmora Tressavo: 4294967295 mentions"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tooltip_text(language_for_locale(c.code), c.count), c.tooltip) << c.code << c.count;
}

TEST(ShellTexts, ExactValuesAboveTwoHundredFollowTheRuleNotTheRemainder) {
  // Irish "few" is 3..6 and Maltese "one" is exactly 1: 203 and 201 are "other" there, while
  // Romanian and Slovenian count by the last two digits.
  struct Case {
    std::string_view code;
    std::uint64_t count;
    PluralCategory category;
  };
  // Slovenian 302 leaves 2 after division by 100 and is two; Romanian 319 leaves 19, still few;
  // Maltese 303 leaves 3, few. Lithuanian 1000011 ends in 11, so it is other despite its last
  // digit 1. Spanish needs a whole multiple of a million for many, so 3000000 qualifies and
  // 1000001 does not.
  const Case cases[] = {
      {"ga", 203, PluralCategory::other},     {"ga", 3, PluralCategory::few},
      {"mt", 201, PluralCategory::other},     {"mt", 303, PluralCategory::few},
      {"ro", 319, PluralCategory::few},       {"sl", 302, PluralCategory::two},
      {"pl", 2000000, PluralCategory::many},  {"es", 3000000, PluralCategory::many},
      {"es", 1000001, PluralCategory::other}, {"lt", 1000011, PluralCategory::other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plural_category(language_for_locale(c.code), c.count), c.category)
        << c.code << " " << c.count;
}

TEST(ShellTexts, LocaleNamesPickTheirRow) {
  struct Case {
    std::string_view locale;
    std::size_t row;
  };
  // Only the part before the first separator counts, in either letter case and with outer white
  // space trimmed, so pt_BR.UTF-8 is read as pt and finds row 24. Both no and no-NO go to the nb
  // row. Row 1, English, is the fallback for an unknown language, an empty or blank name, a single
  // letter, and -de, where nothing stands before the separator.
  const Case cases[] = {
      {"en-US", 1},     {"EN_gb", 1},   {"pt_BR.UTF-8", 24},
      {"sr@latin", 30}, {"no", 22},     {"no-NO", 22},
      {"nb", 22},       {"zh-CN", 1},   {"", 1},
      {"   ", 1},       {" de-AT ", 7}, {"\u00a0fr\u3000", 12},
      {"nl", 0},        {"xx", 1},      {"e", 1},
      {"-de", 1},       {"DE", 7},      {"uk_UA", 33},
  };
  for (const Case& c : cases) EXPECT_EQ(language_for_locale(c.locale), c.row) << c.locale;
}

// Row 33 is the last one, so 34 is the first value to fall back. The fallback is row 1 and not row
// 0, which holds Dutch.
TEST(ShellTexts, LanguageValuesBeyondTheTableReadEnglish) {
  EXPECT_EQ(shell_text_row(0), 0u);
  EXPECT_EQ(shell_text_row(33), 33u);
  EXPECT_EQ(shell_text_row(34), 1u);
  EXPECT_EQ(shell_text_row(255), 1u);
}

}  // namespace
