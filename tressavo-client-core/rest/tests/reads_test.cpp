// The retrying reads and the picture download against the test chat server, and the paths
// they form.
#include <gtest/gtest.h>

#include <string>

#include "rest_fixture.hpp"
#include "tressavo/core/rest/reads.hpp"
#include "tressavo/core/rest/senders.hpp"
#include "tressavo/testing/ids.hpp"

namespace tressavo::core::rest::testing {
namespace {

using model::CoreError;
using model::ErrorCode;

using ::tressavo::testing::uuid;

class RestReadsTest : public RestServerTest {
 protected:
  // Takes the id from the server's own model, so the tests name channels and do not depend on
  // fixed ids.
  common::Uuid channel_id(std::string_view name) {
    const auto model = script("GET", "/model");
    for (const auto& c : model.at("channels")) {
      // Channels may lack a name or have one that is not a string; both tests come first because
      // `get<std::string>()` throws on another type.
      if (c.contains("name") && c["name"].is_string() && c["name"].get<std::string>() == name)
        return uuid(c.at("id").get<std::string>());
    }
    // An ASSERT returns without a value and cannot be used in a function that returns one. The
    // failure is recorded and the test goes on with an empty id.
    ADD_FAILURE() << "no channel " << name;
    return {};
  }
  // Needs at least one recorded request, so it is called after a read has run.
  std::string last_path() { return requests().back().at("path").get<std::string>(); }
};

TEST_F(RestReadsTest, MyChannelsAllAndByIds) {
  auto all = run_op(get_my_channels(s()));
  ASSERT_TRUE(all) << all.error();
  EXPECT_GE(all->channels.size(), 3u);
  EXPECT_EQ(last_path(), "/api/v1/channels");

  const auto general = channel_id("general");
  const auto random = channel_id("random");
  const std::vector<common::Uuid> ids = {general, random};
  // The ids are joined by a comma in the order given, here `general` before `random`, and sent as
  // one query value.
  auto named = run_op(get_my_channels(s(), ids));
  ASSERT_TRUE(named) << named.error();
  ASSERT_EQ(named->channels.size(), 2u);
  EXPECT_EQ(last_path(),
            "/api/v1/channels?ids=" + common::to_string(general) + "," + common::to_string(random));

  // A reply without the `channels` field is a decoding error; the next one, with an empty list, is
  // a valid answer. A missing field must not pass for having no channels.
  next({{"kind", "reply"}, {"status", 200}, {"json", {{"other", 1}}}});
  auto missing = run_op(get_my_channels(s()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text().rfind("protocol: REST body: ", 0), 0u) << missing.error();
  next({{"kind", "reply"}, {"status", 200}, {"json", {{"channels", nlohmann::json::array()}}}});
  auto none = run_op(get_my_channels(s()));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->channels.empty());
}

TEST_F(RestReadsTest, MessagePagesClampTheLimitAndPreferBefore) {
  const auto general = channel_id("general");
  // Ends right behind `limit=`, so the `query` of a row begins with the limit that was really
  // sent.
  const std::string base = "/api/v1/channels/" + common::to_string(general) + "/messages?limit=";
  struct Case {
    std::uint32_t limit;
    // When both are set, `before` is sent and `after` is dropped.
    std::optional<std::uint64_t> before, after;
    std::string query;
  };
  // The limit is kept within 1 to 200: 0 becomes 1 and 500 becomes 200, while 200 itself stays.
  // The row with limit 20, before 25 and after 3 gives `20&before=25`.
  const std::vector<Case> cases = {
      {0, {}, {}, "1"},          {500, {}, {}, "200"},
      {200, {}, {}, "200"},      {20, 25, 3, "20&before=25"},
      {20, {}, 3, "20&after=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto page = run_op(get_message_page(s(), general, c.limit, c.before, c.after));
    ASSERT_TRUE(page) << page.error();
    EXPECT_FALSE(page->messages.empty());
    EXPECT_EQ(last_path(), base + c.query);
  }
}

TEST_F(RestReadsTest, MembersBotsAndUsers) {
  const auto general = channel_id("general");
  // The limit of 1000 reaches the server unchanged; the upper bound of 200 for message pages does
  // not apply to members.
  auto members = run_op(get_channel_members_page(s(), general, 1000));
  ASSERT_TRUE(members) << members.error();
  EXPECT_FALSE(members->members.empty());
  EXPECT_EQ(last_path(), "/api/v1/channels/" + common::to_string(general) + "/members?limit=1000");

  auto bots = run_op(get_channel_bots(s(), general));
  ASSERT_TRUE(bots) << bots.error();
  EXPECT_EQ(last_path(), "/api/v1/channels/" + common::to_string(general) + "/bots");

  // Without a cursor the path asks for the first page and has no `cursor` parameter at all.
  auto users = run_op(get_users_page(s(), users_page_path(std::nullopt)));
  ASSERT_TRUE(users) << users.error();
  EXPECT_EQ(users->users.size(), 3u);
  EXPECT_EQ(last_path(), "/api/v1/users?limit=200");

  // Outside text stays inside its query value.
  auto search = run_op(get_users_page(s(), users_search_path(10, "bo b&x=1/../")));
  ASSERT_TRUE(search) << search.error();
  // The space becomes `%20`, `&` becomes `%26`, `=` becomes `%3D` and `/` becomes `%2F`, so `x=1`
  // cannot turn into a parameter of its own. Dots stay as they are, harmless without a bare slash
  // beside them.
  EXPECT_EQ(last_path(), "/api/v1/users?limit=10&q=bo%20b%26x%3D1%2F..%2F");

  // The comparison below is with the whole list, so waits from earlier reads must not be in it.
  waits_.clear();
  // The server's cursors are opaque; this one is ours, so the page comes canned.
  next(nlohmann::json::array(
      {{{"kind", "rate_limited"}, {"retry_after_ms", 200}},
       {{"kind", "reply"}, {"status", 200}, {"json", {{"users", nlohmann::json::array()}}}}}));
  auto after_wait = run_op(get_users_page(s(), users_page_path("c/1 2")));
  ASSERT_TRUE(after_wait) << after_wait.error();
  EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(200)});
  const auto seen = requests();
  // The sizes are unsigned: with fewer than two requests `size() - 2` would wrap around to a huge
  // index.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2]["path"], "/api/v1/users?limit=200&cursor=c%2F1%202");
  // The repeated attempt must ask for the same page, with the cursor encoded once and not a second
  // time.
  EXPECT_EQ(seen.back()["path"], seen[seen.size() - 2]["path"]);
}

TEST_F(RestReadsTest, ProfileUsersGroupsAndThreads) {
  auto me = run_op(get_me(s()));
  ASSERT_TRUE(me) << me.error();
  // The id comes from the profile just read, so both reads must describe the same user in the same
  // way.
  auto user = run_op(get_user(s(), me->user.id));
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(*user, me->user);
  EXPECT_EQ(last_path(), "/api/v1/users/" + common::to_string(me->user.id));
  auto groups = run_op(get_user_groups(s()));
  ASSERT_TRUE(groups) << groups.error();
  EXPECT_EQ(last_path(), "/api/v1/user-groups");
  const auto general = channel_id("general");
  auto thread = run_op(get_thread_page(s(), general, 10));
  ASSERT_TRUE(thread) << thread.error();
  // The 10 in the path is the sequence number of the message that starts the thread, as the root
  // of the reply shows.
  EXPECT_EQ(thread->root.seq, 10u);
  EXPECT_EQ(thread->replies.size(), 3u);
  EXPECT_EQ(last_path(),
            "/api/v1/channels/" + common::to_string(general) + "/threads/10?limit=200");
}

TEST(RestPaths, PiecesAreTypedAndQueryValuesEncoded) {
  // Given in capitals on purpose: the expected paths hold the id in small letters.
  const auto id = uuid("0190A4F2-0000-7000-8000-00000000000A");
  struct Case {
    ApiPath path;
    std::string text;
  };
  // The first `query` opens with `?` and later ones join with `&`. Browse text is trimmed, Unicode
  // spaces included, and a blank one leaves out `q`. Encoding works on UTF-8 bytes, so U+00E9
  // becomes `%C3%A9`, while `~._-` stay. In the search row the two empty fields add no parameter,
  // and 1714582800250000 microseconds give 17:00:00.250 with its colons encoded.
  const std::vector<Case> cases = {
      {ApiPath("/me"), "/me"},
      {ApiPath("/channels").id(id).add("/threads").num(10).query("limit", 200),
       "/channels/0190a4f2-0000-7000-8000-00000000000a/threads/10?limit=200"},
      {thread_page_path(id, 10),
       "/channels/0190a4f2-0000-7000-8000-00000000000a/threads/10?limit=200"},
      {thread_page_path(id, 10, "c 2/&x"),
       "/channels/0190a4f2-0000-7000-8000-00000000000a/threads/10?limit=200&after=c%202%2F%26x"},
      {browse_channels_path("  \t "), "/channels/browse?limit=100&archived=true"},
      {browse_channels_path(" design team "),
       "/channels/browse?limit=100&archived=true&q=design%20team"},
      {browse_channels_path("\u00a0\u3000design\u2003"),
       "/channels/browse?limit=100&archived=true&q=design"},
      {browse_channels_path("a&b \u00e9~._-"),
       "/channels/browse?limit=100&archived=true&q=a%26b%20%C3%A9~._-"},
      {search_path({"a+b", id, std::nullopt, common::Timestamp{1714582800250000}, std::nullopt}),
       "/search?q=a%2Bb&limit=50&from=0190a4f2-0000-7000-8000-00000000000a&after=2024-05-01T17%"
       "3A00%3A00.250Z"},
      // A piece after the query would land in its value: it is not added.
      {ApiPath("/users").query("q", "x").add("/admin"), "/users?q=x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.path.text(), c.text);
}

// In each row exactly one of `type` and `error` is set, and the loop dereferences the one that
// fits. A new row without either would read an empty optional.
struct PictureCase {
  const char* name;
  nlohmann::json headers;
  std::string body;
  std::size_t cap;
  std::optional<std::string> type;  // else the error
  std::optional<CoreError> error;
};

TEST_F(RestReadsTest, PicturesByContentTypeAndCap) {
  const std::string png(100, 'p');
  // The type is compared without its parameter, trimmed and in small letters: ` Image/PNG;
  // charset=utf-8` counts as `image/png`. Near misses such as `image/jpg` are refused and named in
  // the error. The 100-byte body passes a cap of 100 and fails a cap of 99.
  const std::vector<PictureCase> cases = {
      {"png", {{"content-type", "image/png"}}, png, 100, "image/png", {}},
      {"capitals and a parameter",
       {{"content-type", " Image/PNG; charset=utf-8"}},
       png,
       100,
       "image/png",
       {}},
      {"svg", {{"content-type", "image/svg+xml"}}, "<svg/>", 100, "image/svg+xml", {}},
      {"image/jpg is no accepted type",
       {{"content-type", "image/jpg"}},
       png,
       100,
       {},
       CoreError::protocol("image of type image/jpg")},
      {"image/svg",
       {{"content-type", "image/svg"}},
       png,
       100,
       {},
       CoreError::protocol("image of type image/svg")},
      {"no content type",
       nlohmann::json::object(),
       png,
       100,
       {},
       CoreError::protocol("image of type ")},
      {"one byte over the cap",
       {{"content-type", "image/gif"}},
       png,
       99,
       {},
       CoreError::protocol("response body too large")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next({{"kind", "reply"}, {"status", 200}, {"headers", c.headers}, {"body", c.body}});
    auto picture = run_op(fetch_picture(s(), "/avatars/a.png", c.cap));
    if (c.type) {
      ASSERT_TRUE(picture) << picture.error();
      EXPECT_EQ(picture->content_type, *c.type);
      EXPECT_EQ(picture->bytes, c.body);
    } else {
      ASSERT_FALSE(picture);
      EXPECT_EQ(picture.error(), *c.error);
    }
  }
}

TEST_F(RestReadsTest, PictureStatusErrorsIgnoreTheBody) {
  // The reply is a full envelope, yet the expected error holds neither its code nor its message,
  // just the status.
  next({{"kind", "error"}, {"status", 404}, {"code", "NOT_FOUND"}, {"message", "no avatar"}});
  auto missing = run_op(fetch_picture(s(), "/avatars/a.png", 100));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::server(ErrorCode::Unknown, "HTTP 404"));
  // A JSON read would wait 1 ms and ask again. The picture download takes the 429 as final, which
  // the empty wait list confirms.
  next({{"kind", "rate_limited"}, {"retry_after_ms", 1}});
  auto limited = run_op(fetch_picture(s(), "/avatars/a.png", 100));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), CoreError::server(ErrorCode::Unknown, "HTTP 429"));
  EXPECT_TRUE(waits_.empty());
  // As with the JSON reads, this status from 500 up is a network error, while the 404 and 429
  // above are server errors.
  next({{"kind", "html"}, {"status", 503}});
  auto down = run_op(fetch_picture(s(), "/avatars/a.png", 100));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), CoreError::network("HTTP 503"));
}

