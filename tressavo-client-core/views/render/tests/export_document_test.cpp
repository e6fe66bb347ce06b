// The export document byte for byte, and the collection limits.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/views/export_document.hpp"
#include "tressavo/core/views/payloads.hpp"

namespace tressavo::core::views {
namespace {

using namespace testing;

// Sets only a few fields, so the expected JSON also fixes the defaults of the rest: kind "public",
// role "member", notify "all" and the flags false. Changing a default in ChannelInfo breaks the
// literal below.
ChannelInfo small_channel() {
  ChannelInfo c;
  c.account_id = ME;
  c.channel_id = CHANNEL;
  c.last_seq = 3;
  c.read_through_seq = 2;
  c.last_read_seq = 2;
  c.label = "general";
  c.member_count = 1;
  c.members.push_back(
      Participant{ANNA, "Anna", model::AuthorKind::user, std::nullopt, false, false});
  return c;
}

// Keys come in alphabetical order with an indent of two spaces, and optional values that are not
// set, such as the topic or Anna's avatar, leave out their key. An export without messages still
// writes an empty array.
TEST(ExportDocument, EmptyChannel) {
  EXPECT_EQ(build_export_document(channel_info_value(small_channel()), {}, NOON),
            R"({
  "channel": {
    "accountId": "11111111-0000-4000-8000-000000000001",
    "archived": false,
    "canCreateProject": false,
    "canManage": false,
    "canRing": false,
    "channelId": "cccccccc-0000-4000-8000-00000000000c",
    "hasGuests": false,
    "kind": "public",
    "label": "general",
    "lastReadSeq": 2,
    "lastSeq": 3,
    "memberCount": 1,
    "members": [
      {
        "guest": false,
        "id": "22222222-0000-4000-8000-000000000002",
        "isMe": false,
        "kind": "user",
        "name": "Anna"
      }
    ],
    "muted": false,
    "notify": "all",
    "pinnedCount": 0,
    "readThroughSeq": 2,
    "role": "member"
  },
  "exported_at": "2026-10-01T12:00:00Z",
  "files": "Drive references; file contents are not included",
  "format": "tressavo-conversation-v1",
  "messages": []
})");
}

// Feeds messages with seq 3, 2, 1 and 2 and expects 1, 2, 3. All of them share the id MSG from the
// fixture, so duplicates can only be told apart from other messages by seq, and of two with the
// same seq the one added first stays.
TEST(ExportDocument, SortedDeduplicatedMessages) {
  model::Message root = message(ANNA, "root \"quoted\" \\ /path\ttab\x01");
  root.seq = 1;
  // An explicit zero is written as "reply_count": 0, while the other messages leave the field
  // unset and have no such key.
  root.reply_count = 0;
  model::Message reply = message(ME, "first copy");
  reply.seq = 2;
  reply.thread_root_seq = 1;
  reply.client_msg_id = GROUP;
  reply.reactions.push_back({"+1", 1, {ANNA}});
  // Differs from reply in the body alone, so the output shows which of the two copies was kept.
  model::Message reply_again = reply;
  reply_again.body = "second copy";
  model::Message deleted = message(BOT, "");
  deleted.seq = 3;
  deleted.author_kind = model::AuthorKind::bot;
  deleted.author_name = "CI";
  // A fraction is written with three digits, so .25 becomes .250; a whole second has no fraction
  // at all.
  deleted.deleted_at = at("2026-10-01T12:00:00.25Z");
  // The export keeps the attachments of a deleted message, unlike the rendered row, which drops
  // its cards.
  deleted.attachments.push_back({model::DriveFile{"https://d", GROUP, BOT, "a", 1, "text/plain",
                                                  std::nullopt, false, std::nullopt}});
  // A kind the client does not know is exported with its name only and without a "data" key.
  deleted.attachments.push_back({model::UnknownKind{"poll"}});
  model::MessageCard card;
  // Exported as a block of type "unknown", so the number and order of blocks stay visible.
  card.blocks.push_back({model::CardBlock::Unknown{}});
  // The missing title and the false flag leave no key, so only "text" remains in the field.
  card.blocks.push_back({model::CardBlock::Fields{{{std::nullopt, "t", false}}}});
  deleted.attachments.push_back({card});

  std::vector<model::Message> list;
  std::uint64_t total = 0;
  // Pointers avoid copying the messages into the initializer list, and the order is neither sorted
  // nor free of duplicates, so that the later steps have work to do.
  for (const model::Message* m : {&deleted, &reply, &root, &reply_again})
    ASSERT_TRUE(export_channel_json(list, total, *m));
  // Collecting keeps duplicates; sorting and removing them happens in build_export_document.
  EXPECT_EQ(list.size(), 4u);
  const std::string doc = build_export_document(nlohmann::json::object(), list, NOON);
  EXPECT_EQ(doc, R"({
  "channel": {},
  "exported_at": "2026-10-01T12:00:00Z",
  "files": "Drive references; file contents are not included",
  "format": "tressavo-conversation-v1",
  "messages": [
    {
      "attachments": [],
      "author_id": "22222222-0000-4000-8000-000000000002",
      "author_kind": "user",
      "body": "root \"quoted\" \\ /path\ttab\u0001",
      "channel": "cccccccc-0000-4000-8000-00000000000c",
      "created_at": "2026-10-01T12:00:00Z",
      "id": "aaaaaaaa-0000-4000-8000-00000000000a",
      "pinned": false,
      "reactions": [],
      "reply_count": 0,
      "seq": 1
    },
    {
      "attachments": [],
      "author_id": "11111111-0000-4000-8000-000000000001",
      "author_kind": "user",
      "body": "first copy",
      "channel": "cccccccc-0000-4000-8000-00000000000c",
      "client_msg_id": "99999999-0000-4000-8000-000000000009",
      "created_at": "2026-10-01T12:00:00Z",
      "id": "aaaaaaaa-0000-4000-8000-00000000000a",
      "pinned": false,
      "reactions": [
        {
          "count": 1,
          "emoji": "+1",
          "users": [
            "22222222-0000-4000-8000-000000000002"
          ]
        }
      ],
      "seq": 2,
      "thread_root_seq": 1
    },
    {
      "attachments": [
        {
          "data": {
            "drive": "https://d",
            "mime": "text/plain",
            "name": "a",
            "node_id": "99999999-0000-4000-8000-000000000009",
            "size": 1,
            "version": "44444444-0000-4000-8000-000000000004"
          },
          "kind": "file"
        },
        {
          "kind": "poll"
        },
        {
          "data": {
            "blocks": [
              {
                "type": "unknown"
              },
              {
                "fields": [
                  {
                    "text": "t"
                  }
                ],
                "type": "fields"
              }
            ]
          },
          "kind": "card"
        }
      ],
      "author_id": "44444444-0000-4000-8000-000000000004",
      "author_kind": "bot",
      "author_name": "CI",
      "body": "",
      "channel": "cccccccc-0000-4000-8000-00000000000c",
      "created_at": "2026-10-01T12:00:00Z",
      "deleted_at": "2026-10-01T12:00:00.250Z",
      "id": "aaaaaaaa-0000-4000-8000-00000000000a",
      "pinned": false,
      "reactions": [],
      "seq": 3
    }
  ]
})");
}

