#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tressavo/app/links/deep_link_router.hpp"

namespace {

using namespace tressavo::app::links;

std::string guest_link(std::string_view company) {
  return "com.velmora.tressavo:/"
         "guest#link=https%3A%2F%2Fchat.example.com%2Fguest%23company%3D" +
         std::string(company) + "%26invitation%3Dtvgin_abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";
}

// A router whose hooks record what they were asked to do.
struct RouterFixture {
  PendingGuestLink pending;
  bool core = true;
  int focused = 0;
  int guest_events = 0;
  std::vector<std::string> sign_ins;
  DeepLinkRouter router{{[this](std::string link) { return pending.replace(std::move(link)); },
                         [this] { ++focused; }, [this] { ++guest_events; }, [this] { return core; },
                         [this](std::string link) { sign_ins.push_back(std::move(link)); }}};
};

TEST(DeepLinkRouter, RedirectByArgumentsAndEventCompletesItsSignInOnce) {
  RouterFixture f;
  const std::string redirect = "org.velmora.tressavo:/oauth?code=c1&state=s1";
  const std::vector<std::string> args = {"/usr/bin/tressavo", redirect};
  f.router.on_second_instance(args, "/home/ann");
  f.router.on_deep_link_event(R"(["org.velmora.tressavo:/oauth?code=c1&state=s1"])");
  // A second redirect of the same sign-in, with another code, is not a second exchange either.
  f.router.handle_deep_link("org.velmora.tressavo:/oauth?code=c2&state=s1");
  EXPECT_EQ(f.sign_ins, std::vector<std::string>{redirect});
  // Another sign-in goes through.
  f.router.handle_deep_link("org.velmora.tressavo:/oauth?code=c3&state=s2");
  EXPECT_EQ(f.sign_ins.size(), 2u);
  EXPECT_EQ(f.sign_ins.back(), "org.velmora.tressavo:/oauth?code=c3&state=s2");
}

TEST(DeepLinkRouter, RedirectWithoutCoreDoesNothing) {
  RouterFixture f;
  f.core = false;
  f.router.handle_deep_link("org.velmora.tressavo:/oauth?code=c1&state=s1");
  EXPECT_TRUE(f.sign_ins.empty());
  EXPECT_EQ(f.focused, 0);
  // Once the core runs the same sign-in can still complete: nothing was started before.
  f.core = true;
  f.router.handle_deep_link("org.velmora.tressavo:/oauth?code=c1&state=s1");
  EXPECT_EQ(f.sign_ins.size(), 1u);
}

TEST(DeepLinkRouter, GuestLinksKeepTheNewestAndAnnounceEachOnce) {
  RouterFixture f;
  f.core = false;  // a guest link is kept even without the core
  const std::vector<std::string> args = {"/usr/bin/tressavo", guest_link("first")};
  f.router.on_second_instance(args, "/");
  f.router.handle_deep_link(guest_link("first"));
  EXPECT_EQ(f.guest_events, 1);
  f.router.handle_deep_link(guest_link("second"));
  EXPECT_EQ(f.guest_events, 2);
  ASSERT_TRUE(f.pending.peek());
  EXPECT_NE(f.pending.peek()->find("company=second"), std::string::npos);
  // Taken by the guest panel: the same link clicked again is news again.
  EXPECT_TRUE(f.pending.take());
  EXPECT_FALSE(f.pending.peek());
  f.router.handle_deep_link(guest_link("second"));
  EXPECT_EQ(f.guest_events, 3);
}

TEST(DeepLinkRouter, RefusedAndForeignLinksChangeNothing) {
  RouterFixture f;
  f.router.handle_deep_link(guest_link("a b"));
  f.router.handle_deep_link("https://example.com/");
  f.router.handle_deep_link(std::string(9000, 'x'));
  f.router.on_deep_link_event(R"(["org.velmora.tressavo:/oauth?state=s", "not a url"])");
  f.router.on_deep_link_event("not json");
  EXPECT_EQ(f.guest_events, 0);
  EXPECT_FALSE(f.pending.peek());
  EXPECT_TRUE(f.sign_ins.empty());
  // A second launch without links still brings the window forward.
  const std::vector<std::string> args = {"/usr/bin/tressavo"};
  f.router.on_second_instance(args, "/");
  EXPECT_EQ(f.focused, 1);
}

}  // namespace
