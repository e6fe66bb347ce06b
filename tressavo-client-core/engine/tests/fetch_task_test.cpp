// The fetch task's REST calls against the test chat server, its paging and caps, the picture
// address rule, and the permit held across the result's send.
#include "tressavo/core/engine/fetch_task.hpp"

#include <gtest/gtest.h>

#include <string>

#include "rest_fixture.hpp"
#include "tressavo/core/runtime/clock.hpp"
#include "tressavo/testing/ids.hpp"

namespace tressavo::core::engine {
namespace {

using R = FetchRequest;
using O = FetchOutcome;
using rest::testing::header_value;

using ::tressavo::testing::uuid;

// Writes n, high byte first, into the last two bytes, so ids stay distinct for n up to 65535 and
// an expected id can be worked out again from its index: nth(200) ends in 00 c8, nth(299) in 01
// 2b.
Uuid nth(std::size_t n) {
  Uuid u{};
  u.bytes[0] = 0xc0;
  u.bytes[14] = static_cast<std::uint8_t>(n >> 8);
  u.bytes[15] = static_cast<std::uint8_t>(n);
  return u;
}

// One entry for the server's reply queue. With times above 1 the same body answers that many
// requests in turn, which spares a paging test from listing identical pages.
nlohmann::json reply_json(nlohmann::json body, int times = 1) {
  return {{"kind", "reply"}, {"status", 200}, {"json", std::move(body)}, {"times", times}};
}

nlohmann::json user_json(std::size_t n) {
  return {{"id", common::to_string(nth(n))},
          {"display_name", "u" + std::to_string(n)},
          {"email", "u@example.test"},
          {"role", "member"},
          {"enabled", true}};
}

// Users are numbered from 0 on each call, so pages of the same size carry the same ids, and a test
// that adds pages up counts entries, not distinct users. Without a cursor the key is left out
// altogether rather than set to null.
nlohmann::json users_page(std::size_t count, std::optional<std::string> cursor) {
  nlohmann::json users = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) users.push_back(user_json(i));
  nlohmann::json page = {{"users", users}};
  if (cursor) page["next_cursor"] = *cursor;
  return page;
}

// Gives a void task a value that can go through run_op into EXPECT_TRUE. The true means that the
// task ran to its end without throwing, not that its fetch or its send succeeded.
boost::asio::awaitable<bool> finished(boost::asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

const nlohmann::json png = {{"kind", "reply"},
                            {"status", 200},
                            {"headers", {{"content-type", "image/png"}}},
                            {"body", "png"}};

class FetchTaskTest : public rest::testing::RestServerTest {
 protected:
  O fetch(FetchRequest r) { return run_op(perform_fetch(s(), std::move(r))); }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.at("path").get<std::string>());
    return out;
  }
  // A miss is recorded with ADD_FAILURE, because the fatal ASSERT macros cannot be used in a
  // function that returns a value; the caller then goes on with an all-zero id.
  Uuid channel(std::string_view name) {
    const auto model = script("GET", "/model");
    for (const auto& c : model.at("channels")) {
      if (c.contains("name") && c["name"].is_string() && c["name"].get<std::string>() == name)
        return uuid(c.at("id").get<std::string>());
    }
    ADD_FAILURE() << "no channel " << name;
    return {};
  }
  static std::string error_text(const O& o) {
    const auto* f = std::get_if<O::Failed>(&o.value);
    return f ? f->error.text() : std::string("(no failure)");
  }
};