TEST_F(RestReadsTest, PictureAddressesOnTheServerOrElsewhere) {
  const nlohmann::json png = {{"kind", "reply"},
                              {"status", 200},
                              {"headers", {{"content-type", "image/png"}}},
                              {"body", "x"}};
  next(png);
  // An address that starts with a slash is asked of the session's server as it stands, without the
  // `/api/v1` prefix and with its query kept.
  ASSERT_TRUE(run_op(fetch_picture(s(), "/logo.png?v=1", 10)));
  // Another address, here the same loopback server by its full URL: no session headers.
  next(png);
  ASSERT_TRUE(run_op(fetch_picture(s(), server().base + "/pictures/b.png?size=2", 10)));
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["path"], "/logo.png?v=1");
  EXPECT_EQ(header_value(seen[0], "authorization"), std::string("Bearer ") + TEST_TOKEN);
  EXPECT_EQ(header_value(seen[0], "x-tressavo-guest-support"), "1");
  EXPECT_EQ(header_value(seen[0], "accept"), "image/*");
  EXPECT_EQ(seen[1]["path"], "/pictures/b.png?size=2");
  // The token must not go along to a full URL, even when, as here, it leads to the very same
  // server. What decides is the form of the address, not where it ends up.
  EXPECT_TRUE(header_values(seen[1], "authorization").empty());
  EXPECT_TRUE(header_values(seen[1], "x-tressavo-guest-support").empty());
  EXPECT_EQ(header_value(seen[1], "accept"), "image/*");

  // Refused before anything is sent.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "invalid: URL must start with https://"},
      {"ftp://example.test/a.png", "invalid: URL must start with https://"},
      {"http://example.test/a.png", "invalid: plain http is only allowed for loopback addresses"},
      {"https://user@example.test/a.png",
       "invalid: URL must not contain a query, fragment, credentials or spaces"},
      {"https://exa mple.test/a.png",
       "invalid: URL must not contain a query, fragment, credentials or spaces"},
      {"https://example.test:0/a.png", "invalid: invalid host or port in URL"},
      {"https://[::1/a.png", "invalid: invalid host or port in URL"},
  };
  for (const auto& [address, text] : refused) {
    SCOPED_TRACE(address);
    auto r = run_op(fetch_picture(s(), address, 10));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CoreError::Invalid>()) << r.error();
    EXPECT_EQ(r.error().text(), text);
  }
  // The log still holds the two downloads from above, so none of the refused addresses led to a
  // request.
  EXPECT_EQ(requests().size(), 2u);
}

}  // namespace
}  // namespace tressavo::core::rest::testing
