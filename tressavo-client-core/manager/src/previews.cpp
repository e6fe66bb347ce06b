/*
 * Turns a queued outbox message into a short plain-text preview item, and tells whether a fetched
 * bot list differs from the stored one.
 */
#include "tressavo/core/manager/previews.hpp"

#include "tressavo/common/markdown.hpp"

namespace tressavo::core::manager {

std::string cut_preview(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    // Tested when a further character begins, so text of exactly PREVIEW_CHARACTERS stays whole
    // and a cut never splits a UTF-8 character.
    if (chars == PREVIEW_CHARACTERS) {
      std::string out(text.substr(0, i));
      out += "\u2026";
      return out;
    }
    ++chars;
  }
  return std::string(text);
}

std::optional<ScheduledItem> draft_preview(const store::OutboxRow& entry,
                                           std::optional<std::string> label) {
  const auto* send = std::get_if<store::OutboxSend>(&entry.payload.value);
  // Outbox entries other than sends have no preview.
  if (!send) return std::nullopt;
  const auto doc = common::markdown::parse_markdown(send->body);
  ScheduledItem item;
  item.key = entry.id;
  item.channel_id = entry.channel;
  item.label = std::move(label);
  item.preview = cut_preview(common::markdown::markdown_plain_text(doc));
  item.send_at = entry.send_at.value_or(common::Timestamp{0});
  return item;
}

bool bot_list_changed(const std::vector<core::rest::ChannelBot>* stored,
                      const std::vector<core::rest::ChannelBot>& fetched) {
  // Null means nothing is stored yet, which counts as a change even if the fetched list is empty.
  return stored == nullptr || *stored != fetched;
}

}  // namespace tressavo::core::manager