TEST_F(FetchTaskTest, EveryKindAgainstTheServer) {
  const Uuid general = channel("general");
  const std::string g = common::to_string(general);
  const auto me = fetch(R{R::Me{}});
  ASSERT_TRUE(std::holds_alternative<O::Me>(me.value)) << error_text(me);
  const Uuid alice = std::get<O::Me>(me.value).me.user.id;

  struct Case {
    const char* name;
    FetchRequest request;
    std::size_t outcome;  // the expected FetchOutcome alternative
    std::string path;
  };
  // The outcome numbers are positions in the FetchOutcome variant, so reordering its alternatives
  // breaks this table. Latest and Before share position 2, since both yield a page of messages. An
  // empty id list asks for all channels and sends no ids parameter.
  const Case cases[] = {
      {"all channels", R{R::Channels{{}}}, 1, "/api/v1/channels"},
      {"latest", R{R::Latest{general}}, 2, "/api/v1/channels/" + g + "/messages?limit=50"},
      {"before", R{R::Before{general, 20}}, 2,
       "/api/v1/channels/" + g + "/messages?limit=50&before=20"},
      {"thread", R{R::Thread{general, 10}}, 3, "/api/v1/channels/" + g + "/threads/10?limit=200"},
      {"user", R{R::User{alice}}, 4, "/api/v1/users/" + common::to_string(alice)},
      {"saved", R{R::Saved{}}, 5, "/api/v1/saved?limit=200"},
      {"threads", R{R::Threads{}}, 6, "/api/v1/threads?limit=200"},
      {"groups", R{R::Groups{}}, 7, "/api/v1/user-groups"},
      {"directory", R{R::Directory{}}, 8, "/api/v1/users?limit=200"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Clears the request log so that seen[0] is the first request of this case and not one left by
    // the case before.
    script("DELETE", "/requests");
    const auto out = fetch(k.request);
    EXPECT_EQ(out.value.index(), k.outcome) << error_text(out);
    const auto seen = requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].at("path"), k.path);
    EXPECT_EQ(header_value(seen[0], "accept"), "application/json");
    EXPECT_EQ(header_value(seen[0], "authorization"),
              std::string("Bearer ") + rest::testing::TEST_TOKEN);
  }
  const auto page = fetch(R{R::Latest{general}});
  EXPECT_FALSE(std::get<O::Messages>(page.value).page.messages.empty());
}

TEST_F(FetchTaskTest, ChannelIdsGoInRunsOfAHundred) {
  std::vector<Uuid> ids;
  for (std::size_t i = 0; i < 250; ++i) ids.push_back(nth(i));
  nlohmann::json one = {{"channels", nlohmann::json::array()}};
  // One reply for each expected request: 250 ids make runs of 100, 100 and 50. The lists in the
  // replies are empty because the test looks at what is asked, not at what is returned.
  next(reply_json(one, 3));
  const auto out = fetch(R{R::Channels{ids}});
  ASSERT_TRUE(std::holds_alternative<O::Channels>(out.value)) << error_text(out);
  const auto p = paths();
  ASSERT_EQ(p.size(), 3u);
  const std::vector<std::size_t> expected = {100, 100, 50};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string prefix = "/api/v1/channels?ids=";
    ASSERT_EQ(p[i].rfind(prefix, 0), 0u);
    const std::string list = p[i].substr(prefix.size());
    EXPECT_EQ(static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1, expected[i]);
  }
  // The prefix is 21 characters and a written id 36, so this cuts out the first id of a run. Id
  // 200 opening the third request shows that the runs follow the input order.
  EXPECT_EQ(p[0].substr(21, 36), common::to_string(nth(0)));
  EXPECT_EQ(p[2].substr(21, 36), common::to_string(nth(200)));
}

TEST_F(FetchTaskTest, SavedPagesPassTheCursorPercentEncoded) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 200; ++i)
    items.push_back({{"channel", common::to_string(nth(1))},
                     {"seq", i + 1},
                     {"created_at", "2026-01-01T00:00:00Z"}});
  // The cursor holds three characters that the second request must carry escaped: the space as
  // %20, the slash as %2F and é as %C3%A9, one escape for each of its two UTF-8 bytes.
  next(nlohmann::json::array({reply_json({{"items", items}, {"next_cursor", "a b/é"}}),
                              reply_json({{"items", nlohmann::json::array()}})}));
  const auto out = fetch(R{R::Saved{}});
  ASSERT_TRUE(std::holds_alternative<O::Saved>(out.value)) << error_text(out);
  EXPECT_EQ(std::get<O::Saved>(out.value).items.size(), 200u);
  EXPECT_FALSE(std::get<O::Saved>(out.value).next_cursor);
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/v1/saved?limit=200",
                                               "/api/v1/saved?limit=200&cursor=a%20b%2F%C3%A9"}));
}

