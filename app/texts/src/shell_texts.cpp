/*
 * Holds the shell's own texts as one table row per language and turns a language value, a locale
 * name or a mention count into the row or text to show. A row number is the common key:
 * `shell_text_row` and `language_for_locale` produce it, `shell_text` and `tooltip_text` take it,
 * and the plural rules are indexed by it too. The row functions fall back to English instead of
 * failing, so callers need no check of their own.
 */
#include "tressavo/app/texts/shell_texts.hpp"

#include "tressavo/app/texts/unicode_text.hpp"

namespace tressavo::app::texts {

// Each row: open, preferences, check for updates, quit, reply, reminder title, the mention texts
// for zero, one, two, few, many and other, product name.
const std::array<ShellTextRow, language_count> shell_texts = {{
    {"velmora Tressavo openen", "Voorkeuren", "Controleren op updates", "Stoppen", "Antwoorden",
     "{company}: herinnering, {channel}", "{count} vermeldingen", "{count} vermelding",
     "{count} vermeldingen", "{count} vermeldingen", "{count} vermeldingen", "{count} vermeldingen",
     "velmora Tressavo"},  // nl
    {"Open velmora Tressavo", "Preferences", "Check for updates", "Quit", "Reply",
     "{company}: reminder, {channel}", "{count} mentions", "{count} mention", "{count} mentions",
     "{count} mentions", "{count} mentions", "{count} mentions", "velmora Tressavo"},  // en
    {"Отвори velmora Tressavo", "Настройки", "Проверка за актуализации", "Изход", "Отговор",
     "{company}: напомняне, {channel}", "{count} споменавания", "{count} споменаване",
     "{count} споменавания", "{count} споменавания", "{count} споменавания", "{count} споменавания",
     "velmora Tressavo"},  // bg
    {"Otvori velmora Tressavo", "Postavke", "Provjeri ažuriranja", "Zatvori", "Odgovori",
     "{company}: podsjetnik, {channel}", "{count} spominjanja", "{count} spominjanje",
     "{count} spominjanja", "{count} spominjanja", "{count} spominjanja", "{count} spominjanja",
     "velmora Tressavo"},  // bs
    {"Obre velmora Tressavo", "Preferències", "Comprova actualitzacions", "Sortir", "Respon",
     "{company}: recordatori, {channel}", "{count} mencions", "{count} menció", "{count} mencions",
     "{count} mencions", "{count} mencions", "{count} mencions", "velmora Tressavo"},  // ca
    {"Otevřít velmora Tressavo", "Předvolby", "Zkontrolovat aktualizace", "Ukončit", "Odpovědět",
     "{company}: připomenutí, {channel}", "{count} zmínek", "{count} zmínka", "{count} zmínek",
     "{count} zmínky", "{count} zmínky", "{count} zmínek", "velmora Tressavo"},  // cs
    {"Åbn velmora Tressavo", "Indstillinger", "Tjek efter opdateringer", "Afslut", "Svar",
     "{company}: påmindelse, {channel}", "{count} omtaler", "{count} omtale", "{count} omtaler",
     "{count} omtaler", "{count} omtaler", "{count} omtaler", "velmora Tressavo"},  // da
    {"velmora Tressavo öffnen", "Einstellungen", "Nach Aktualisierungen suchen", "Beenden",
     "Antworten", "{company}: Erinnerung, {channel}", "{count} Erwähnungen", "{count} Erwähnung",
     "{count} Erwähnungen", "{count} Erwähnungen", "{count} Erwähnungen", "{count} Erwähnungen",
     "velmora Tressavo"},  // de
    {"Άνοιγμα velmora Tressavo", "Προτιμήσεις", "Έλεγχος για ενημερώσεις", "Έξοδος", "Απάντηση",
     "{company}: υπενθύμιση, {channel}", "{count} αναφορές", "{count} αναφορά", "{count} αναφορές",
     "{count} αναφορές", "{count} αναφορές", "{count} αναφορές", "velmora Tressavo"},  // el
    {"Abrir velmora Tressavo", "Preferencias", "Buscar actualizaciones", "Salir", "Responder",
     "{company}: recordatorio, {channel}", "{count} menciones", "{count} mención",
     "{count} menciones", "{count} menciones", "{count} menciones", "{count} menciones",
     "velmora Tressavo"},  // es
    {"Ava velmora Tressavo", "Eelistused", "Kontrolli uuendusi", "Välju", "Vasta",
     "{company}: meeldetuletus, {channel}", "{count} mainimist", "{count} mainimine",
     "{count} mainimist", "{count} mainimist", "{count} mainimist", "{count} mainimist",
     "velmora Tressavo"},  // et
    {"Avaa velmora Tressavo", "Asetukset", "Tarkista päivitykset", "Lopeta", "Vastaa",
     "{company}: muistutus, {channel}", "{count} mainintaa", "{count} maininta",
     "{count} mainintaa", "{count} mainintaa", "{count} mainintaa", "{count} mainintaa",
     "velmora Tressavo"},  // fi
    {"Ouvrir velmora Tressavo", "Préférences", "Vérifier les mises à jour", "Quitter", "Répondre",
     "{company} : rappel, {channel}", "{count} mentions", "{count} mention", "{count} mentions",
     "{count} mentions", "{count} mentions", "{count} mentions", "velmora Tressavo"},  // fr
    {"Oscail velmora Tressavo", "Roghanna", "Seiceáil nuashonruithe", "Scoir", "Freagair",
     "{company}: meabhrúchán, {channel}", "{count} tagairt", "{count} tagairt", "{count} thagairt",
     "{count} thagairt", "{count} dtagairt", "{count} tagairt", "velmora Tressavo"},  // ga
    {"Otvori velmora Tressavo", "Postavke", "Provjeri ažuriranja", "Izađi", "Odgovori",
     "{company}: podsjetnik, {channel}", "{count} spominjanja", "{count} spominjanje",
     "{count} spominjanja", "{count} spominjanja", "{count} spominjanja", "{count} spominjanja",
     "velmora Tressavo"},  // hr
    {"velmora Tressavo megnyitása", "Beállítások", "Frissítések keresése", "Kilépés", "Válasz",
     "{company}: emlékeztető, {channel}", "{count} említés", "{count} említés", "{count} említés",
     "{count} említés", "{count} említés", "{count} említés", "velmora Tressavo"},  // hu
    {"Opna velmora Tressavo", "Stillingar", "Leita að uppfærslum", "Hætta", "Svara",
     "{company}: áminning, {channel}", "{count} tilvísanir", "{count} tilvísun",
     "{count} tilvísanir", "{count} tilvísanir", "{count} tilvísanir", "{count} tilvísanir",
     "velmora Tressavo"},  // is
    {"Apri velmora Tressavo", "Preferenze", "Controlla aggiornamenti", "Esci", "Rispondi",
     "{company}: promemoria, {channel}", "{count} menzioni", "{count} menzione", "{count} menzioni",
     "{count} menzioni", "{count} menzioni", "{count} menzioni", "velmora Tressavo"},  // it
    {"Atidaryti velmora Tressavo", "Nustatymai", "Tikrinti atnaujinimus", "Išeiti", "Atsakyti",
     "{company}: priminimas, {channel}", "{count} paminėjimų", "{count} paminėjimas",
     "{count} paminėjimų", "{count} paminėjimai", "{count} paminėjimo", "{count} paminėjimų",
     "velmora Tressavo"},  // lt
    {"Atvērt velmora Tressavo", "Iestatījumi", "Pārbaudīt atjauninājumus", "Iziet", "Atbildēt",
     "{company}: atgādinājums, {channel}", "{count} pieminējumu", "{count} pieminējums",
     "{count} pieminējumi", "{count} pieminējumi", "{count} pieminējumi", "{count} pieminējumi",
     "velmora Tressavo"},  // lv
    {"Отвори velmora Tressavo", "Поставки", "Провери за ажурирања", "Излез", "Одговори",
     "{company}: потсетник, {channel}", "{count} споменувања", "{count} споменување",
     "{count} споменувања", "{count} споменувања", "{count} споменувања", "{count} споменувања",
     "velmora Tressavo"},  // mk
    {"Iftaħ velmora Tressavo", "Preferenzi", "Iċċekkja għal aġġornamenti", "Oħroġ", "Rispondi",
     "{company}: tfakkira, {channel}", "{count} menzjoni", "{count} menzjoni",
     "{count} menzjonijiet", "{count} menzjonijiet", "{count}-il menzjoni", "{count} menzjoni",
     "velmora Tressavo"},  // mt
    {"Åpne velmora Tressavo", "Innstillinger", "Sjekk etter oppdateringer", "Avslutt", "Svar",
     "{company}: påminnelse, {channel}", "{count} omtaler", "{count} omtale", "{count} omtaler",
     "{count} omtaler", "{count} omtaler", "{count} omtaler", "velmora Tressavo"},  // nb
    {"Otwórz velmora Tressavo", "Preferencje", "Sprawdź aktualizacje", "Zakończ", "Odpowiedz",
     "{company}: przypomnienie, {channel}", "{count} wzmianki", "{count} wzmianka",
     "{count} wzmianki", "{count} wzmianki", "{count} wzmianek", "{count} wzmianki",
     "velmora Tressavo"},  // pl
    {"Abrir velmora Tressavo", "Preferências", "Verificar atualizações", "Sair", "Responder",
     "{company}: lembrete, {channel}", "{count} menções", "{count} menção", "{count} menções",
     "{count} menções", "{count} menções", "{count} menções", "velmora Tressavo"},  // pt
    {"Deschide velmora Tressavo", "Preferințe", "Verifică actualizări", "Ieșire", "Răspunde",
     "{company}: reamintire, {channel}", "{count} de mențiuni", "{count} mențiune",
     "{count} de mențiuni", "{count} mențiuni", "{count} de mențiuni", "{count} de mențiuni",
     "velmora Tressavo"},  // ro
    {"Открыть velmora Tressavo", "Настройки", "Проверить обновления", "Выйти", "Ответить",
     "{company}: напоминание, {channel}", "{count} упоминания", "{count} упоминание",
     "{count} упоминания", "{count} упоминания", "{count} упоминаний", "{count} упоминания",
     "velmora Tressavo"},  // ru
    {"Otvoriť velmora Tressavo", "Predvoľby", "Skontrolovať aktualizácie", "Ukončiť", "Odpovedať",
     "{company}: pripomenutie, {channel}", "{count} zmienok", "{count} zmienka", "{count} zmienok",
     "{count} zmienky", "{count} zmienky", "{count} zmienok", "velmora Tressavo"},  // sk
    {"Odpri velmora Tressavo", "Nastavitve", "Preveri posodobitve", "Končaj", "Odgovori",
     "{company}: opomnik, {channel}", "{count} omemb", "{count} omemba", "{count} omembi",
     "{count} omembe", "{count} omemb", "{count} omemb", "velmora Tressavo"},  // sl
    {"Hap velmora Tressavo", "Parapëlqimet", "Kontrollo për përditësime", "Dil", "Përgjigju",
     "{company}: kujtesë, {channel}", "{count} përmendje", "{count} përmendje", "{count} përmendje",
     "{count} përmendje", "{count} përmendje", "{count} përmendje", "velmora Tressavo"},  // sq
    {"Отвори velmora Tressavo", "Поставке", "Провери ажурирања", "Изађи", "Одговори",
     "{company}: подсетник, {channel}", "{count} помињања", "{count} помињање", "{count} помињања",
     "{count} помињања", "{count} помињања", "{count} помињања", "velmora Tressavo"},  // sr
    {"Öppna velmora Tressavo", "Inställningar", "Kontrollera uppdateringar", "Avsluta", "Svara",
     "{company}: påminnelse, {channel}", "{count} omnämnanden", "{count} omnämnande",
     "{count} omnämnanden", "{count} omnämnanden", "{count} omnämnanden", "{count} omnämnanden",
     "velmora Tressavo"},  // sv
    {"velmora Tressavo'yu aç", "Tercihler", "Güncellemeleri kontrol et", "Çık", "Yanıtla",
     "{company}: hatırlatma, {channel}", "{count} @etiketleme", "{count} @etiketleme",
     "{count} @etiketleme", "{count} @etiketleme", "{count} @etiketleme", "{count} @etiketleme",
     "velmora Tressavo"},  // tr
    {"Відкрити velmora Tressavo", "Налаштування", "Перевірити оновлення", "Вийти", "Відповісти",
     "{company}: нагадування, {channel}", "{count} згадки", "{count} згадка", "{count} згадки",
     "{count} згадки", "{count} згадок", "{count} згадки", "velmora Tressavo"},  // uk
}};

// Position is the only link between a code, its texts above and its plural rule, so a new language
// needs an entry at the same index in all three tables and a higher `language_count`. A forgotten
// last entry would still compile and leave an empty code, which `language_for_locale` would then
// match for an empty locale. Moving a row changes what an existing language value means.
const std::array<std::string_view, language_count> locale_codes = {
    "nl", "en", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et", "fi",
    "fr", "ga", "hr", "hu", "is", "it", "lt", "lv", "mk", "mt", "nb", "pl",
    "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk"};

// The language value is itself the row number: 0 is Dutch, 33 is Ukrainian, and 34 to 255 give row
// 1.
std::size_t shell_text_row(std::uint8_t language) {
  return language < language_count ? language : english_row;
}

// Checks the row again, since callers may pass a number that did not come from `shell_text_row`.
// `which` is not checked and must be one of the enumerators, 0 to 12. The view points at a string
// literal, so it stays valid for the whole run.
std::string_view shell_text(std::size_t row, ShellText which) {
  return shell_texts[row < language_count ? row : english_row][static_cast<std::size_t>(which)];
}

// Picks the mention text by plural category, then fills in the number. For Polish and 22 the
// category is few (3), so text 6 + 3 = 9 is used and the result is "velmora Tressavo: 22
// wzmianki"; 12 falls under many and takes text 10, "{count} wzmianek".
std::string tooltip_text(std::size_t row, std::uint32_t count) {
  std::string out(product_display_name);
  // Leaves before the plural lookup, so no tooltip says "0 mentions". The zero text is still
  // needed: Latvian puts 10 in that category and shows "10 pieminējumu".
  if (count == 0) return out;
  const auto category = static_cast<std::uint8_t>(plural_category(row, count));
  // Relies on the six mention texts standing together in the order of `PluralCategory`. Categories
  // 0 to 5 give texts 6 to 11, which stops short of the product name at 12. A row out of range
  // reads as English both here and in `plural_category`, so rule and text stay in the same
  // language.
  const std::string_view tmpl = shell_text(
      row, static_cast<ShellText>(static_cast<std::uint8_t>(ShellText::mention_zero) + category));
  // Plain decimal digits without grouping, the same in every language.
  const std::string digits = std::to_string(count);
  constexpr std::string_view placeholder = "{count}";
  out += ": ";
  // With "{count} mentions" and 3, the first step matches at 0, writes "3" and moves on by 7; the
  // other 9 bytes are then copied one at a time. The loop bound keeps `at` inside the text, as
  // `substr` throws for a start past the end.
  for (std::size_t at = 0; at < tmpl.size();) {
    // Near the end `substr` returns a shorter piece, which simply compares unequal. A match cannot
    // start inside a Cyrillic or accented letter, because "{" is never a byte of a longer UTF-8
    // sequence.
    if (tmpl.substr(at, placeholder.size()) == placeholder) {
      out += digits;
      at += placeholder.size();
    } else {
      out += tmpl[at++];
    }
  }
  return out;
}

// Only the language part counts: "pt_BR.UTF-8" becomes "pt" and gives row 24, and "sr@latin" reads
// the Serbian row whatever its script. It expects a single name; a list such as "de:en" is
// compared as one code and ends in English.
std::size_t language_for_locale(std::string_view locale) {
  // Trimmed first, as a leading space would otherwise stay in the code and match no row.
  std::string_view lead = trim_white_space(locale);
  // Without a separator `find_first_of` gives `npos`, and `substr` then keeps the whole name.
  lead = lead.substr(0, lead.find_first_of("-_.@"));
  // A copy, since the view refers to the caller's text and the loop below changes letters in
  // place.
  std::string code(lead);
  // Lowers ASCII letters only, so the outcome does not depend on the C locale of the process.
  // Other bytes stay as they are and cannot match a code.
  for (char& c : code)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Must follow the lower-casing, so that "NO" is caught too. The table lists Norwegian as "nb",
  // row 22; "nn" has no row and reads English.
  if (code == "no") code = "nb";
  // Compares whole codes, so a longer one such as "fil" is not taken for Finnish "fi".
  for (std::size_t row = 0; row < language_count; ++row)
    if (locale_codes[row] == code) return row;
  // Reached for an empty name and for "C" or "POSIX" as well.
  return english_row;
}

}  // namespace tressavo::app::texts
