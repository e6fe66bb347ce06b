#pragma once
// The JSON the page receives for message rows, written in one pass in the fixed key order:
// absent optional values are left out, lists are always written.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tressavo/core/model/drive_file.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/views/message_view.hpp"

namespace tressavo::core::views {

using JsonWriter = wire::JsonTextWriter;

// The author objects of a run of messages, each person written once: a run names few people,
// so the text written for one is appended again for their later messages.
class ParticipantTexts {
 public:
  void write(const Participant& person, JsonWriter& out);

 private:
  static constexpr std::size_t kept =
      64;  // beyond this many people, the rest are written each time
  std::vector<std::pair<Participant, std::string>> written_;
};

void write_message_view(const MessageView& view, JsonWriter& out);
void write_message_view(const MessageView& view, JsonWriter& out, ParticipantTexts& people);
// `key` with a list of view objects, inside an object the caller has opened.
void write_message_views(std::string_view key, std::span<const MessageView> views, JsonWriter& out);
// The "blocks" and "cards" values of a message view, for other records that show rendered text.
void write_rendered_blocks(const BlockList& blocks, JsonWriter& out);
void write_message_cards(std::span<const CardView> cards, JsonWriter& out);
void write_drive_file_ref(const model::DriveFile& file, JsonWriter& out);
// The author object: "guest", "id", "name", "kind", "avatarUrl" when known, "isMe".
void write_participant(const Participant& person, JsonWriter& out);

// {"type", then "id" for bot, user, channel and group targets}.
void write_mention_target(const MentionTarget& target, JsonWriter& out);
void write_uuid(const Uuid& id, JsonWriter& out);
void write_timestamp(Timestamp t, JsonWriter& out);
std::string_view author_kind_name(model::AuthorKind kind);

}  // namespace tressavo::core::views