TEST_F(FetchTaskTest, FollowedThreadsStopAtAThousand) {
  nlohmann::json threads = nlohmann::json::array();
  for (int i = 0; i < 200; ++i)
    threads.push_back({{"channel", common::to_string(nth(1))},
                       {"root_seq", i + 1},
                       {"last_read_seq", 0},
                       {"reply_count", 1}});
  // Six pages are on offer although five reach the cap (5 × 200 = 1000). If the task went on past
  // it, the sixth would be served and the request count below would show it.
  next(reply_json({{"threads", threads}, {"next_cursor", "more"}}, 6));
  const auto out = fetch(R{R::Threads{}});
  ASSERT_TRUE(std::holds_alternative<O::Threads>(out.value)) << error_text(out);
  EXPECT_EQ(std::get<O::Threads>(out.value).threads.size(), 1000u);
  // The cursor of the last page read is kept, which tells the caller that the list was cut and is
  // not complete.
  EXPECT_EQ(std::get<O::Threads>(out.value).next_cursor, "more");
  EXPECT_EQ(paths().size(), 5u);
}

TEST_F(FetchTaskTest, TheDirectoryIsCutAtTwentyThousand) {
  // Pages of 300 make the cap fall inside a page: 66 pages hold 19,800 users, so a 67th is needed
  // and 100 of its users are dropped. The 68th reply is a spare that must stay unused.
  next(reply_json(users_page(300, "c"), 68));
  const auto out = fetch(R{R::Directory{}});
  ASSERT_TRUE(std::holds_alternative<O::Directory>(out.value)) << error_text(out);
  EXPECT_EQ(std::get<O::Directory>(out.value).users.size(), 20000u);
  EXPECT_EQ(paths().size(), 67u);  // 67 pages hold 20,100 users
}

TEST_F(FetchTaskTest, AnErrorOnTheThirdPageDiscardsTheOthers) {
  // Both good pages carry a cursor, so the task has a reason to ask for the third. The 400 users
  // read by then are not returned as a partial list, and the error 500 is not tried again.
  next(nlohmann::json::array(
      {reply_json(users_page(200, "p2"), 2),
       {{"kind", "error"}, {"status", 500}, {"code", "INTERNAL"}, {"message", "boom"}}}));
  const auto out = fetch(R{R::Directory{}});
  ASSERT_TRUE(std::holds_alternative<O::Failed>(out.value));
  EXPECT_TRUE(std::get<O::Failed>(out.value).error.is<model::CoreError::Server>())
      << error_text(out);
  EXPECT_EQ(paths().size(), 3u);
}

