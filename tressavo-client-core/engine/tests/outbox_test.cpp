/*
 * Takes outbox rows through their whole life: they are stored and loaded into an engine, a pump
 * turns them into client operations, an answer frame is fed back, and then memory, the store and
 * the emitted events are compared. An answer is matched by its request number, so an entry has to
 * be pumped before it can be acknowledged or refused. A channel has one entry under way at a time,
 * and the effects of an answer already hold the next send. Time is moved by hand, which lets the
 * waits be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include "sync_fixture.hpp"

namespace tressavo::core::engine {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using store::OutboxRow;
using store::OutboxStatus;
using T = protocol::ServerFrameType;

struct OutboxTest : SyncFixture {
  const Uuid a = channel_id(1);
  const Uuid b = channel_id(2);

  // Entries as a previous run left them: in the store and loaded into a new engine.
  void start_with(std::vector<OutboxRow> rows) {
    std::vector<store::StoreWrite> writes;
    for (const auto& r : rows) writes.emplace_back(store::StoreWrite::PutOutbox{r});
    // The rows are written and then read back through the store, so the engine starts from what a
    // restart would load and not from the vector the test built.
    ASSERT_TRUE(inner->write_batch(writes).has_value());
    engine = make_engine(*inner->outbox());
    // Phase 3 is the live session. In phases 0 to 2 a pump sends nothing, so without this line the
    // tests would wait for operations that never come.
    engine->session.connection_phase = 3;
  }

  Effects pump() {
    // The pump leaves its results in the engine, and taking them empties the list, so each call
    // returns just what this pump added.
    engine->pump_outbox(now);
    return engine->take_effects();
  }

  // Looks the row up in the outbox itself. Take the pointer anew after a step that may add or
  // remove rows; null means the entry is gone, which several tests expect.
  const OutboxRow* entry(const Uuid& id) {
    for (const auto& e : engine->outbox.rows())
      if (e.id == id) return &e;
    return nullptr;
  }

  std::uint32_t request_for(const Uuid& entry_id) {
    // Answer frames name a request number and not an entry, so the number is found by going
    // through the pending requests for the one that holds this entry's id.
    for (const auto& [r, p] : engine->queue.pending_requests)
      if (p.client_msg_id == entry_id) return r;
    // ADD_FAILURE records the error but lets the test run on, so a value must still be returned.
    // Outbox operations carry a number other than 0, so 0 matches none of them.
    ADD_FAILURE() << "no request for the entry";
    return 0;
  }

  Effects ack(const Uuid& entry_id, std::uint64_t seq) {
    // The channel is read from the row, so the entry must still be in the outbox and have a
    // request under way when this is called.
    const auto* e = entry(entry_id);
    protocol::MessageAck m{e->channel, seq, entry_id, common::Timestamp{START + 5}};
    return frame(make_frame<T::MessageAck>(m), request_for(entry_id));
  }
  // An answer that carries no seq, as for an edit, which creates no new message in the channel.
  Effects plain_ack(const Uuid& entry_id) {
    return frame(make_frame<T::Ack>(protocol::Ack{}), request_for(entry_id));
  }
  // The optional retry is the wait in milliseconds the server asks for. Left out, the error frame
  // has no such detail and the engine uses its own wait.
  Effects refuse(const Uuid& entry_id, model::ErrorCode code,
                 std::optional<std::uint64_t> retry = std::nullopt) {
    return frame(error_frame(code, retry), request_for(entry_id));
  }
};

// Keeps the order of the operations but drops those that are not message sends, so an empty result
// does not prove that no edit or delete went out.
std::vector<Uuid> sent_ids(const Effects& effects) {
  std::vector<Uuid> out;
  for (const auto& op : ops(effects)) {
    if (const auto* s = std::get_if<protocol::ClientOp::MsgSend>(&op.op.value))
      out.push_back(s->client_msg_id);
  }
  return out;
}

OutboxRow edit_entry(std::uint8_t n, const Uuid& channel) {
  // Starts from a send row to get the id, channel and status filled in, then swaps the payload
  // alone. The seq 7 set here is the one looked for later in the changeFailed events.
  OutboxRow r = send_entry(n, channel);
  r.payload.value = store::OutboxEdit{7, "changed", std::nullopt};
  return r;
}

TEST_F(OutboxTest, OneEntryPerChannelInFlightUntilItsAnswer) {
  const auto a1 = send_entry(1, a), a2 = send_entry(2, a), b1 = send_entry(3, b);
  start_with({a1, a2, b1});
  // The limit counts per channel: a1 and b1 leave in the same pump because their channels differ,
  // while a2 has to wait behind a1.
  EXPECT_EQ(sent_ids(pump()), (std::vector<Uuid>{a1.id, b1.id}));
  EXPECT_TRUE(sent_ids(pump()).empty());
  EXPECT_EQ(engine->outbox.in_flight().at(a), a1.id);

  // No pump is called here. Handling the answer frees the channel and sends a2 in the same step,
  // so its operation is among the effects of the acknowledgement.
  EXPECT_EQ(sent_ids(ack(a1.id, 40)), (std::vector<Uuid>{a2.id}));
  // A refusal frees the channel as well.
  auto second = send_entry(4, b);
  engine->outbox.add(second);
  EXPECT_EQ(sent_ids(refuse(b1.id, model::ErrorCode::NotAMember)), (std::vector<Uuid>{second.id}));
  // The stored rows follow memory.
  for (const auto& row : stored_outbox()) {
    // Only the two entries that are still unanswered are compared. Each has been sent once, hence
    // one attempt.
    if (row.id == a2.id || row.id == second.id) {
      EXPECT_EQ(row.status, OutboxStatus::InFlight);
      EXPECT_EQ(row.attempts, 1u);
    }
  }
}

TEST_F(OutboxTest, NothingIsSentUntilTheSessionIsLive) {
  start_with({send_entry(1, a)});
  for (std::uint8_t phase : {0, 1, 2}) {
    engine->session.connection_phase = phase;
    // The effects as a whole must be empty, so an early pump may not report an event either.
    EXPECT_TRUE(pump().empty());
  }
}

TEST_F(OutboxTest, APlannedMessageDoesNotHoldBackItsChannel) {
  auto planned = send_entry(1, a);
  // Timestamps count microseconds, so this is one hour after the start. The planned row stands
  // first in its channel, yet the pump must pass over it and send the later one.
  planned.send_at = common::Timestamp{START + 3'600'000'000};
  const auto later = send_entry(2, a);
  start_with({planned, later});
  EXPECT_EQ(sent_ids(pump()), (std::vector<Uuid>{later.id}));
}

TEST_F(OutboxTest, RateLimitedHoldsTheEntryAndItsChannelForTheGivenTime) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> retry_ms;
    std::chrono::milliseconds wait;
  };
  // The server's own figure wins, here 2500 ms. Without one the entry is held for 1000 ms.
  const Case cases[] = {{"retry_after_ms 2500", 2500, 2500ms},
                        {"no details", std::nullopt, 1000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a1 = send_entry(1, a), a2 = send_entry(2, a);
    // Each case needs an empty store, or the rows of the case before would be loaded too. The
    // failing store wraps the inner one, so both have to be replaced together.
    inner = memory_store();
    failing = std::make_shared<FailingStore>(inner);
    start_with({a1, a2});
    pump();
    // The pump before the loop was attempt 1, so the round number equals the attempts after each
    // resend: 2, 3 and 4.
    for (std::uint32_t round = 2; round <= 4; ++round) {
      EXPECT_TRUE(sent_ids(refuse(a1.id, model::ErrorCode::RateLimited, c.retry_ms)).empty());
      EXPECT_EQ(entry(a1.id)->status, OutboxStatus::Queued);
      // Tests both sides of the limit. With a wait of 2500 ms the pump at 2499 ms sends nothing,
      // and the one at exactly 2500 ms sends a1 again.
      advance(c.wait - 1ms);
      EXPECT_TRUE(sent_ids(pump()).empty()) << "held back, and so is the channel's next entry";
      advance(1ms);
      EXPECT_EQ(sent_ids(pump()), (std::vector<Uuid>{a1.id}));
      EXPECT_EQ(entry(a1.id)->attempts, round) << "no number of attempts stops it";
    }
  }
}

TEST_F(OutboxTest, RefusalCodesRequeueOrFail) {
  using model::ErrorCode;
  struct Case {
    ErrorCode code;
    bool is_edit;
    std::optional<OutboxStatus> status;  // none: removed
    std::optional<std::string> failure;
    std::vector<std::string> events;
  };
  // Passing troubles put the entry back to Queued without an event. A final refusal depends on the
  // kind: a send stays as Failed with its reason, while an edit is removed and reported by
  // changeFailed.
  const Case cases[] = {
      {ErrorCode::RateLimited, false, OutboxStatus::Queued, std::nullopt, {}},
      {ErrorCode::Internal, false, OutboxStatus::Queued, std::nullopt, {}},
      {ErrorCode::UpstreamUnavailable, true, OutboxStatus::Queued, std::nullopt, {}},
      {ErrorCode::NotAMember, false, OutboxStatus::Failed, "not_a_member", {"messagesChanged"}},
      {ErrorCode::MessageTooLarge,
       false,
       OutboxStatus::Failed,
       "message_too_large",
       {"messagesChanged"}},
      {ErrorCode::NotAMember, true, std::nullopt, std::nullopt, {"changeFailed"}},
      {ErrorCode::EditWindowClosed, true, std::nullopt, std::nullopt, {"changeFailed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(model::error_code_wire_text(c.code)) +
                 (c.is_edit ? " edit" : " send"));
    inner = memory_store();
    failing = std::make_shared<FailingStore>(inner);
    const auto e = c.is_edit ? edit_entry(1, a) : send_entry(1, a);
    start_with({e});
    pump();
    auto effects = refuse(e.id, c.code);
    EXPECT_EQ(event_types(effects), c.events);
    const auto stored = stored_outbox();
    if (!c.status) {
      EXPECT_EQ(entry(e.id), nullptr);
      EXPECT_TRUE(stored.empty());
      // The row is gone by now, so the event alone must say which change was refused: the account,
      // the channel, the seq 7 from edit_entry and the kind of change.
      const auto ev = events(effects).at(0);
      EXPECT_EQ(payload(ev)["accountId"], common::to_string(id(1)));
      EXPECT_EQ(payload(ev)["channelId"], common::to_string(a));
      EXPECT_EQ(payload(ev)["seq"], 7);
      EXPECT_EQ(payload(ev)["change"], "edit");
      // Events carry the code in lower case, so the wire text NOT_A_MEMBER has to arrive as
      // not_a_member. Just two codes reach this branch, and the other one is the closed edit
      // window.
      EXPECT_EQ(payload(ev)["error"], model::error_code_wire_text(c.code) == "NOT_A_MEMBER"
                                          ? "not_a_member"
                                          : "edit_window_closed");
      continue;
    }
    ASSERT_NE(entry(e.id), nullptr);
    EXPECT_EQ(entry(e.id)->status, *c.status);
    EXPECT_EQ(entry(e.id)->failure, c.failure);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, *c.status);
    EXPECT_EQ(stored[0].failure, c.failure);
    // Whether requeued or failed, the entry must give up its channel, or the entries behind it
    // would wait for an answer that has already come.
    EXPECT_FALSE(engine->outbox.in_flight().contains(a));
  }
}

TEST_F(OutboxTest, MessageAckMarksTheEntryAckedAndStoresTheMessageOnce) {
  add_channel(a);
  // An acknowledgement brings a seq but no author. The stored message takes its author from the
  // user record, which therefore has to be there before the frame arrives.
  state->with_write([&](RuntimeStateData& d) {
    model::Me me;
    me.user.id = user_id(1);
    d.me = me;
  });
  const auto a1 = send_entry(1, a, "first"), a2 = send_entry(2, a, "second");
  start_with({a1, a2});
  pump();
  auto effects = ack(a1.id, 40);
  const auto* acked = entry(a1.id);
  ASSERT_NE(acked, nullptr);
  EXPECT_EQ(acked->status, OutboxStatus::Acked);
  EXPECT_EQ(acked->acked_seq, 40u);
  // The time is the local wall clock of the fixture and not the START + 5 that the acknowledgement
  // carries.
  EXPECT_EQ(acked->acked_at, wall);
  auto m = *inner->message(a, 40);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->body, "first");
  EXPECT_EQ(m->client_msg_id, a1.id);
  EXPECT_EQ(m->author_id, user_id(1));
  EXPECT_EQ(channel_record(a).last_seq, 40u);
  // The read mark moves along with the last seq, so the user's own message does not count as
  // unread.
  EXPECT_EQ(channel_record(a).last_read_seq, 40u);
  EXPECT_EQ(event_types(effects), (std::vector<std::string>{"messagesChanged"}));
  EXPECT_EQ(payload(events(effects)[0])["upserted"].size(), 1u);
  // The acknowledgement of the first message both reports it and sends the second.
  EXPECT_EQ(sent_ids(effects), (std::vector<Uuid>{a2.id}));

  // The message arrived as a channel event first: the stored copy stays.
  model::Message server;
  server.channel = a;
  server.seq = 41;
  server.id = id(41, 0xe0);
  server.body = "second, as the server has it";
  server.created_at = common::Timestamp{START};
  std::vector<store::StoreWrite> put;
  put.emplace_back(store::StoreWrite::PutMessage{server});
  ASSERT_TRUE(inner->write_batch(put).has_value());
  // This acknowledgement names seq 41, which the store already holds. The entry still becomes
  // Acked, but its own text "second" must not replace the server's version.
  ack(a2.id, 41);
  EXPECT_EQ((*inner->message(a, 41))->body, "second, as the server has it");
  EXPECT_EQ(entry(a2.id)->status, OutboxStatus::Acked);
}

// The sent message is shown as the channel shows it: a mentioned bot of the channel by its name.
TEST_F(OutboxTest, TheAcknowledgedMessageNamesAMentionedBotOfItsChannel) {
  add_channel(a);
  const Uuid bot = id(9, 0xb0);
  state->with_write([&](RuntimeStateData& d) {
    model::Me me;
    me.user.id = user_id(1);
    d.me = me;
    // Bots are known per channel, so the name is set for the channel the message goes to.
    d.channel_bots[a] = {ChannelBot{bot, "Deploy Bot"}};
  });
  const auto sent = send_entry(1, a, "<@" + common::to_string(bot) + "> ship it");
  start_with({sent});
  pump();
  auto effects = ack(sent.id, 40);
  ASSERT_EQ(event_types(effects), (std::vector<std::string>{"messagesChanged"}));
  // The whole event text is searched, so the check holds wherever in the payload the name is
  // placed.
  EXPECT_NE(events(effects)[0].data.find("Deploy Bot"), std::string::npos);
}

TEST_F(OutboxTest, PlainAckRemovesTheEntry) {
  const auto e = edit_entry(1, a);
  start_with({e});
  pump();
  plain_ack(e.id);
  // A message acknowledgement would keep the row as Acked. A plain one has no message to record,
  // so the row disappears from memory and from the store.
  EXPECT_EQ(entry(e.id), nullptr);
  EXPECT_TRUE(stored_outbox().empty());
}

TEST_F(OutboxTest, AnswersForUnknownEntriesOrRequestsAreIgnored) {
  const auto e = send_entry(1, a);
  start_with({e});
  pump();
  // No tracked request: the frame is not matched to the entry.
  EXPECT_TRUE(frame(make_frame<T::MessageAck>(protocol::MessageAck{a, 3, e.id, {}}), 999).empty());
  EXPECT_EQ(entry(e.id)->status, OutboxStatus::InFlight);
  // The second case is a tracked request that names an entry the outbox does not have. It is built
  // by hand and passed straight to apply_ack, which must succeed and leave the one row alone.
  PendingRequest p;
  p.kind = PendingRequest::Kind::Outbox;
  p.client_msg_id = id(99);
  EXPECT_TRUE(
      engine->outbox
          .apply_ack(engine->context(), p, nullptr, std::nullopt, engine->outbox_conditions(), now)
          .has_value());
  EXPECT_EQ(engine->outbox.rows().size(), 1u);
}

TEST_F(OutboxTest, AfterARestartInFlightEntriesAreSentAgainWithTheSameIds) {
  auto a1 = send_entry(1, a), b1 = send_entry(2, b);
  // The stored status says InFlight, but the new engine has no request for it, so no answer could
  // ever be matched. Such rows must be sent again on the first pump.
  a1.status = OutboxStatus::InFlight;
  a1.attempts = 1;
  b1.status = OutboxStatus::InFlight;
  b1.attempts = 3;
  const auto a2 = send_entry(3, a);
  start_with({a1, a2, b1});
  auto effects = pump();
  EXPECT_EQ(sent_ids(effects), (std::vector<Uuid>{a1.id, b1.id}));
  // The count goes on from the stored value, 1 to 2 here and 3 to 4 below, and does not start
  // again with the new engine.
  EXPECT_EQ(entry(a1.id)->attempts, 2u);
  EXPECT_EQ(entry(b1.id)->attempts, 4u);
  EXPECT_TRUE(sent_ids(pump()).empty()) << "a2 waits behind a1";
}

TEST_F(OutboxTest, AtTheEndOfAConnectionInFlightEntriesGoBackToQueued) {
  const auto a1 = send_entry(1, a);
  start_with({a1});
  pump();
  engine->requeue_in_flight();
  EXPECT_EQ(entry(a1.id)->status, OutboxStatus::Queued);
  EXPECT_TRUE(engine->outbox.in_flight().empty());
  EXPECT_EQ(stored_outbox().at(0).status, OutboxStatus::Queued);
  // The pending requests go too, so a number from the ended connection can no longer be matched to
  // an entry that is about to be sent again.
  EXPECT_TRUE(engine->queue.pending_requests.empty());
  EXPECT_EQ(sent_ids(pump()), (std::vector<Uuid>{a1.id}));
  // Requeueing adds no attempt. The count reaches 2 because the entry was pumped twice.
  EXPECT_EQ(entry(a1.id)->attempts, 2u);
}

TEST_F(OutboxTest, AnEntryWhoseFrameIsTooLargeFailsInsteadOfBlockingItsChannel) {
  // A body of 70,000 characters is over the frame limit the engine starts with. The two oversized
  // entries stand before a normal one in the same channel.
  const auto big = send_entry(1, a, std::string(70'000, 'x'));
  auto big_edit = edit_entry(2, a);
  big_edit.payload.value = store::OutboxEdit{7, std::string(70'000, 'y'), std::nullopt};
  const auto next = send_entry(3, a);
  start_with({big, big_edit, next});
  auto effects = pump();
  // One pump goes through all three rows: two fail on the spot without taking the channel, and the
  // third is sent.
  EXPECT_EQ(sent_ids(effects), (std::vector<Uuid>{next.id}));
  EXPECT_EQ(entry(big.id)->status, OutboxStatus::Failed);
  EXPECT_EQ(entry(big.id)->failure, "message_too_large");
  EXPECT_EQ(entry(big_edit.id), nullptr);
  EXPECT_EQ(event_types(effects), (std::vector<std::string>{"messagesChanged", "changeFailed"}));
  // The text the page receives: a refused edit must reach the person.
  EXPECT_EQ(event_json(*find_event(effects, "changeFailed")),
            R"({"type":"changeFailed","accountId":")" + common::to_string(id(1)) +
                R"(","channelId":")" + common::to_string(a) +
                R"(","seq":7,"change":"edit","error":"message_too_large"})");
  // A server that allows smaller frames is obeyed too.
  engine->limits.frame_max_bytes = 100;
  // The body alone has 200 bytes against a limit of 100. It uses channel b because channel a still
  // has an entry in flight, which would hold it back for another reason.
  auto small = send_entry(4, b, std::string(200, 'z'));
  engine->outbox.add(small);
  EXPECT_TRUE(sent_ids(pump()).empty());
  EXPECT_EQ(entry(small.id)->status, OutboxStatus::Failed);
}

TEST_F(OutboxTest, AcknowledgedEntriesArePrunedOnceTheResendWindowHasPassed) {
  auto old_ack = send_entry(1, a), fresh_ack = send_entry(2, a);
  old_ack.status = fresh_ack.status = OutboxStatus::Acked;
  // The two rows were acknowledged 16 and 14 minutes before the start, written in microseconds, so
  // the resend window must end somewhere between the two ages.
  old_ack.acked_at = common::Timestamp{START - 16 * 60'000'000LL};
  fresh_ack.acked_at = common::Timestamp{START - 14 * 60'000'000LL};
  start_with({old_ack, fresh_ack});
  // Pruning is part of the pump and silent: the older row leaves memory and store with no event.
  EXPECT_TRUE(pump().empty());
  EXPECT_EQ(entry(old_ack.id), nullptr);
  ASSERT_NE(entry(fresh_ack.id), nullptr);
  ASSERT_EQ(stored_outbox().size(), 1u);
  EXPECT_EQ(stored_outbox()[0].id, fresh_ack.id);
}

TEST_F(OutboxTest, AStoreFailureWhilePumpingStillSends) {
  const auto a1 = send_entry(1, a);
  start_with({a1});
  // Switched on after the rows are loaded, so only the pump's own write fails. The message still
  // goes out, and memory holds the new status although the store does not.
  failing->fail_writes = true;
  EXPECT_EQ(sent_ids(pump()), (std::vector<Uuid>{a1.id}));
  EXPECT_EQ(entry(a1.id)->status, OutboxStatus::InFlight);
}

TEST_F(OutboxTest, AFailedAckWriteFailsTheFrameAndClosesTheSession) {
  const auto a1 = send_entry(1, a);
  start_with({a1});
  pump();
  // Set after the pump so that sending is stored normally and the write for the acknowledgement is
  // the one that fails.
  failing->fail_writes = true;
  auto effects = ack(a1.id, 9);
  // A failed write is tolerated while pumping but not here: it ends the session, and the close
  // must be the last effect.
  EXPECT_EQ(effects.back(), (Effect{Effect::Close{1000}}));
}

TEST_F(OutboxTest, OperationsAreBuiltFromTheirPayloads) {
  // Each of the four entries has its own channel. In a shared one only the first would leave, and
  // the pump would not return all four operations.
  auto del = send_entry(2, b);
  del.payload.value = store::OutboxDelete{5};
  auto add = send_entry(3, channel_id(3));
  add.payload.value = store::OutboxReaction{6, "👍", true};
  // The last field of the reaction chooses the operation: true gives ReactionAdd, false gives
  // ReactionRemove.
  auto remove = send_entry(4, channel_id(4));
  remove.payload.value = store::OutboxReaction{6, "👍", false};
  auto send = send_entry(1, a, "body");
  std::get<store::OutboxSend>(send.payload.value).thread_root_seq = 3;
  start_with({send, del, add, remove});
  auto sent = ops(pump());
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].op, (protocol::ClientOp{protocol::ClientOp::MsgSend{
                            a, send.id, "body", 3, std::vector<model::Attachment>{}}}));
  EXPECT_EQ(sent[1].op, (protocol::ClientOp{protocol::ClientOp::MsgDelete{b, 5}}));
  EXPECT_EQ(sent[2].op,
            (protocol::ClientOp{protocol::ClientOp::ReactionAdd{channel_id(3), 6, "👍"}}));
  EXPECT_EQ(sent[3].op,
            (protocol::ClientOp{protocol::ClientOp::ReactionRemove{channel_id(4), 6, "👍"}}));
  // The number is what ties a later answer to its entry, so none of these operations may go out
  // with 0.
  for (const auto& op : sent) EXPECT_NE(op.request_id, 0u);
}

}  // namespace
}  // namespace tressavo::core::engine
