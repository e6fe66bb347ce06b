/*
 * Builds the title and body a notification is shown with from a `Note`, taking the reminder
 * wording from the language row, and makes the sample note for a test notification.
 */
#include <array>
#include <string_view>

#include "tressavo/app/texts/note.hpp"
#include "tressavo/app/texts/shell_texts.hpp"
#include "tressavo/app/texts/unicode_text.hpp"

namespace tressavo::app::texts {

std::string notification_title(const Note& note, std::size_t row) {
  if (!note.reminder) return note.company + ": " + note.channel;
  const std::string_view tmpl = shell_text(row, ShellText::reminder_title);
  struct Placeholder {
    std::string_view name;
    const std::string& value;
  };
  const std::array<Placeholder, 2> placeholders = {
      {{"{company}", note.company}, {"{channel}", note.channel}}};
  std::string out;
  // Values go straight to `out` and are not scanned again. Text outside a placeholder is copied
  // byte by byte, which keeps UTF-8 intact because the order is unchanged.
  for (std::size_t at = 0; at < tmpl.size();) {
    bool replaced = false;
    for (const Placeholder& p : placeholders) {
      if (tmpl.substr(at, p.name.size()) == p.name) {
        out += p.value;
        at += p.name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += tmpl[at++];
  }
  return out;
}

std::string notification_body(const Note& note) {
  std::string text = note.author + ": ";
  text += trim_white_space(note.body);
  if (scalar_count(text) <= notification_body_scalars) return text;
  // Leaves room for the ellipsis: a text of 241 scalars keeps 239 and gains one, making 240.
  std::string cut(first_scalars(text, notification_body_scalars - 1));
  cut += "\u2026";
  return cut;
}

Note test_note(std::string label, std::string body) {
  Note note;
  note.company = std::string(product_display_name);
  // Copied here because the next line moves `label` away.
  note.channel = label;
  note.author = std::move(label);
  note.body = std::move(body);
  note.sound = true;
  return note;
}

}  // namespace tressavo::app::texts