TEST_F(FetchTaskTest, RateLimitedReadsAreWaitedOutWithinTheRule) {
  struct Case {
    const char* name;
    nlohmann::json replies;
    bool ok;
    std::vector<std::chrono::milliseconds> waits;
  };
  using std::chrono::milliseconds;
  // After a 429 the task waits as long as the server says, but at least 1 ms, and tries again up
  // to three times. A wait of 6,000 ms is refused at once, so none is recorded. In the last case
  // the fourth 429 finds the three retries used up.
  const Case cases[] = {
      {"0 ms waits 1 ms",
       nlohmann::json::array({{{"kind", "rate_limited"}, {"retry_after_ms", 0}}}),
       true,
       {milliseconds(1)}},
      {"6,000 ms is too long",
       nlohmann::json::array({{{"kind", "rate_limited"}, {"retry_after_ms", 6000}}}),
       false,
       {}},
      {"a fourth 429 fails",
       nlohmann::json::array({{{"kind", "rate_limited"}, {"retry_after_ms", 20}, {"times", 4}}}),
       false,
       {milliseconds(20), milliseconds(20), milliseconds(20)}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Drops scripted replies that a case may have left over; otherwise the next case would meet
    // them first.
    script("DELETE", "/rest/next");
    waits_.clear();
    next(k.replies);
    const auto out = fetch(R{R::Groups{}});
    EXPECT_EQ(std::holds_alternative<O::Groups>(out.value), k.ok) << error_text(out);
    if (!k.ok) {
      EXPECT_TRUE(std::get<O::Failed>(out.value).error.is<model::CoreError::Server>())
          << error_text(out);
    }
    EXPECT_EQ(waits_, k.waits);
  }
}

TEST_F(FetchTaskTest, PicturesComeOnlyFromTheAccountsServer) {
  next(png);
  const auto avatar = fetch(R{R::Avatar{nth(1), "/avatars/alice.png"}});
  ASSERT_TRUE(std::holds_alternative<O::Image>(avatar.value)) << error_text(avatar);
  EXPECT_EQ(std::get<O::Image>(avatar.value).content_type, "image/png");
  // The same server by its full URL is asked as a path, with the session's headers.
  next(png);
  const auto logo = fetch(R{R::Logo{server().base + "/logos/acme.png"}});
  ASSERT_TRUE(std::holds_alternative<O::Image>(logo.value)) << error_text(logo);
  next(png);
  EXPECT_TRUE(std::holds_alternative<O::Image>(fetch(R{R::Picture{"/media/p.png"}}).value));
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].at("path"), "/logos/acme.png");
  EXPECT_EQ(header_value(seen[1], "authorization"),
            std::string("Bearer ") + rest::testing::TEST_TOKEN);

  script("DELETE", "/requests");
  // Same scheme and host as the account's server with a different port, which is enough to be
  // another origin. Port 1 is used unless the server itself has it, then 2.
  const std::string other_port =
      "http://127.0.0.1:" + std::to_string(std::stoi(server().port()) == 1 ? 2 : 1) + "/a.png";
  // Avatars and logos may be given as a full URL of the account's server, but a Picture must be a
  // path: even the server's own base in front of it is refused. An empty logo or picture address
  // is refused as well.
  const std::vector<std::pair<FetchRequest, std::string>> refused = {
      {R{R::Avatar{nth(1), "https://tracker.example/a.png"}},
       "invalid: picture outside the account's server"},
      {R{R::Logo{other_port}}, "invalid: picture outside the account's server"},
      {R{R::Logo{""}}, "invalid: picture outside the account's server"},
      {R{R::Picture{server().base + "/media/p.png"}}, "invalid: picture outside the media proxy"},
      {R{R::Picture{""}}, "invalid: picture outside the media proxy"},
  };
  for (const auto& [request, text] : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_text(fetch(request)), text);
  }
  // The refusal comes before any request leaves, so the log emptied above is still empty.
  EXPECT_TRUE(requests().empty());
}

TEST(PictureAddressTest, SameOriginOnly) {
  struct Case {
    const char* base;
    const char* url;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"https://chat.example.com", "https://chat.example.com/m/a.png?s=2", "/m/a.png?s=2"},
      {"https://chat.example.com", "https://CHAT.example.com:443/m/a.png", "/m/a.png"},
      {"https://chat.example.com", "http://chat.example.com/m/a.png", std::nullopt},
      {"https://chat.example.com", "https://chat.example.com:8443/m/a.png", std::nullopt},
      {"https://chat.example.com", "https://media.example.com/m/a.png", std::nullopt},
      {"https://chat.example.com/tenant", "https://chat.example.com/tenant/m.png", "/m.png"},
      {"https://chat.example.com/tenant", "https://chat.example.com/other/m.png", std::nullopt},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000/a.png", "/a.png"},
      {"http://chat.example.com", "http://chat.example.com/a.png", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.url);
    const auto a = picture_address(k.base, k.url);
    EXPECT_EQ(a ? std::optional<std::string>(*a) : std::nullopt, k.address);
  }
}

