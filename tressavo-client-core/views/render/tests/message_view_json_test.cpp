// Whole message rows as the page receives them, byte for byte.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace tressavo::core::views {
namespace {

using namespace testing;

// A queued send without thread or attachments. The status is left at its default, which renders as
// "pending"; tests replace the payload or the status for other cases.
store::OutboxRow send_entry(std::string body) {
  store::OutboxRow row;
  row.id = MSG;
  row.channel = CHANNEL;
  row.payload.value = store::OutboxSend{std::move(body), std::nullopt, {}};
  row.created_at = NOON;
  return row;
}

// Has no avatarUrl, because small_context holds an avatar for ANNA only.
constexpr std::string_view ME_AUTHOR =
    R"("author":{"guest":false,"id":"11111111-0000-4000-8000-000000000001","name":"Me","kind":"user","isMe":true})";
constexpr std::string_view HI_BLOCKS =
    R"("blocks":[{"type":"paragraph","inlines":[{"type":"text","text":"hi"}]}])";

// The outbox row's id serves as the key, and the keys "seq", "id", "threadRootSeq" and "thread"
// are missing altogether instead of null. The row can be deleted but not edited while it is
// pending.
TEST(MessageViewJson, PendingRowHasNoSeqIdOrThread) {
  const auto view = render_pending_message(send_entry("hi"), small_context());
  ASSERT_TRUE(view);
  EXPECT_EQ(
      to_json(*view),
      std::string(
          R"({"key":"aaaaaaaa-0000-4000-8000-00000000000a","channelId":"cccccccc-0000-4000-8000-00000000000c",)") +
          std::string(ME_AUTHOR) + R"(,"createdAt":"2026-10-01T12:00:00Z","deleted":false,)" +
          std::string(HI_BLOCKS) +
          R"(,"cards":[],"reactions":[],"pinned":false,"saved":false,"mentionsMe":false,"grouped":false,"canEdit":false,"canDelete":true,"delivery":"pending"})");
}

// Compared with the pending row, delivery changes to "failed" and the failure text follows it at
// the end. The row still cannot be edited but can be deleted.
TEST(MessageViewJson, FailedSendCarriesItsFailure) {
  store::OutboxRow row = send_entry("hi");
  row.status = store::OutboxStatus::Failed;
  row.failure = "message too large";
  // Replaces the whole payload: the 3 is the thread root and comes out as threadRootSeq.
  row.payload.value = store::OutboxSend{"hi", 3, {}};
  const auto view = render_pending_message(row, small_context());
  ASSERT_TRUE(view);
  EXPECT_EQ(
      to_json(*view),
      std::string(
          R"({"key":"aaaaaaaa-0000-4000-8000-00000000000a","channelId":"cccccccc-0000-4000-8000-00000000000c",)") +
          std::string(ME_AUTHOR) + R"(,"createdAt":"2026-10-01T12:00:00Z","deleted":false,)" +
          std::string(HI_BLOCKS) +
          R"(,"cards":[],"reactions":[],"threadRootSeq":3,"pinned":false,"saved":false,"mentionsMe":false,"grouped":false,"canEdit":false,"canDelete":true,"delivery":"failed","failure":"message too large"})");
}

// Edits, deletions and reactions refer to an existing message, here seq 7, and have no row of
// their own, so the result is empty. Callers must check it before using the view.
TEST(MessageViewJson, OnlySendEntriesRender) {
  store::OutboxRow row = send_entry("hi");
  row.payload.value = store::OutboxEdit{7, "new", std::nullopt};
  EXPECT_FALSE(render_pending_message(row, small_context()));
  row.payload.value = store::OutboxDelete{7};
  EXPECT_FALSE(render_pending_message(row, small_context()));
  row.payload.value = store::OutboxReaction{7, "+1", true};
  EXPECT_FALSE(render_pending_message(row, small_context()));
}

// The body and the call card are set but must not reach the page: blocks and cards come out empty,
// and mentionsMe stays false in spite of the mark in the body. The author, the reactions and the
// thread are kept, so replies can still be opened from the row.
TEST(MessageViewJson, DeletedRowKeepsReactionsAndThread) {
  model::Message m = message(ANNA, "secret <!here>");
  m.deleted_at = NOON;
  m.reply_count = 2;
  // Times in a view also carry three digits when there is a fraction, so .5 becomes .500.
  m.last_reply_at = at("2026-10-01T12:30:00.5Z");
  // The own user is among the reactors, hence "mine" is true, and the id is turned into the name
  // "Me".
  m.reactions.push_back({"+1", 1, {ME}});
  m.attachments.push_back({model::CallCard{"https://call", std::nullopt}});
  RenderContext c = small_context();
  // Threads are looked up by channel and root seq; 7 is the seq that message() sets.
  c.unread_threads.insert({CHANNEL, 7});
  EXPECT_EQ(
      to_json(render_message(c, m, nullptr)),
      R"({"key":"aaaaaaaa-0000-4000-8000-00000000000a","channelId":"cccccccc-0000-4000-8000-00000000000c","seq":7,"id":"aaaaaaaa-0000-4000-8000-00000000000a",)"
      R"("author":{"guest":false,"id":"22222222-0000-4000-8000-000000000002","name":"Anna","kind":"user","avatarUrl":"data:image/png;base64,QQ==","isMe":false},)"
      R"("createdAt":"2026-10-01T12:00:00Z","deleted":true,"blocks":[],"cards":[],)"
      R"("reactions":[{"emoji":"+1","count":1,"mine":true,"names":["Me"]}],)"
      R"("thread":{"replyCount":2,"lastReplyAt":"2026-10-01T12:30:00.500Z","unread":true},)"
      R"("pinned":false,"saved":false,"mentionsMe":false,"grouped":false,"canEdit":false,"canDelete":false,"delivery":"sent"})");
}

// A message with a client_msg_id uses it as its key, while "id" still holds the message's own id.
// Without one, as in the deleted row above, both are the same.
TEST(MessageViewJson, EditedOwnSavedPinnedReply) {
  model::Message m = message(ME, "hi");
  m.client_msg_id = id("eeeeeeee-0000-4000-8000-00000000000e");
  m.edited_at = at("2026-10-01T12:01:00Z");
  m.pinned = true;
  m.thread_root_seq = 5;
  RenderContext c = small_context();
  // Saved messages are also found by channel and seq, not by id.
  c.saved.insert({CHANNEL, 7});
  EXPECT_EQ(
      to_json(render_message(c, m, nullptr)),
      std::string(
          R"({"key":"eeeeeeee-0000-4000-8000-00000000000e","channelId":"cccccccc-0000-4000-8000-00000000000c","seq":7,"id":"aaaaaaaa-0000-4000-8000-00000000000a",)") +
          std::string(ME_AUTHOR) +
          R"(,"createdAt":"2026-10-01T12:00:00Z","editedAt":"2026-10-01T12:01:00Z","deleted":false,)" +
          std::string(HI_BLOCKS) +
          R"(,"cards":[],"reactions":[],"threadRootSeq":5,"pinned":true,"saved":true,"mentionsMe":false,"grouped":false,"canEdit":true,"canDelete":true,"delivery":"sent"})");
}

// The second message follows 4 minutes and 59 seconds after the first, by the same author in the
// same channel, so it is grouped. ANNA has an avatar in the context, and it must still be missing
// from a grouped row.
TEST(MessageViewJson, GroupedRowHasNoAvatar) {
  const model::Message first = message(ANNA, "one", NOON);
  const model::Message second = message(ANNA, "hi", at("2026-10-01T12:04:59Z"));
  const std::string json = to_json(render_message(small_context(), second, &first));
  EXPECT_NE(
      json.find(
          R"("author":{"guest":false,"id":"22222222-0000-4000-8000-000000000002","name":"Anna","kind":"user","isMe":false})"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("grouped":true)"), std::string::npos) << json;
}

// Follows each kind of mention through the context. BOT is only in participant_names and so
// becomes a "bot" target. STRANGER and OTHER_CHANNEL are in no table, so their labels are the
// first eight digits of the ids. The group counts as "me" because my_groups holds it, and the
// marks for here and channel count for the reader too.
TEST(MessageViewJson, MentionsOfEveryKind) {
  // The single spaces between the marks come out as text inlines of their own.
  const std::string body = "<@" + to_string(ME) + "> <@" + to_string(BOT) + "> <@" +
                           to_string(STRANGER) + "> <#" + to_string(CHANNEL) + "> <#" +
                           to_string(OTHER_CHANNEL) + "> <!group:" + to_string(GROUP) +
                           "> <!here> <!channel> <https://x.io>";
  const MessageView view = render_message(small_context(), message(ANNA, body), nullptr);
  const std::string json = to_json(view);
  // The end of the literal closes the inlines, the paragraph and the blocks, so anything added
  // after the link would make the search fail. The bare link has its own address as its text.
  const std::string_view expected =
      R"("blocks":[{"type":"paragraph","inlines":[)"
      R"({"type":"mention","target":{"type":"user","id":"11111111-0000-4000-8000-000000000001"},"label":"Me","me":true},{"type":"text","text":" "},)"
      R"({"type":"mention","target":{"type":"bot","id":"44444444-0000-4000-8000-000000000004"},"label":"Deploy Bot","me":false},{"type":"text","text":" "},)"
      R"({"type":"mention","target":{"type":"user","id":"55555555-0000-4000-8000-000000000005"},"label":"55555555","me":false},{"type":"text","text":" "},)"
      R"({"type":"mention","target":{"type":"channel","id":"cccccccc-0000-4000-8000-00000000000c"},"label":"general","me":false},{"type":"text","text":" "},)"
      R"({"type":"mention","target":{"type":"channel","id":"dddddddd-0000-4000-8000-00000000000d"},"label":"dddddddd","me":false},{"type":"text","text":" "},)"
      R"({"type":"mention","target":{"type":"group","id":"99999999-0000-4000-8000-000000000009"},"label":"ops","me":true},{"type":"text","text":" "},)"
      R"({"type":"mention","target":{"type":"here"},"label":"here","me":true},{"type":"text","text":" "},)"
      R"({"type":"mention","target":{"type":"everyone"},"label":"channel","me":true},{"type":"text","text":" "},)"
      R"({"type":"link","url":"https://x.io","children":[{"type":"text","text":"https://x.io"}]}]}],)";
  EXPECT_NE(json.find(expected), std::string::npos) << json;
  EXPECT_NE(json.find(R"("mentionsMe":true)"), std::string::npos);
}

// A known language gets a display label and coloured tokens. An unknown one keeps its tag as label
// and gives a single plain token, as does a fence without a tag, which has no lang or label. Empty
// code has no tokens key at all.
TEST(MessageViewJson, CodeBlocks) {
  struct Case {
    const char* body;
    const char* block;
  };
  const Case cases[] = {
      {"```rust\nlet x = 1;\n```",
       R"({"type":"code","lang":"rust","label":"Rust","text":"let x = 1;","tokens":[{"kind":"keyword","text":"let"},{"kind":"plain","text":" x = "},{"kind":"number","text":"1"},{"kind":"plain","text":";"}]})"},
      {"```\n\n```", R"({"type":"code","text":""})"},
      {"```\nplain words\n```",
       R"({"type":"code","text":"plain words","tokens":[{"kind":"plain","text":"plain words"}]})"},
      {"```brainfk\n+\n```",
       R"({"type":"code","lang":"brainfk","label":"brainfk","text":"+","tokens":[{"kind":"plain","text":"+"}]})"},
  };
  for (const Case& c : cases) {
    const std::string json =
        to_json(render_message(small_context(), message(ANNA, c.body), nullptr));
    // The brackets around the block make sure that it is the only block in the message.
    EXPECT_NE(json.find(std::string(R"("blocks":[)") + c.block + "]"), std::string::npos)
        << c.body << "\n"
        << json;
  }
}

// Puts most attachment kinds into one message, so that the order of the cards is checked along
// with their fields.
TEST(MessageViewJson, Cards) {
  model::Message m = message(ANNA, "");
  model::DriveFile file{"https://drive",   GROUP,        BOT,   "a.pdf",     12,
                        "application/pdf", std::nullopt, false, std::nullopt};
  // Stores a copy, so the changes to file below affect the second card only. The first one shows
  // that a false received and a missing thumb leave no key.
  m.attachments.push_back({file});
  file.received = true;
  file.thumb = "data:image/png;base64,AA==";
  m.attachments.push_back({file});
  // The image address is not passed on to the page: the card carries the data text that c.pictures
  // holds for it.
  m.attachments.push_back(
      {model::LinkPreview{"https://x.io/a", "A", std::nullopt, "X", "https://x.io/p.png"}});
  model::MessageCard card;
  card.stripe = "#ff0000";
  // The stars stay in the output, as a header is plain text; the same marks in the text block
  // below become a bold inline.
  card.blocks.push_back({model::CardBlock::Header{"Build **7**"}});
  // The context has no picture for i.png, so the image is reduced to its alt text. The block id b1
  // is written on the button, not on the text block.
  card.blocks.push_back(
      {model::CardBlock::Text{"**ok**", model::CardImage{"https://x.io/i.png", "icon"},
                              model::CardButton{"Open", model::ButtonStyle::primary, "https://ci",
                                                std::nullopt, std::nullopt},
                              "b1"}});
  card.blocks.push_back({model::CardBlock::Fields{{{"Env", "prod", true}}}});
  card.blocks.push_back({model::CardBlock::Divider{}});
  // Blocks of an unknown type leave nothing in the view, whereas the export keeps them as
  // "unknown".
  card.blocks.push_back({model::CardBlock::Unknown{}});
  // The button has no address but an action and a value; both are written next to the block id b2.
  card.blocks.push_back({model::CardBlock::Actions{
      {{"Retry", model::ButtonStyle::danger, std::nullopt, "retry", "7"}}, "b2"}});
  m.attachments.push_back({card});
  // Comes after the rich card, yet the expected cards end with that card: an unknown kind gives no
  // card and no error.
  m.attachments.push_back({model::UnknownKind{"poll"}});
  RenderContext c = small_context();
  // Must be filled before rendering, as render_message takes pictures from the context it is
  // given.
  c.pictures.emplace("https://x.io/p.png", "data:image/png;base64,UA==");
  const std::string json = to_json(render_message(c, m, nullptr));
  EXPECT_NE(
      json.find(
          R"("cards":[)"
          R"({"type":"file","drive":"https://drive","nodeId":"99999999-0000-4000-8000-000000000009","version":"44444444-0000-4000-8000-000000000004","name":"a.pdf","size":12,"mime":"application/pdf"},)"
          R"({"type":"file","drive":"https://drive","nodeId":"99999999-0000-4000-8000-000000000009","version":"44444444-0000-4000-8000-000000000004","name":"a.pdf","size":12,"mime":"application/pdf","thumb":"data:image/png;base64,AA==","received":true},)"
          R"({"type":"linkPreview","url":"https://x.io/a","title":"A","siteName":"X","image":"data:image/png;base64,UA=="},)"
          R"({"type":"rich","stripe":"#ff0000","blocks":[)"
          R"({"type":"header","text":"Build **7**"},)"
          R"({"type":"text","blocks":[{"type":"paragraph","inlines":[{"type":"bold","children":[{"type":"text","text":"ok"}]}]}],"image":{"alt":"icon"},"button":{"text":"Open","style":"primary","url":"https://ci","blockId":"b1"}},)"
          R"({"type":"fields","fields":[{"title":"Env","blocks":[{"type":"paragraph","inlines":[{"type":"text","text":"prod"}]}],"wide":true}]},)"
          R"({"type":"divider"},)"
          R"({"type":"actions","buttons":[{"text":"Retry","style":"danger","actionId":"retry","value":"7","blockId":"b2"}]}]}],)"),
      std::string::npos)
      << json;
}

// Covers the cards made of plain fields. Their times are written like those of the message, and
// the event's unset value leaves no key between location and organizer.
TEST(MessageViewJson, EventMailAndCallCards) {
  model::Message m = message(ANNA, "x");
  m.attachments.push_back({model::EventCard{"u1", "Standup", NOON, at("2026-10-01T12:15:00Z"),
                                            false, "Room 1", std::nullopt, "anna@x"}});
  // The last two values, true and NOON, come out as received and deleteAfter; the file card of the
  // test above had neither in its first form.
  model::DriveFile eml{"https://drive",  GROUP,        BOT,  "m.eml", 3,
                       "message/rfc822", std::nullopt, true, NOON};
  // The file nested in a mail card is written without a "type" key, unlike a file that is a card
  // by itself.
  m.attachments.push_back({model::MailCard{"a@x", std::nullopt, "Hi", "snip", NOON, eml}});
  m.attachments.push_back({model::CallCard{"https://call/1", NOON}});
  const std::string json = to_json(render_message(small_context(), m, nullptr));
  EXPECT_NE(
      json.find(
          R"("cards":[{"type":"event","uid":"u1","title":"Standup","startsAt":"2026-10-01T12:00:00Z","endsAt":"2026-10-01T12:15:00Z","allDay":false,"location":"Room 1","organizer":"anna@x"},)"
          R"({"type":"mail","from":"a@x","subject":"Hi","snippet":"snip","sentAt":"2026-10-01T12:00:00Z","eml":{"drive":"https://drive","nodeId":"99999999-0000-4000-8000-000000000009","version":"44444444-0000-4000-8000-000000000004","name":"m.eml","size":3,"mime":"message/rfc822","received":true,"deleteAfter":"2026-10-01T12:00:00Z"}},)"
          R"({"type":"call","url":"https://call/1","startedAt":"2026-10-01T12:00:00Z"}],)"),
      std::string::npos)
      << json;
}

// Each of the two bad bytes becomes its own U+FFFD, not one for the pair. Parsing the output is a
// check as well, since nlohmann rejects text that is not valid UTF-8.
TEST(MessageViewJson, InvalidUtf8IsRepairedAndListsWrap) {
  std::vector<MessageView> views;
  views.push_back(render_message(small_context(), message(ANNA, "bad \xff\xfe byte"), nullptr));
  // The entry is a send, so the result holds a view and may be dereferenced.
  views.push_back(*render_pending_message(send_entry("x"), small_context()));
  JsonWriter out;
  // Opens an object with one entry; write_message_views adds the key together with its array, and
  // end_map closes the object.
  out.map(1);
  write_message_views("messages", views, out);
  out.end_map();
  const auto parsed = nlohmann::json::parse(out.text());
  ASSERT_EQ(parsed["messages"].size(), 2u);
  EXPECT_EQ(parsed["messages"][0]["blocks"][0]["inlines"][0]["text"],
            "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
}

// A list writes each person's author object once and repeats its text: every row must still
// come out exactly as it does alone, also for people who differ only in one field.
TEST(MessageViewJson, ListRowsAreWrittenAsAlone) {
  std::vector<MessageView> views;
  // ANNA returns after other authors, so a repeated author text must still be right when it is not
  // the one written last. With no previous message given, no row is grouped and her avatar stays
  // in.
  for (const Uuid& author : {ANNA, ME, ANNA, GUEST, ANNA})
    views.push_back(render_message(small_context(), message(author, "hi"), nullptr));
  // This and the next four views keep ANNA's id and change one field each: name, avatar, isMe,
  // guest and kind. Reusing the text by id alone would give these rows the wrong author.
  MessageView renamed = views[0];
  renamed.author.name = "Anna K.";
  MessageView no_avatar = views[0];
  no_avatar.author.avatar_url.reset();
  MessageView as_me = views[0];
  as_me.author.is_me = true;
  MessageView as_guest = views[0];
  as_guest.author.guest = true;
  MessageView as_bot = views[0];
  as_bot.author.kind = model::AuthorKind::bot;
  // A copy: the pushes below may move the vector's elements.
  MessageView first = views[0];
  // Ends with the unchanged row, so the original author must come out right again after five near
  // copies. The pointers refer to local views, which stay where they are when the vector grows.
  for (const MessageView* v : {&renamed, &no_avatar, &as_me, &as_guest, &as_bot, &first})
    views.push_back(*v);

  std::string want = R"({"upserted":[)";
  // Each row is written alone and joined with commas, with none before the first, which gives the
  // text that the list must match exactly.
  for (std::size_t i = 0; i < views.size(); ++i) want += (i ? "," : "") + to_json(views[i]);
  want += "]}";
  JsonWriter out;
  out.map(1);
  write_message_views("upserted", views, out);
  out.end_map();
  EXPECT_EQ(out.text(), want);
}

}  // namespace
}  // namespace tressavo::core::views