// Starts one below the count limit with total at zero, so only the number of messages can cause
// the refusal. The list is full of equal default messages: the limit counts what was collected,
// not what would be left after removing duplicates.
TEST(ExportDocument, CountLimitCountsDuplicates) {
  std::vector<model::Message> list(export_max_messages - 1);  // duplicates of one record
  std::uint64_t total = 0;
  EXPECT_TRUE(export_channel_json(list, total, message(ANNA, "x")));  // the 100,000th
  const auto refused = export_channel_json(list, total, message(ANNA, "y"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "invalid: " + std::string(export_limit_text));
  // The refused message was not added to the list.
  EXPECT_EQ(list.size(), export_max_messages);
}

// Sets total so that one message of the given length lands exactly on export_max_bytes, which is
// accepted. Starting one byte higher would end at the limit plus one and is refused, with the list
// unchanged.
TEST(ExportDocument, ByteLimitIsInclusive) {
  const model::Message m = message(ANNA, "bytes");
  // The limit counts the length of the message's own JSON text, so the test measures it with the
  // same encoder instead of a fixed number.
  const std::uint64_t length = wire::encode_json_text(m).size();
  std::vector<model::Message> list;
  std::uint64_t total = export_max_bytes - length;
  EXPECT_TRUE(export_channel_json(list, total, m));
  EXPECT_EQ(total, export_max_bytes);
  total = export_max_bytes - length + 1;
  EXPECT_FALSE(export_channel_json(list, total, m));
  EXPECT_EQ(list.size(), 1u);
}

// Unset optional values leave out their key. In a presence the false flags dnd and inMeeting are
// left out as well, whereas a participant writes guest and isMe in both cases.
TEST(Payloads, LeaveOutWhatIsAbsent) {
  EXPECT_EQ(presence_value({ANNA, PresenceState::away, {}, {}, {}, {}, false, false}).dump(),
            R"({"state":"away","user":"22222222-0000-4000-8000-000000000002"})");
  EXPECT_EQ(
      presence_value({ANNA, PresenceState::active, "lunch", "🍕", NOON, NOON, true, true}).dump(),
      R"({"dnd":true,"dndUntil":"2026-10-01T12:00:00Z","inMeeting":true,"inMeetingUntil":"2026-10-01T12:00:00Z","state":"active","statusEmoji":"🍕","statusText":"lunch","user":"22222222-0000-4000-8000-000000000002"})");
  // The first member has an avatar and no presence, the second the reverse, so each optional key
  // is seen once present and once absent.
  const std::vector<ChannelMemberView> members = {
      {Participant{ANNA, "Anna", model::AuthorKind::user, "data:x", false, true},
       model::ChannelRole::manager, std::nullopt},
      {Participant{ME, "Me", model::AuthorKind::user, std::nullopt, true, false},
       model::ChannelRole::member,
       PresenceView{ME, PresenceState::offline, {}, {}, {}, {}, false, false}}};
  EXPECT_EQ(
      member_list_value(members).dump(),
      R"([{"role":"manager","user":{"avatarUrl":"data:x","guest":true,"id":"22222222-0000-4000-8000-000000000002","isMe":false,"kind":"user","name":"Anna"}},)"
      R"({"presence":{"state":"offline","user":"11111111-0000-4000-8000-000000000001"},"role":"member","user":{"guest":false,"id":"11111111-0000-4000-8000-000000000001","isMe":true,"kind":"user","name":"Me"}}])");
  ChannelInfo c = small_channel();
  // A byte that is not valid UTF-8 must become U+FFFD here, because nlohmann's dump throws on
  // invalid UTF-8 by default.
  c.topic = "t\xff";
  c.guest_project = GROUP;
  c.role = model::ChannelRole::manager;
  c.presence.push_back({ANNA, PresenceState::away, {}, {}, {}, {}, false, false});
  // The value is const, and operator[] on a const JSON object needs the key to exist, so each
  // field read below is set first.
  const auto v = channel_info_value(c);
  EXPECT_EQ(v["topic"], "t\xEF\xBF\xBD");
  EXPECT_EQ(v["guestProject"], "99999999-0000-4000-8000-000000000009");
  EXPECT_EQ(v["role"], "manager");
  EXPECT_EQ(v["presence"].size(), 1u);
}

}  // namespace
}  // namespace tressavo::core::views