// The engine names the server at each fetch: after a server move the session's token and client
// go to the new base, not to the one the spawner was made with.
TEST_F(FetchTaskTest, TheSpawnerSendsToTheBaseTheEngineNames) {
  auto clock = std::make_shared<runtime::ManualClock>();
  auto mailbox = std::make_shared<SessionMailbox>(clock);
  auto permits = std::make_shared<runtime::AsyncSemaphore>(4);
  next(reply_json({{"groups", nlohmann::json::array()}}));
  auto spawn = make_fetch_spawner(io_.get_executor(), s(), permits, mailbox->fetch_sender());
  // The extra path keeps the test server's host and port, so the request still arrives there and
  // its path shows which base was used.
  spawn(R{R::Groups{}}, 1, s().base_url + "/eu");
  auto received = run_op(mailbox->receive(runtime::Selection{
      .commands = false, .fetches = true, .inbound = false, .deadline = std::nullopt}));
  ASSERT_TRUE(std::holds_alternative<FetchResult>(received));
  const auto p = paths();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0].starts_with("/eu/api/v1/")) << p[0];
}

// The permit stays taken until the result is handed over; a session task that is gone takes
// nothing and frees the permit.
TEST_F(FetchTaskTest, ThePermitIsHeldAcrossTheSend) {
  auto clock = std::make_shared<runtime::ManualClock>();
  auto mailbox = std::make_shared<SessionMailbox>(clock, runtime::MailboxCapacities{1, 1, 1});
  auto permits = std::make_shared<runtime::AsyncSemaphore>(4);
  // One result fills the queue; the second task waits for room with its permit.
  next(reply_json({{"groups", nlohmann::json::array()}}, 2));
  auto spawn = make_fetch_spawner(io_.get_executor(), s(), permits, mailbox->fetch_sender());
  spawn(R{R::Groups{}}, 7, s().base_url);
  spawn(R{R::Groups{}}, 7, s().base_url);
  // An io_context that has run out of work stays stopped, and its run calls return at once until
  // restart is called.
  io_.restart();
  // Polls for about 5 seconds at most (500 rounds of 10 ms). Of the 4 permits two are taken; the
  // first task returns its own once its result is queued, which leaves 3.
  for (int i = 0; i < 500 && permits->available() != 3; ++i) {
    io_.run_for(std::chrono::milliseconds(10));
  }
  // Time for the second reply; its task still holds its permit while the queue is full.
  io_.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(permits->available(), 3u);
  // Taking the first result makes room: the second is sent and its permit comes back.
  auto first = mailbox->fetch_sender().try_send(FetchResult{});
  EXPECT_FALSE(first);  // still full
  auto received = run_op(mailbox->receive(runtime::Selection{
      .commands = false, .fetches = true, .inbound = false, .deadline = std::nullopt}));
  ASSERT_TRUE(std::holds_alternative<FetchResult>(received));
  // The generation passed to spawn travels with the result, which lets the engine recognise a
  // result that belongs to an earlier connection.
  EXPECT_EQ(std::get<FetchResult>(received).generation, 7u);
  for (int i = 0; i < 500 && permits->available() != 4; ++i) {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(permits->available(), 4u);

  // The receiver is gone: the task ends quietly and frees its permit.
  auto gone = std::make_shared<SessionMailbox>(clock);
  // The sender is taken while the mailbox is open and kept after close(), as a fetch still under
  // way would do.
  auto sender = gone->fetch_sender();
  gone->close();
  next(reply_json({{"groups", nlohmann::json::array()}}));
  EXPECT_TRUE(run_op(finished(run_fetch_task(s(), R{R::Groups{}}, permits, sender, 1))));
  EXPECT_EQ(permits->available(), 4u);
  // Closed permits: the task ends without any request.
  script("DELETE", "/requests");
  permits->close();
  EXPECT_TRUE(run_op(finished(run_fetch_task(s(), R{R::Me{}}, permits, sender, 1))));
  // The permit is asked for before the request is sent, so closed permits leave the log empty.
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace tressavo::core::engine
