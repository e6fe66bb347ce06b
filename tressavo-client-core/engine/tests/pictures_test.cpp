// Pictures and avatars from the image cache or fetched from the account's own server only, the
// data URL form and the directory refresh.
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "tressavo/core/engine/image_urls.hpp"

namespace tressavo::core::engine::testing {
namespace {

using C = RuntimeCommand;

struct PicturesTest : AccountTest {
  // Puts an image straight into the store, as an earlier fetch would have left it. The key is a
  // prefix for the kind of image followed by its URL, so the same URL under another prefix is a
  // different entry.
  void cache(const std::string& key, std::vector<std::uint8_t> bytes) {
    ASSERT_TRUE(store->put_image(key, "image/png", bytes, store::IMAGE_CACHE_CAP));
  }
};

TEST(DataUrl, StandardPaddedBase64) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* want;
  };
  // Three bytes give four characters without padding, two bytes end in one equals sign and one
  // byte in two. The bytes 0xfb and 0xff are chosen because they produce + and /, which the URL
  // variant of base64 would write differently. For 0xfb alone the bits 111110 give + and 110000
  // give w.
  const Case cases[] = {
      {{}, "data:image/png;base64,"},
      {{'a', 'b', 'c'}, "data:image/png;base64,YWJj"},
      {{0xfb, 0xff}, "data:image/png;base64,+/8="},
      {{0xfb}, "data:image/png;base64,+w=="},
  };
  for (const Case& c : cases) EXPECT_EQ(data_url("image/png", c.bytes), c.want);
}

