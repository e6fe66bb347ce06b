/*
 * Checks the text cut for previews, the rows that get a preview, the test for a changed bot list
 * and the race between a reply and its deadline. The first three are plain calls compared with
 * expected values. The race runs on an io_context that the test polls by hand: two Gate timers
 * hold back the reply and the deadline, and the order in which they are opened decides the
 * outcome, so no real time has to pass.
 */
#include "tressavo/core/manager/previews.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>

#include <gtest/gtest.h>

#include "tressavo/core/manager/deadline.hpp"

namespace tressavo::core::manager {
namespace {

namespace asio = boost::asio;

TEST(ScheduledPreview, CutAfter140Characters) {
  const std::string a140(140, 'a');
  // 141 characters of two bytes make 282 bytes; the expected preview keeps the first 280 bytes,
  // which are 140 whole characters.
  const std::string e141 = [] {
    std::string s;
    for (int i = 0; i < 141; ++i) s += "\xc3\xa9";  // é, two bytes
    return s;
  }();
  struct Case {
    const char* name;
    std::string text;
    std::string preview;
  };
  // The limit counts characters, not bytes, and the ellipsis comes on top of the 140. It appears
  // only when something was dropped, so a text of exactly 140 stays as it is.
  const Case cases[] = {
      {"empty", "", ""},
      {"exactly 140", a140, a140},
      {"141", a140 + "b", a140 + "\u2026"},
      {"multi-byte characters cut on a boundary", e141, e141.substr(0, 280) + "\u2026"},
      {"a four-byte character at the cut", a140 + "\xf0\x9f\x98\x80", a140 + "\u2026"},
      {"a four-byte character as the 140th", std::string(139, 'a') + "\xf0\x9f\x98\x80" + "z",
       std::string(139, 'a') + "\xf0\x9f\x98\x80" + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_preview(c.text), c.preview) << c.name;
}

// Id and channel differ in their last byte, so a preview that mixed up the two would fail the
// comparisons.
store::OutboxRow row(store::OutboxPayload payload) {
  store::OutboxRow r;
  r.id.bytes[15] = 1;
  r.channel.bytes[15] = 2;
  r.payload = std::move(payload);
  return r;
}

TEST(ScheduledPreview, OnlyNewMessagesGetARow) {
  auto send = row({store::OutboxSend{"**Hello** _there_ " + std::string(140, 'x'), {}, {}}});
  send.send_at = common::Timestamp{42};
  auto item = draft_preview(send, "#general");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->key, send.id);
  EXPECT_EQ(item->channel_id, send.channel);
  EXPECT_EQ(item->label, "#general");
  // The formatting marks go before the cut: "Hello there " takes 12 of the 140 characters, which
  // leaves room for 128 of the 140 x.
  EXPECT_EQ(item->preview, "Hello there " + std::string(128, 'x') + "\u2026");
  EXPECT_EQ(item->send_at, common::Timestamp{42});

  // A row with no planned time still gives an item, with time 0, and an absent label stays absent.
  auto unplanned = draft_preview(row({store::OutboxSend{"hi", {}, {}}}), std::nullopt);
  ASSERT_TRUE(unplanned);
  EXPECT_EQ(unplanned->send_at, common::Timestamp{0});
  EXPECT_EQ(unplanned->label, std::nullopt);

  EXPECT_FALSE(draft_preview(row({store::OutboxEdit{1, "x", {}}}), std::nullopt));
  EXPECT_FALSE(draft_preview(row({store::OutboxDelete{1}}), std::nullopt));
  EXPECT_FALSE(draft_preview(row({store::OutboxReaction{1, "+1", true}}), std::nullopt));
}

TEST(ChannelBots, ChangeTest) {
  common::Uuid a, b;
  a.bytes[15] = 1;
  b.bytes[15] = 2;
  const std::vector<core::rest::ChannelBot> list{{a, "Build"}, {b, "Deploy"}};
  const std::vector<core::rest::ChannelBot> renamed{{a, "Build"}, {b, "Ship"}};
  const std::vector<core::rest::ChannelBot> reordered{{b, "Deploy"}, {a, "Build"}};
  const std::vector<core::rest::ChannelBot> shorter{{a, "Build"}};
  const std::vector<core::rest::ChannelBot> empty;
  // A null pointer means there is no earlier list, which counts as a change even when the new list
  // is empty; going from empty to empty does not.
  EXPECT_TRUE(bot_list_changed(nullptr, list));
  EXPECT_TRUE(bot_list_changed(nullptr, empty));
  EXPECT_FALSE(bot_list_changed(&list, list));
  EXPECT_TRUE(bot_list_changed(&list, renamed));
  EXPECT_TRUE(bot_list_changed(&list, reordered));
  EXPECT_TRUE(bot_list_changed(&list, shorter));
  EXPECT_FALSE(bot_list_changed(&empty, empty));
}

// A step the test ends by hand: a timer that never expires by itself, ended by cancel().
struct Gate {
  explicit Gate(asio::io_context& io) : timer(io, asio::steady_timer::time_point::max()) {}
  asio::awaitable<void> wait() {
    // cancel() ends the wait with an error code. Redirecting it into ec lets the coroutine return
    // normally instead of throwing.
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Wakes only a wait that is already pending. A wait begun after this call would stay blocked, so
  // the coroutine must have reached wait() first.
  void open() { timer.cancel(); }
  asio::steady_timer timer;
};

using Bots = std::vector<core::rest::ChannelBot>;

asio::awaitable<common::Result<Bots, model::CoreError>> reply_after(
    Gate& gate, common::Result<Bots, model::CoreError> reply) {
  co_await gate.wait();
  co_return reply;
}

asio::awaitable<void> deadline_at(Gate& gate) { co_await gate.wait(); }

TEST(BotFetchDeadline, WhicheverEndsFirstDecides) {
  common::Uuid a;
  a.bytes[15] = 1;
  const Bots bots{{a, "Build"}};
  struct Case {
    const char* name;
    bool reply_first;
    common::Result<Bots, model::CoreError> reply;
    std::optional<Bots> result;
  };
  const Case cases[] = {
      {"reply before the deadline", true, bots, bots},
      {"reply after the deadline", false, bots, std::nullopt},
      {"failed reply", true, std::unexpected(model::CoreError::network("reset")), std::nullopt},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    // The timers are bound to io, so they are declared after it and destroyed before it.
    Gate reply_gate(io), deadline_gate(io);
    // The outer optional tells whether the race has been decided, the inner one holds its outcome:
    // no list for a missed deadline and for a failed reply alike.
    std::optional<std::optional<Bots>> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          got = co_await first_before_deadline<Bots>(reply_after(reply_gate, c.reply),
                                                     deadline_at(deadline_gate));
        },
        asio::detached);
    // Runs both coroutines up to their gates without blocking; opening a gate before this would be
    // lost.
    io.poll();
    EXPECT_FALSE(got) << c.name << ": nothing decided before either ends";
    (c.reply_first ? reply_gate : deadline_gate).open();
    io.poll();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.result) << c.name;
    // The loser ends later; its result changes nothing.
    (c.reply_first ? deadline_gate : reply_gate).open();
    // Returns once no work is left, so a wait still pending on a gate would hang the test here.
    io.run();
    EXPECT_EQ(*got, c.result) << c.name;
  }
}

}  // namespace
}  // namespace tressavo::core::manager
