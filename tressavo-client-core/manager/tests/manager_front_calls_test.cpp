// What the shell and the command layer call on the manager besides its main paths: the browser
// half of a sign-in, cancelling one, the small per-account setters and lookups, the change
// signal.
#include <gtest/gtest.h>

#include "manager_fixture.hpp"
#include "tressavo/core/manager/account_lookups.hpp"
#include "tressavo/core/manager/browser_sign_in.hpp"

namespace tressavo::core::manager {
namespace {

using namespace test_support;

// Serves as the redirect of the client and of the pending sign-in, and as the start of every link
// the tests feed back.
constexpr const char* kRedirect = "org.velmora.tressavo:/oauth";

std::vector<CoreEvent> sign_in_events_of(RecordingSink& sink) {
  std::lock_guard lock(sink.mutex);
  std::vector<CoreEvent> out;
  for (const auto& e : sink.events)
    if (e.type() == "signIn") out.push_back(e);
  return out;
}

// The state is what ties a redirect to this sign-in, so each one in a test gets its own. The
// issuer matches the environment that account_half() puts in the other half.
velmora::account::PendingSignIn browser_half(Manager& m, std::string state) {
  velmora::account::OAuthClient client{record_environment(record_of(1))->issuer,
                                       "",
                                       "",
                                       "",
                                       "",
                                       std::nullopt,
                                       "velmora-desktop",
                                       kRedirect,
                                       std::nullopt,
                                       m.http(),
                                       std::nullopt};
  return velmora::account::PendingSignIn{"",
                                         std::move(client),
                                         "",
                                         common::Secret(std::move(state)),
                                         common::Secret("verifier"),
                                         kRedirect,
                                         common::Secret()};
}

// The error of oauth_client_for_issuer, none on success.
boost::asio::awaitable<std::optional<CoreError>> client_error(
    Manager& m, std::optional<velmora::account::WebOAuthConfig> web, std::string issuer) {
  auto op = oauth_client_for_issuer(std::move(web), std::move(issuer), m.http());
  auto got = co_await std::move(op);
  if (got) co_return std::nullopt;
  co_return got.error();
}

// Has an environment but no ready part, so the sign-in counts as unfinished and add_account
// refuses it until that part is filled in.
PendingAccount account_half() {
  PendingAccount p;
  p.environment = *record_environment(record_of(1));
  return p;
}

TEST_F(ManagerTest, ARedirectEndsTheSignInWhoseStateItCarries) {
  auto m = start();
  ASSERT_TRUE(m);
  const std::string base = kRedirect;
  struct Case {
    const char* name;
    std::uint8_t pending;
    std::string link;
    bool matched;  // else the nil sign-in fails
  };
  // Only the first link has both the right state and the exact redirect URI. The last two carry
  // the right state on a different URI, which shows that the state alone is not enough.
  const Case cases[] = {
      {"the provider refused", 90, base + "?state=s90&error=access_denied", true},
      {"another state", 91, base + "?state=other&code=c", false},
      {"not the redirect URI", 92, "https://evil.test/oauth?state=s92&code=c", false},
      {"a further path segment", 93, base + "/more?state=s93&code=c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = id_of(c.pending);
    // The state is built from the case's number, so sign-in 90 waits for "s90", just as its link
    // says.
    m->put_pending_sign_in(id, account_half(), browser_half(*m, "s" + std::to_string(c.pending)));
    sink->clear();
    const auto step = run(complete_sign_in(m, c.link));
    // Each case ends as Cancelled; what differs is the id, that of the sign-in for a match and the
    // nil one otherwise.
    const SignInStep expected{
        SignInStep::Failed{c.matched ? id : common::Uuid{}, SignInFailure::Cancelled}};
    EXPECT_EQ(step, expected);
    // One event and no more, with the same content as the step returned to the caller.
    EXPECT_EQ(sign_in_events_of(*sink), std::vector{sign_in_event(step)});
    // The matched sign-in is over; the others still wait for their own redirect.
    EXPECT_EQ(m->oauth_sign_ins().contains(id), !c.matched);
    // The message tells the two outcomes apart: an ended sign-in is unknown, a waiting one is
    // still there but not finished. The waiting ones stay in the manager during the later cases.
    EXPECT_EQ(run(m->add_account(id)).error(),
              CoreError::invalid(c.matched ? "unknown sign-in" : "sign-in not finished"));
  }
}

TEST_F(ManagerTest, ACancelledSignInEndsQuietlyAndItsRedirectMatchesNothing) {
  auto m = start();
  ASSERT_TRUE(m);
  const auto id = id_of(94);
  m->put_pending_sign_in(id, account_half(), browser_half(*m, "s94"));
  sink->clear();
  // Returns whether there was something to cancel, so the same call further down gives false.
  EXPECT_TRUE(m->cancel_sign_in(id));
  EXPECT_TRUE(sign_in_events_of(*sink).empty()) << "the person asked for it: no failure";
  EXPECT_FALSE(m->oauth_sign_ins().contains(id));
  EXPECT_EQ(run(m->add_account(id)).error(), CoreError::invalid("unknown sign-in"));
  EXPECT_FALSE(m->cancel_sign_in(id)) << "nothing left to cancel";
  // The state and the URI would have fitted before the cancel; with the sign-in gone the redirect
  // ends as the nil one.
  const auto late = run(complete_sign_in(m, std::string(kRedirect) + "?state=s94&code=c"));
  EXPECT_EQ(late, (SignInStep{SignInStep::Failed{common::Uuid{}, SignInFailure::Cancelled}}));
}

// An abandoned sign-in does not stay for the process's life: past its lifetime it ends as
// "expired" (its redirect then matches nothing), and a chat session already opened for it is
// revoked. A device code keeps its sign-in until the code's own deadline.
TEST_F(ManagerTest, PendingSignInsExpireAndTheirSessionsAreRevoked) {
  std::vector<std::string> revoked;
  // The seam stands in for the call to the chat server and notes the session it would end. It is
  // set before start() so that the manager has it from the beginning.
  seams.delete_session = [&](const AccountRecord&,
                             const common::Secret& s) -> boost::asio::awaitable<void> {
    revoked.push_back(s.expose());
    co_return;
  };
  auto m = start();
  ASSERT_TRUE(m);
  // Three sign-ins begun at the same moment: one waiting for its browser, one whose chat session
  // is already open, and one with a later deadline.
  const auto browser = id_of(81), ready = id_of(82), device = id_of(83);
  m->put_pending_sign_in(browser, account_half(), browser_half(*m, "s81"));
  PendingAccount finished = account_half();
  finished.ready = ReadySignIn{};
  finished.ready->session.session = common::Secret("session-of-82");
  m->put_pending_sign_in(ready, std::move(finished), browser_half(*m, "s82"));
  m->put_pending_sign_in(device, account_half(), browser_half(*m, "s83"));
  // One hour from now in microseconds, which replaces the usual lifetime for this sign-in alone.
  m->extend_pending_sign_in(device, common::Timestamp{clock->wall_now().micros + 3'600'000'000});
  sink->clear();

  // Nothing else happens meanwhile: the manager's own timer ends them.
  clock->advance(PENDING_SIGN_IN_LIFETIME - 1s);
  settle();
  EXPECT_TRUE(sign_in_events_of(*sink).empty());
  clock->advance(1s);
  settle();
  // Only the finished sign-in had a session to revoke, though two sign-ins ended.
  EXPECT_EQ(revoked, std::vector<std::string>{"session-of-82"});
  const auto events = sign_in_events_of(*sink);
  // One event each for the browser and the ready sign-in; the extended one is still waiting and
  // says nothing.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_NE(e.data.find(R"("reason":"expired")"), std::string::npos);
  EXPECT_FALSE(m->oauth_sign_ins().contains(browser));
  EXPECT_TRUE(m->oauth_sign_ins().contains(device));
  const auto late = run(complete_sign_in(m, std::string(kRedirect) + "?state=s81&code=c"));
  EXPECT_EQ(late, (SignInStep{SignInStep::Failed{common::Uuid{}, SignInFailure::Cancelled}}));
  // The lifetime plus 31 minutes must reach the one-hour deadline, so this step counts on
  // PENDING_SIGN_IN_LIFETIME being at least 29 minutes. The check before it needs the lifetime to
  // be shorter than an hour.
  clock->advance(31min);
  settle();
  EXPECT_FALSE(m->oauth_sign_ins().contains(device));
  // Returns how many sign-ins it ended; zero shows that the timer had already dealt with all of
  // them.
  EXPECT_EQ(m->expire_pending_sign_ins(), 0u) << "nothing left to end";
}

// A person who cancels after the chat session opened leaves no unknown device on the server.
TEST_F(ManagerTest, CancellingAFinishedSignInRevokesItsSession) {
  std::vector<std::string> revoked;
  seams.delete_session = [&](const AccountRecord& r,
                             const common::Secret& s) -> boost::asio::awaitable<void> {
    // Revoking needs to know which chat server holds the session, so the record passed in has to
    // carry its address.
    EXPECT_TRUE(r.environment.tressavo);
    revoked.push_back(s.expose());
    co_return;
  };
  auto m = start();
  ASSERT_TRUE(m);
  PendingAccount finished = account_half();
  finished.ready = ReadySignIn{};
  finished.ready->session.session = common::Secret("session-of-84");
  m->put_pending_sign_in(id_of(84), std::move(finished), browser_half(*m, "s84"));
  m->put_pending_sign_in(id_of(85), account_half(), browser_half(*m, "s85"));
  EXPECT_TRUE(m->cancel_sign_in(id_of(84)));
  EXPECT_TRUE(m->cancel_sign_in(id_of(85)));
  // Lets the loop run the revocation, which is a coroutine and makes no progress while nobody
  // drives io.
  settle();
  // Sign-in 85 was cancelled as well, but it had no ready part and so no session to revoke.
  EXPECT_EQ(revoked, std::vector<std::string>{"session-of-84"});
}

TEST_F(ManagerTest, AWebConfigurationTakesOnlyItsIssuers) {
  auto m = start();
  ASSERT_TRUE(m);
  // The last member lists the issuers this client is registered for; the one asked for below is
  // not among them.
  velmora::account::WebOAuthConfig web{"web-client",
                                       common::Secret("secret"),
                                       "https://app.example.test/cb",
                                       {"https://idp.other.test"}};
  EXPECT_EQ(run(client_error(*m, web, "https://idp.example.test")),
            CoreError::invalid("issuer is not configured for web login"));
  // An issuer that is no service URL never reaches the network.
  EXPECT_TRUE(run(client_error(*m, std::nullopt, "ftp://idp.example.test")).has_value());
}

TEST_F(ManagerTest, SmallSettersAndLookupsOfAnOpenAccount) {
  auto one = record_of(1);
  // A base address with a path and a trailing slash, to show further down that the webhook path is
  // appended to "/chat" without a doubled slash.
  one.environment.tressavo = "http://127.0.0.1:9/chat/";
  save_records({one});
  const auto seen = std::uint64_t{0};
  auto m = start();
  ASSERT_TRUE(m);
  // Zero stands for a watcher that has seen nothing yet, so any count above it tells that watcher
  // to look again.
  EXPECT_GT(m->change_signal().count(), seen) << "a runtime started";

  m->set_utc_offset_minutes(-330);
  // A negative offset that is no whole number of hours comes back unchanged.
  EXPECT_EQ(m->utc_offset_minutes(), -330);

  const common::Timestamp when{1'800'000'000'000'000};
  ASSERT_TRUE(m->set_last_used(one.id, when));
  EXPECT_EQ(m->active_account_summary(one.id)->last_used, when);
  EXPECT_EQ(m->set_last_used(id_of(9), when).error(), CoreError(CoreError::UnknownAccount{}));

  EXPECT_EQ(webhook_base_url(*m, one.id), "http://127.0.0.1:9/chat/api/slack/");
  EXPECT_EQ(webhook_base_url(*m, id_of(9)).error(), CoreError(CoreError::UnknownAccount{}));

  const auto channel = id_of(60);
  // Asked before the channel exists, so that the later answer can only come from the record
  // written in between.
  EXPECT_EQ(channel_kind_of(*m, one.id, channel).error(), CoreError::invalid("unknown channel"));
  // A snapshot gives access to the runtime's state itself and not a copy, so what is written here
  // is seen by the manager's next lookup.
  for (auto& s : m->account_snapshots()) {
    if (s.id != one.id) continue;
    s.state->with_write([&](engine::RuntimeStateData& d) {
      store::ChannelRecord r;
      r.id = channel;
      r.kind = model::ChannelKind::dm;
      d.channels[channel] = r;
    });
  }
  EXPECT_EQ(channel_kind_of(*m, one.id, channel), model::ChannelKind::dm);
  EXPECT_EQ(channel_kind_of(*m, id_of(9), channel).error(), CoreError(CoreError::UnknownAccount{}));
}

TEST_F(ManagerTest, PeopleViewsShowTheGivenRecordsOverTheRuntimesCopies) {
  auto one = record_of(1), guest = record_of(2, true);
  save_records({one, guest});
  auto m = start();
  ASSERT_TRUE(m);
  GuestLease ended;
  // One second before the clock's present time, in microseconds.
  ended.until = common::Timestamp{clock->wall_now().micros - 1'000'000};
  ASSERT_TRUE(m->set_guest_lease(guest.id, ended));
  auto person = [](std::uint8_t n, std::string name, model::Role role = model::Role::member) {
    model::User u;
    u.id = id_of(n);
    u.display_name = std::move(name);
    u.role = role;
    return u;
  };
  for (auto& s : m->account_snapshots()) {
    s.state->with_write([&](engine::RuntimeStateData& d) {
      // The runtime knows 70 under an old name and 72, who is not asked for; 71 is unknown to it.
      // Only 70 has a picture.
      d.users[id_of(70)] = person(70, "Old name");
      d.users[id_of(72)] = person(72, "Kept");
      d.avatars[id_of(70)] = "data:image/png;base64,AA==";
      d.me = model::Me{};
      // Person 101 is the account's own user, which is how a given record with that id can be
      // marked as is_me whatever its name.
      d.me->user = person(101, "Me");
    });
  }
  const std::vector<model::User> given{person(71, "Guest", model::Role::guest),
                                       person(70, "New name"), person(101, "Me again")};
  auto views = people_views(*m, one.id, given);
  ASSERT_TRUE(views) << views.error();
  // Three records in, three views out: person 72 is known to the runtime but does not appear,
  // since the given list alone decides who is shown.
  ASSERT_EQ(views->size(), 3u);
  // In the order given; a given record wins over the runtime's, whose picture stays.
  EXPECT_EQ((*views)[0].id, id_of(71));
  EXPECT_EQ((*views)[0].name, "Guest");
  // The guest mark comes from the role in the given record, as the runtime holds nothing about 71.
  EXPECT_TRUE((*views)[0].guest);
  EXPECT_EQ((*views)[1].name, "New name");
  EXPECT_EQ((*views)[1].avatar_url, "data:image/png;base64,AA==");
  EXPECT_EQ((*views)[2].name, "Me again");
  EXPECT_TRUE((*views)[2].is_me);
  // An empty list gives an empty answer, not everyone the runtime knows and not an error.
  EXPECT_TRUE(people_views(*m, one.id, {})->empty());
  EXPECT_EQ(people_views(*m, id_of(9), given).error(), CoreError(CoreError::UnknownAccount{}));
  // A guest whose lease ended a second ago is gone.
  EXPECT_EQ(people_views(*m, guest.id, given).error(), CoreError(CoreError::UnknownAccount{}));
}

}  // namespace
}  // namespace tressavo::core::manager