TEST(OwnImageUrl, OnlyTheAccountsServer) {
  const auto server = *parse_server_endpoint("https://chat.example.com");
  const auto loopback = *parse_server_endpoint("http://127.0.0.1:8080");
  struct Case {
    const ServerEndpoint* server;
    const char* url;
    bool own;
  };
  // An absolute URL must match in scheme, host and port, with the host compared without regard to
  // case. A host that merely begins with the server's name is foreign, so a prefix test would not
  // do. A path starting with two slashes, or a slash and a backslash, looks relative but names
  // another host.
  const Case cases[] = {
      {&server, "/media/p/1.png", true},
      {&server, "https://chat.example.com/avatars/1.png?s=64", true},
      {&server, "https://CHAT.example.com/a.png", true},
      {&server, "https://chat.example.com:8443/a.png", false},
      {&server, "https://tracker.example.net/a.png", false},
      {&server, "https://chat.example.com.evil.net/a.png", false},
      {&server, "http://chat.example.com/a.png", false},
      {&server, "http://127.0.0.1/a.png", false},
      {&server, "//tracker.example.net/a.png", false},
      {&server, "/\\tracker.example.net/a.png", false},
      {&server, "file:///etc/passwd", false},
      {&server, "", false},
      {&loopback, "http://127.0.0.1:8080/a.png", true},
      {&loopback, "http://127.0.0.1:9090/a.png", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_own_image_url(*c.server, c.url), c.own) << c.url;
}

TEST_F(PicturesTest, LoadPictures) {
  cache("picture:/media/cached.png", {1, 2, 3});
  state->with_write([](RuntimeStateData& d) { d.failed_pictures.insert("/media/broken.png"); });

  // A cached picture needs no fetch: the flag reports that images changed, and no effect is
  // produced.
  ASSERT_TRUE(run(C::LoadPictures{{"/media/cached.png"}}));
  EXPECT_TRUE(engine->images_changed);
  EXPECT_TRUE(take().empty());

  engine->images_changed = false;
  // Of these four URLs one has failed before, one is on a foreign server and the last two are the
  // same, which leaves a single fetch.
  ASSERT_TRUE(run(C::LoadPictures{{"/media/broken.png", "https://tracker.example.net/p.png",
                                   "/media/new.png", "/media/new.png"}}));
  // Sent while the first fetch is still pending, so the check for repeats must work across
  // commands and not just inside one list.
  ASSERT_TRUE(run(C::LoadPictures{{"/media/new.png"}}));
  EXPECT_EQ(fetches(take()), (std::vector<FetchRequest>{{FetchRequest::Picture{"/media/new.png"}}}))
      << "asked once, never for a failed or foreign picture";
  EXPECT_FALSE(engine->images_changed);
}

TEST_F(PicturesTest, LoadAvatars) {
  cache("avatar:/avatars/2.png", {'a', 'b', 'c'});
  // Covers the three ways at once: user 2 comes from the cache, user 3 has to be fetched, and user
  // 4 is skipped because the address is foreign.
  ASSERT_TRUE(run(C::LoadAvatars{{{user_id(2), "/avatars/2.png"},
                                  {user_id(3), "/avatars/3.png"},
                                  {user_id(4), "https://gravatar.example.org/4"}}}));
  EXPECT_EQ(fetches(take()),
            (std::vector<FetchRequest>{{FetchRequest::Avatar{user_id(3), "/avatars/3.png"}}}));
  EXPECT_TRUE(engine->images_changed);
  state->with_read([&](const RuntimeStateData& d) {
    EXPECT_EQ(d.avatars, (std::map<Uuid, std::string>{{user_id(2), "data:image/png;base64,YWJj"}}));
    // The source URL is kept beside the image data, under the same user.
    EXPECT_EQ(d.avatar_urls.at(user_id(2)), "/avatars/2.png");
  });
}

TEST_F(PicturesTest, CompanyLogo) {
  engine->load_company_logo();
  EXPECT_TRUE(take().empty()) << "no user record";
  sign_in();
  engine->meta.me->company.logo = "https://logos.example.net/acme.png";
  engine->load_company_logo();
  EXPECT_TRUE(take().empty()) << "not the account's server";

  engine->meta.me->company.logo = "/media/logo.png";
  engine->load_company_logo();
  EXPECT_EQ(fetches(take()), (std::vector<FetchRequest>{{FetchRequest::Logo{"/media/logo.png"}}}));
  // The fetch above would otherwise still count as under way, and the empty effects below would
  // then not prove that the cache was used.
  engine->queue.pending_fetches.clear();

  cache("logo:/media/logo.png", {'a', 'b', 'c'});
  engine->load_company_logo();
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(engine->images_changed);
  EXPECT_EQ(state->with_read([](const RuntimeStateData& d) { return d.logo; }),
            (CachedPictureUrl{"/media/logo.png", "data:image/png;base64,YWJj"}));

  // Already shown, or failed before: the cache is not read again.
  engine->images_changed = false;
  // First the same logo again, which is already in the state, then one whose URL is marked as
  // failed. Neither may set the flag or ask for a fetch.
  engine->load_company_logo();
  engine->meta.me->company.logo = "/media/broken.png";
  state->with_write([](RuntimeStateData& d) { d.failed_pictures.insert("/media/broken.png"); });
  engine->load_company_logo();
  EXPECT_TRUE(take().empty());
  EXPECT_FALSE(engine->images_changed);
}

TEST_F(PicturesTest, DirectoryRefreshEverySixHoursAndNeverForGuests) {
  // Returns whether this one call asked. The pending fetch is cleared afterwards, or it would keep
  // the next call from asking and distort the answer.
  auto asks = [&] {
    engine->refresh_directory(wall_now);
    const bool asked = !fetches(take()).empty();
    engine->queue.pending_fetches.clear();
    return asked;
  };
  EXPECT_FALSE(asks()) << "no user record yet";
  sign_in();
  EXPECT_TRUE(asks()) << "never fetched";
  struct Case {
    std::int64_t seconds_ago;
    bool asks;
  };
  // Six hours are 21,600 seconds, and the refresh runs from exactly that age on. The negative age
  // is a fetch time ten seconds in the future, as after the clock was set back, and counts as
  // fresh.
  for (const Case c : {Case{21'599, false}, Case{21'600, true}, Case{-10, false}}) {
    SCOPED_TRACE(c.seconds_ago);
    engine->meta.directory_at = common::Timestamp{wall_now.micros - c.seconds_ago * 1'000'000};
    EXPECT_EQ(asks(), c.asks);
  }
  // 21,599.9 s is still less than six whole hours.
  engine->meta.directory_at = common::Timestamp{wall_now.micros - 21'599'900'000};
  EXPECT_FALSE(asks());

  sign_in(model::Role::guest);
  // With no earlier fetch recorded a member would be asked for at once, so it is the guest role
  // alone that holds the refresh back.
  engine->meta.directory_at.reset();
  EXPECT_FALSE(asks());
}

}  // namespace
}  // namespace tressavo::core::engine::testing
