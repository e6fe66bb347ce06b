/*
 * Drives the engine's outgoing message commands (send, mutate, retry, discard, send now) and
 * checks what each leaves behind. A test either sends a draft or places prepared rows straight
 * into the outbox, runs a command, then compares the rows in memory, sometimes the stored rows,
 * and the effects the engine queued. Effects are split into events for the page and operations for
 * the server; taking them empties the queue, so a later take shows only what happened since. Most
 * tests run with a live session, where a due entry goes out within the same command. The status
 * table at the end runs without one, to show the change a command makes by itself.
 */
#include <gtest/gtest.h>

#include "sync_fixture.hpp"

namespace tressavo::core::engine {
namespace {

using namespace testing;
using store::OutboxStatus;
using C = RuntimeCommand;

// The connection phase decides what a command leaves behind: at 3 a due entry is already InFlight
// when the command returns, while at 0, as the status table sets it, the entry stays Queued.
struct MessageCommandsTest : SyncFixture {
  const Uuid a = channel_id(1);
  void SetUp() override {
    add_channel(a);
    engine->session.connection_phase = 3;
  }
  // Goes through the same Send command as the tests that build a Draft themselves. The result is
  // handed back unchecked, so that refusals can be tested too; without a channel the draft goes to
  // a.
  SyncCommandResult send(std::string body, std::vector<model::Attachment> files = {},
                         std::optional<common::Timestamp> send_at = std::nullopt,
                         std::optional<Uuid> channel = std::nullopt) {
    Draft d;
    d.body = std::move(body);
    d.files = std::move(files);
    d.send_at = send_at;
    return command(C::Send{std::move(d), channel.value_or(a), std::nullopt});
  }
  // A wrong count is only an expectation failure, because a function that returns a value cannot
  // use ASSERT; at(0) then throws on an empty outbox instead of reading past its end. The
  // reference belongs to the current outbox, so don't use it after engine->outbox is assigned
  // again.
  const store::OutboxRow& only_entry() {
    EXPECT_EQ(engine->outbox.rows().size(), 1u);
    return engine->outbox.rows().at(0);
  }
};

model::Attachment file() {
  model::DriveFile f;
  f.name = "a.txt";
  return model::Attachment{f};
}

TEST_F(MessageCommandsTest, BodiesLoseTrailingWhiteSpaceOnly) {
  struct Case {
    std::string body;
    std::string stored;
  };
  // Leading spaces stay, since only the end is trimmed. The last case ends in a no-break space and
  // an ideographic space, which take several bytes each in UTF-8, so trimming ASCII blanks alone
  // would not pass.
  const Case cases[] = {{"hello  \n", "hello"}, {"  hello", "  hello"}, {"hi\u00a0\u3000", "hi"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case needs an empty outbox, or only_entry() would count the rows of the cases before
    // it.
    engine->outbox = Outbox();
    ASSERT_TRUE(send(c.body).has_value());
    EXPECT_EQ(std::get<store::OutboxSend>(only_entry().payload.value).body, c.stored);
  }
}

TEST_F(MessageCommandsTest, RefusedDraftsAreNotStored) {
  struct Case {
    const char* name;
    std::function<SyncCommandResult()> run;
    std::string error;
  };
  const Uuid archived = channel_id(2);
  add_channel(archived, true);
  // The cases run one after another on the same engine without a reset. That works because a
  // refused draft must leave nothing behind; a case that did would also fail the emptiness checks
  // of those after it. The long body has 40,961 bytes, one more than 40 * 1024.
  const Case cases[] = {
      {"blank", [&] { return send(" \n\t"); }, "invalid: "},
      {"unknown channel", [&] { return send("x", {}, {}, channel_id(9)); },
       "invalid: unknown channel"},
      {"archived", [&] { return send("x", {}, {}, archived); }, "invalid: channel is archived"},
      {"body over the limit", [&] { return send(std::string(40961, 'x')); }, "invalid: "},
      {"frame over the limit",
       [&] {
         // Three names of 30,000 bytes make 90,000 bytes before any other field is counted. The
         // body is one byte and three files are below the limit of ten, so the size of the whole
         // message is what gets it refused.
         std::vector<model::Attachment> files;
         for (int i = 0; i < 3; ++i) {
           model::DriveFile f;
           f.name = std::string(30'000, 'n');
           files.push_back(model::Attachment{f});
         }
         return send("x", std::move(files));
       },
       "invalid: message too large to send"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.run();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<model::CoreError::Invalid>());
    // Only as many characters as the case gives are compared, so "invalid: " alone pins the kind
    // of refusal and leaves the rest of the text open.
    EXPECT_EQ(r.error().text().substr(0, c.error.size()), c.error);
    // A refusal has to come before any change: no row in memory, none in the store, and no event
    // or operation queued.
    EXPECT_TRUE(engine->outbox.rows().empty());
    EXPECT_TRUE(stored_outbox().empty());
    EXPECT_TRUE(engine->take_effects().empty());
  }
}

TEST_F(MessageCommandsTest, AFileCarriesAnEmptyBody) {
  // The same kind of blank body is refused when it comes without a file, so the attachment is what
  // makes this draft valid.
  auto r = send("  ", {file()});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::get<store::OutboxSend>(only_entry().payload.value).attachments.size(), 1u);
}

TEST_F(MessageCommandsTest, CardsFollowTheFilesAsCallAndEventAttachments) {
  model::CallCard call{"https://meet.example/c", common::Timestamp{5}};
  model::EventCard event;
  event.uid = "ev-1";
  event.title = "Planning";
  event.starts_at = common::Timestamp{10};
  event.ends_at = common::Timestamp{20};
  Draft d;
  d.body = "see you";
  d.files = {file()};
  // The event is put before the call so that the checks below also prove that cards keep the order
  // of the draft.
  d.cards = {DraftCard{event}, DraftCard{call}};
  ASSERT_TRUE(command(C::Send{std::move(d), a, std::nullopt}).has_value());
  // This refers into the outbox row, so it must be read before the outbox is replaced further
  // down.
  const auto& stored = std::get<store::OutboxSend>(only_entry().payload.value).attachments;
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<model::DriveFile>(stored[0].value));
  EXPECT_EQ(std::get<model::EventCard>(stored[1].value), event);
  EXPECT_EQ(std::get<model::CallCard>(stored[2].value), call);

  // Cards count towards the limit of ten attachments like files do.
  engine->outbox = Outbox();
  Draft many;
  many.body = "x";
  // Six files and five cards make eleven items. Neither list passes ten by itself, so the refusal
  // proves that they are added together.
  for (int i = 0; i < 6; ++i) many.files.push_back(file());
  for (int i = 0; i < 5; ++i) many.cards.push_back(DraftCard{call});
  auto refused = command(C::Send{std::move(many), a, std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "invalid: more than 10 items");
  EXPECT_TRUE(engine->outbox.rows().empty());
}

TEST_F(MessageCommandsTest, SendStoresShowsAndSendsTheEntry) {
  // Timestamps count microseconds, so this is one second before START.
  auto r = send("hello", {}, common::Timestamp{START - 1'000'000});
  ASSERT_TRUE(r.has_value() && r->has_value());
  const auto& e = only_entry();
  // The result holds an optional id inside the success value, hence the two dereferences. That one
  // id is the outbox row's id, the key the page sees and the client_msg_id sent to the server,
  // which is what ties the three together.
  EXPECT_EQ(e.id, **r);
  EXPECT_FALSE(e.send_at.has_value()) << "a send time in the past sends at once";
  EXPECT_EQ(e.created_at, wall);
  // InFlight rather than Queued, because the session is live and the command sends the entry
  // before it returns.
  EXPECT_EQ(e.status, OutboxStatus::InFlight);
  ASSERT_EQ(stored_outbox().size(), 1u);
  auto effects = engine->take_effects();
  EXPECT_EQ(event_types(effects), (std::vector<std::string>{"messagesChanged"}));
  // The page's text: the pending view of the entry, nothing removed.
  EXPECT_EQ(event_json(events(effects)[0]),
            R"({"type":"messagesChanged","accountId":"00000000-0000-0000-0000-000000000001",)"
            R"("channelId":"c0000000-0000-0000-0000-000000000001","upserted":[{"key":")" +
                common::to_string(e.id) +
                R"(","channelId":"c0000000-0000-0000-0000-000000000001","author":{"guest":false,)"
                R"("id":"00000000-0000-0000-0000-000000000000","name":"00000000","kind":"user",)"
                R"("isMe":true},"createdAt":")" +
                common::format_rfc3339(wall) +
                R"(","deleted":false,"blocks":[{"type":"paragraph","inlines":[{"type":"text",)"
                R"("text":"hello"}]}],"cards":[],"reactions":[],"pinned":false,"saved":false,)"
                R"("mentionsMe":false,"grouped":false,"canEdit":false,"canDelete":true,)"
                R"("delivery":"pending"}],"removed":[]})");
  const auto data = payload(events(effects)[0]);
  EXPECT_EQ(data["channelId"], common::to_string(a));
  EXPECT_EQ(data["upserted"].size(), 1u);
  EXPECT_EQ(data["removed"].size(), 0u);
  auto sent = ops(effects);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<protocol::ClientOp::MsgSend>(sent[0].op.value).client_msg_id, **r);
}

TEST_F(MessageCommandsTest, APlannedMessageWaitsWithoutAPendingView) {
  // One hour ahead. The entry is stored but not due, so even a live session sends nothing, and the
  // page hears of a scheduled message instead of a pending one.
  ASSERT_TRUE(send("later", {}, common::Timestamp{START + 3'600'000'000}).has_value());
  auto effects = engine->take_effects();
  EXPECT_EQ(event_types(effects), (std::vector<std::string>{"scheduledChanged"}));
  EXPECT_TRUE(ops(effects).empty());
  EXPECT_EQ(only_entry().status, OutboxStatus::Queued);
}

TEST_F(MessageCommandsTest, AStoreFailureLeavesTheOutboxAlone) {
  failing->fail_writes = true;
  auto r = send("hello");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<model::CoreError::Store>());
  // A row kept in memory after a failed write would be shown and sent, yet be lost on a restart.
  EXPECT_TRUE(engine->outbox.rows().empty());
  // The same rule holds for changes to existing messages, which reach the outbox by Mutate instead
  // of Send.
  store::OutboxPayload change{store::OutboxDelete{3}};
  EXPECT_FALSE(command(C::Mutate{change, a, std::nullopt}).has_value());
  EXPECT_TRUE(engine->outbox.rows().empty());
}

TEST_F(MessageCommandsTest, MutateQueuesAChangeAndRefusesANewMessage) {
  store::OutboxPayload change{store::OutboxReaction{3, "👍", true}};
  ASSERT_TRUE(command(C::Mutate{change, a, std::nullopt}).has_value());
  auto effects = engine->take_effects();
  // Unlike a new message, the reaction announces nothing to the page here; only the operation for
  // the server is queued.
  EXPECT_TRUE(events(effects).empty());
  ASSERT_EQ(ops(effects).size(), 1u);
  // A new message has to come through Send, where the draft is checked; Mutate refuses a send
  // payload even when its body is short and valid.
  store::OutboxPayload not_change{store::OutboxSend{"x", std::nullopt, {}}};
  EXPECT_FALSE(command(C::Mutate{not_change, a, std::nullopt}).has_value());
  store::OutboxPayload big{store::OutboxEdit{3, std::string(70'000, 'x'), std::nullopt}};
  auto r = command(C::Mutate{big, a, std::nullopt});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("message too large to send"), std::string::npos);
  // The one row left is the reaction from the start of the test; neither refused payload added
  // another.
  EXPECT_EQ(engine->outbox.rows().size(), 1u);
}

TEST_F(MessageCommandsTest, RetryKeepsTheIdAndCountsTheNextSend) {
  auto failed = send_entry(1, a);
  failed.status = OutboxStatus::Failed;
  failed.failure = "not_a_member";
  // The count goes from 1 to 2 below because the retry sends at once and each send is counted.
  failed.attempts = 1;
  engine->outbox.add(failed);
  ASSERT_TRUE(command(C::Retry{failed.id}).has_value());
  const auto& e = only_entry();
  EXPECT_EQ(e.status, OutboxStatus::InFlight);
  EXPECT_EQ(e.failure, std::nullopt);
  EXPECT_EQ(e.attempts, 2u);
  auto effects = engine->take_effects();
  EXPECT_EQ(event_types(effects), (std::vector<std::string>{"messagesChanged"}));
  EXPECT_EQ(std::get<protocol::ClientOp::MsgSend>(ops(effects).at(0).op.value).client_msg_id,
            failed.id);
  // Not failed: nothing changes.
  ASSERT_TRUE(command(C::Retry{failed.id}).has_value());
  // The entry is InFlight by now, so a second retry succeeds without effect. Were it to act, the
  // same message would go out twice.
  EXPECT_TRUE(engine->take_effects().empty());
}

TEST_F(MessageCommandsTest, DiscardRemovesAnythingButAnEntryInFlight) {
  auto in_flight = send_entry(1, a);
  in_flight.status = OutboxStatus::InFlight;
  auto failed = send_entry(2, channel_id(2));
  failed.status = OutboxStatus::Failed;
  auto planned = send_entry(3, channel_id(3));
  planned.send_at = common::Timestamp{START + 1'000'000'000};
  engine->outbox = Outbox({in_flight, failed, planned});
  // The command reports success although the entry stays: its operation may already have reached
  // the server, so it can't be withdrawn here.
  ASSERT_TRUE(command(C::Discard{in_flight.id}).has_value());
  EXPECT_EQ(engine->outbox.rows().size(), 3u);
  ASSERT_TRUE(command(C::Discard{failed.id}).has_value());
  // Nothing was taken after the first discard, so the single event also proves that discarding the
  // entry in flight announced nothing.
  auto effects = engine->take_effects();
  EXPECT_EQ(event_types(effects), (std::vector<std::string>{"messagesChanged"}));
  EXPECT_EQ(payload(events(effects)[0])["removed"][0], common::to_string(failed.id));
  ASSERT_TRUE(command(C::Discard{planned.id}).has_value());
  // A planned message sits in the scheduled list, so its removal is announced there as well as to
  // the channel.
  EXPECT_EQ(event_types(engine->take_effects()),
            (std::vector<std::string>{"scheduledChanged", "messagesChanged"}));
  EXPECT_EQ(engine->outbox.rows().size(), 1u);
  // An unknown id counts as success, so discarding an entry that is already gone does no harm.
  ASSERT_TRUE(command(C::Discard{id(77)}).has_value());
}

TEST_F(MessageCommandsTest, SendNowReleasesThePlannedMessageAndAnyAlreadyDue) {
  auto next_week = send_entry(1, a);
  next_week.send_at = common::Timestamp{START + 7 * 86'400'000'000LL};
  auto due = send_entry(2, channel_id(2));
  // One microsecond in the past: already due, but not yet sent because no command has run since
  // the row was put in place.
  due.send_at = common::Timestamp{START - 1};
  auto tomorrow = send_entry(3, channel_id(3));
  tomorrow.send_at = common::Timestamp{START + 86'400'000'000LL};
  engine->outbox = Outbox({next_week, due, tomorrow});
  ASSERT_TRUE(command(C::SendNow{next_week.id}).has_value());
  auto effects = engine->take_effects();
  // The entry named by the command and the one already due both go out; tomorrow's keeps waiting.
  // Each released entry gives its own messagesChanged, while the scheduled list is announced once.
  EXPECT_EQ(ops(effects).size(), 2u);
  EXPECT_EQ(event_types(effects),
            (std::vector<std::string>{"messagesChanged", "messagesChanged", "scheduledChanged"}));
  EXPECT_FALSE(engine->outbox.rows()[0].send_at.has_value());
  EXPECT_FALSE(engine->outbox.rows()[1].send_at.has_value());
  EXPECT_TRUE(engine->outbox.rows()[2].send_at.has_value());
  // The three rows were placed in memory only, so the store holds just the two that the command
  // wrote when it released them.
  EXPECT_EQ(stored_outbox().size(), 2u);
}

// What discard, retry and send-now do to one entry in each status. The session is not live, so
// the pump that follows each of them sends nothing and only the command's own change shows.
TEST_F(MessageCommandsTest, OutgoingQueueCommandsFollowTheStatusTable) {
  enum class Cmd { discard, retry, send_now };
  // With none, the outbox holds a planned entry but the command names an id that is not in it, so
  // the entry must come through untouched.
  enum class Kind { planned, due, in_flight, failed, acked, none };
  struct Case {
    const char* name;
    Kind kind;
    Cmd cmd;
    bool kept;                   // the entry is still in the outbox
    OutboxStatus status;         // its status afterwards, when kept
    bool planned_after = false;  // it still has a send time
  };
  // A retried failed entry ends up Queued here, where the live session of the retry test above
  // takes it on to InFlight. Send now on a planned entry likewise only clears the send time. Cases
  // that expect removal leave the status as {}, which is never read.
  const Case cases[] = {
      {"discard planned", Kind::planned, Cmd::discard, false, {}},
      {"discard due", Kind::due, Cmd::discard, false, {}},
      {"discard in flight", Kind::in_flight, Cmd::discard, true, OutboxStatus::InFlight},
      {"discard failed", Kind::failed, Cmd::discard, false, {}},
      {"discard acked", Kind::acked, Cmd::discard, false, {}},
      {"discard unknown", Kind::none, Cmd::discard, true, OutboxStatus::Queued, true},
      {"retry planned", Kind::planned, Cmd::retry, true, OutboxStatus::Queued, true},
      {"retry due", Kind::due, Cmd::retry, true, OutboxStatus::Queued},
      {"retry in flight", Kind::in_flight, Cmd::retry, true, OutboxStatus::InFlight},
      {"retry failed", Kind::failed, Cmd::retry, true, OutboxStatus::Queued},
      {"retry acked", Kind::acked, Cmd::retry, true, OutboxStatus::Acked},
      {"send now planned", Kind::planned, Cmd::send_now, true, OutboxStatus::Queued, false},
      {"send now due", Kind::due, Cmd::send_now, true, OutboxStatus::Queued},
      {"send now in flight", Kind::in_flight, Cmd::send_now, true, OutboxStatus::InFlight},
      {"send now failed", Kind::failed, Cmd::send_now, true, OutboxStatus::Failed},
      {"send now acked", Kind::acked, Cmd::send_now, true, OutboxStatus::Acked},
  };
  engine->session.connection_phase = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = send_entry(1, a);
    e.status = OutboxStatus::Queued;
    if (c.kind == Kind::planned || c.kind == Kind::none)
      e.send_at = common::Timestamp{START + 3'600'000'000LL};
    if (c.kind == Kind::in_flight) e.status = OutboxStatus::InFlight;
    if (c.kind == Kind::failed) {
      e.status = OutboxStatus::Failed;
      e.failure = "not_a_member";
    }
    if (c.kind == Kind::acked) {
      e.status = OutboxStatus::Acked;
      e.acked_seq = 40;
    }
    engine->outbox = Outbox({e});
    (void)engine->take_effects();
    const Uuid key = c.kind == Kind::none ? id(77) : e.id;
    switch (c.cmd) {
      case Cmd::discard:
        ASSERT_TRUE(command(C::Discard{key}).has_value());
        break;
      case Cmd::retry:
        ASSERT_TRUE(command(C::Retry{key}).has_value());
        break;
      case Cmd::send_now:
        ASSERT_TRUE(command(C::SendNow{key}).has_value());
        break;
    }
    ASSERT_EQ(engine->outbox.rows().size(), c.kept ? 1u : 0u);
    // A removed entry leaves no row, so reading rows()[0] below would go past the end.
    if (!c.kept) continue;
    const auto& after = engine->outbox.rows()[0];
    EXPECT_EQ(after.status, c.status);
    EXPECT_EQ(after.send_at.has_value(), c.planned_after);
    if (c.kind == Kind::failed && c.cmd == Cmd::retry) {
      EXPECT_EQ(after.failure, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace tressavo::core::engine
