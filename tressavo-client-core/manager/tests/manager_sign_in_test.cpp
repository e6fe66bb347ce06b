// The end of a sign-in: its failures, and the session step against a scripted identity
// provider and chat server.
#include <gtest/gtest.h>

#include "../../../velmora-account/oauth/tests/peers.hpp"
#include "manager_fixture.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/manager/channel_helpers.hpp"
#include "tressavo/core/manager/member_views.hpp"

namespace tressavo::core::manager {
namespace {

using namespace test_support;

// ---- failed sign-ins ----

std::vector<std::string> logged;
// Turns each "sign-in failed" record into one line: the level, the message, then every field as
// name=value in the order it was logged. The expected strings below rely on that order, error
// before reason.
void log_capture(common::LogLevel level, std::string_view message,
                 std::span<const common::LogField> fields) {
  // Other messages are dropped so that a test can compare the whole list, including an empty one.
  if (message != "sign-in failed") return;
  // Any level but info becomes "other", so a failure logged at another level breaks the
  // comparison.
  std::string line = (level == common::LogLevel::info ? "info " : "other ") + std::string(message);
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
  logged.push_back(line);
}

// Captures the log for one scope. The constructor empties the shared list before it installs the
// sink, and the destructor takes the sink away again. Two of these must not overlap, because the
// end of the inner one would also stop the capture of the outer one.
struct LogCapture {
  LogCapture() {
    logged.clear();
    common::set_log_sink(log_capture);
  }
  ~LogCapture() { common::set_log_sink(nullptr); }
};

// Copies the sign-in events out while holding the sink's mutex, so the caller can compare them
// without the lock. Events of other kinds are left out, since a test may cause some along the way.
std::vector<CoreEvent> sign_in_events(RecordingSink& sink) {
  std::lock_guard lock(sink.mutex);
  std::vector<CoreEvent> out;
  for (const auto& e : sink.events)
    if (e.kind == model::EventKind::SignIn) out.push_back(e);
  return out;
}

// Each row fails a fresh pending sign-in with one error and checks the four effects together: the
// returned step, the emitted event, the log line and the removal from the pending ones.
TEST_F(ManagerTest, FailedSignInEndsThePendingOneWithItsReason) {
  auto m = start();
  ASSERT_TRUE(m);
  struct Case {
    CoreError error;
    const char* reason;
    std::string logged;
  };
  // The mapping goes by the kind of error and not just its class: the same server error path gives
  // notEnabled for its code, while an invalid argument is notFound as an account error but other
  // as a core error.
  const Case cases[] = {
      {AccountError::invalid("not a mail address"), "notFound",
       "error=invalid: not a mail address reason=NotFound"},
      {AccountError(AccountError::DnsRecordMissing{}), "dnsMissing",
       "error=tressavo DNS record missing reason=DnsMissing"},
      {CoreError::network("connection refused"), "unreachable",
       "error=network: connection refused reason=Unreachable"},
      {AccountError::oauth("access_denied"), "cancelled",
       "error=oauth: access_denied reason=Cancelled"},
      {AccountError(AccountError::DeviceCodeExpired{}), "expired",
       "error=device code expired reason=Expired"},
      {CoreError::server(model::ErrorCode::TressavoNotEnabled, "no user"), "notEnabled",
       "error=server: TressavoNotEnabled: no user reason=NotEnabled"},
      {CoreError::invalid("unknown sign-in"), "other",
       "error=invalid: unknown sign-in reason=Other"},
  };
  std::uint8_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // The rows use ids 70 to 76, one each, so what an earlier row left behind cannot satisfy a
    // later one.
    const auto sign_in = id_of(static_cast<std::uint8_t>(70 + n++));
    PendingAccount p;
    p.environment = *record_environment(record_of(1));
    m->put_pending_sign_in(sign_in, p);
    // Drops the events of the previous row, because the comparison below expects exactly one.
    sink->clear();
    LogCapture capture;
    const auto step = m->fail_sign_in(sign_in, c.error);
    const auto* failed = std::get_if<SignInStep::Failed>(&step.value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->sign_in_id, sign_in);
    EXPECT_EQ(sign_in_failure_text(failed->reason), c.reason);
    // The event must carry the same step the caller gets, so a listener and the caller cannot see
    // different reasons.
    EXPECT_EQ(sign_in_events(*sink), std::vector{sign_in_event(step)});
    EXPECT_EQ(logged, std::vector<std::string>{std::string("info sign-in failed ") + c.logged});
    // Gone: confirming it no longer finds it.
    EXPECT_EQ(run(m->add_account(sign_in)).error(), CoreError::invalid("unknown sign-in"));
  }
}

TEST_F(ManagerTest, FailingASignInThatIsNotPendingStillLogsEmitsAndReturns) {
  auto m = start();
  ASSERT_TRUE(m);
  // A second sign-in is pending here so the test can show that failing the nil id does not remove
  // it. It has an environment but no finished session.
  const auto other = id_of(80);
  PendingAccount p;
  p.environment = *record_environment(record_of(1));
  m->put_pending_sign_in(other, p);
  LogCapture capture;
  // A callback no pending sign-in accepted ends with the nil id.
  const auto step =
      m->fail_sign_in(common::Uuid{}, AccountError(AccountError::LoginStateMismatch{}));
  EXPECT_EQ(step, (SignInStep{SignInStep::Failed{common::Uuid{}, SignInFailure::Cancelled}}));
  EXPECT_EQ(sign_in_events(*sink), std::vector{sign_in_event(step)});
  EXPECT_EQ(logged, std::vector<std::string>{
                        "info sign-in failed error=login state mismatch reason=Cancelled"});
  // The other sign-in is untouched.
  EXPECT_EQ(run(m->add_account(other)).error(), CoreError::invalid("sign-in not finished"));
}

// ---- the session step of a sign-in ----

// The identity provider's userinfo and the chat server played by one scripted peer.
class SessionStepTest : public ManagerTest {
 protected:
  // The peer needs node. Both the skip and the failed assertion in SetUp keep the test body from
  // running, so a test never uses a null peer.
  void SetUp() override {
    ManagerTest::SetUp();
    if (!tressavo::testing::find_on_path("node")) GTEST_SKIP() << "node is not installed";
    peer = std::make_unique<velmora::account::test::ScriptedPeer>();
    ASSERT_TRUE(peer->ok()) << "the scripted peer did not start";
  }

  // Sets a single reply for one path on the peer. The 200 checked at the end is the peer's answer
  // to this request, not the scripted status. A failed check leaves only this helper, and the
  // calling test goes on.
  void script(Manager& m, const std::string& path, unsigned status, nlohmann::json body) {
    nlohmann::json ask{{"path", path}, {"replies", {{{"status", status}, {"body", body}}}}};
    auto r = run(velmora::account::test::post_json(m.http(), peer->url("/_script"), ask));
    ASSERT_EQ(r.status, 200u);
  }
  // The requests since the last call; `session_body` gets the body of POST /auth/session.
  std::vector<std::string> requested(Manager& m, nlohmann::json* session_body = nullptr) {
    // Without a session request in the log, session_body stays as the caller passed it; a null
    // value therefore tells the caller that none was sent.
    auto log = run(velmora::account::test::get_json(m.http(), peer->url("/_log")));
    std::vector<std::string> paths;
    for (const auto& e : log) {
      paths.push_back(e.at("method").get<std::string>() + " " + e.at("path").get<std::string>());
      if (session_body && paths.back() == "POST /api/v1/auth/session")
        *session_body = nlohmann::json::parse(e.at("body").get<std::string>());
    }
    return paths;
  }

  velmora::account::OAuthClient client(Manager& m) {
    // Only userinfo is asked here.
    return velmora::account::OAuthClient{record_environment(record_of(1))->issuer,
                                         "",
                                         "",
                                         peer->url("/userinfo"),
                                         "",
                                         std::nullopt,
                                         "velmora-desktop",
                                         "",
                                         std::nullopt,
                                         m.http(),
                                         std::nullopt};
  }
  // Keeps the issuer of the first record but replaces its chat server with the peer. With false
  // the server stays empty, which drives the "no chat server" row.
  velmora::account::Environment environment(bool chat_server = true) {
    auto env = *record_environment(record_of(1));
    env.tressavo.reset();
    if (chat_server) env.tressavo = velmora::account::normalize_server_url(peer->url()).value();
    return env;
  }

  std::unique_ptr<velmora::account::test::ScriptedPeer> peer;
};

// Runs complete_sign_in once per row against scripted replies and compares the step, its event,
// the requests in order and the log. Every row then tries to confirm the sign-in, which works only
// where the step was a confirm.
TEST_F(SessionStepTest, EveryEndOfTheSessionStep) {
  // An account of this issuer is there and does not wait for a sign-in (it is idle).
  auto existing = record_of(1);
  // The record must be saved before the start, since the "already added" row relies on the manager
  // knowing it.
  save_records({existing});
  auto m = start();
  ASSERT_TRUE(m);
  const auto newcomer = record_of(9);
  const nlohmann::json userinfo{{"sub", "sub-9"}, {"email", "new@example.test"}, {"name", "Nina"}};
  // Encoding a model value gives the reply the wire format's own shape, and parsing it back lets
  // the session reply below borrow its company and refresh_deadline.
  nlohmann::json me = nlohmann::json::parse(wire::encode_json_text([&] {
    model::Me v;
    v.user.id = newcomer.user_id;
    v.user.display_name = "Nina";
    v.company.name = newcomer.company_name;
    return v;
  }()));
  nlohmann::json session{{"session", "fresh-session"},
                         {"device_id", common::to_string(newcomer.device_id)},
                         {"user_id", common::to_string(newcomer.user_id)},
                         {"company", me.at("company")},
                         {"refresh_deadline", me.at("refresh_deadline")}};
  // The change touches the session reply alone; the reply of /api/v1/me keeps the record's company
  // name. The confirm row expects "Example Inc", so the name shown has to come from the session.
  session["company"]["name"] = "Example Inc";
  const nlohmann::json not_enabled{
      {"error", {{"code", "TRESSAVO_NOT_ENABLED"}, {"message", "no user has this identity"}}}};

  struct Reply {
    std::string path;
    unsigned status;
    nlohmann::json body;
  };
  struct Case {
    const char* name;
    bool pending;
    bool chat_server;
    std::vector<Reply> replies;
    std::string step;  // the step's JSON without "signInId"
    std::vector<std::string> requests;
    const char* logged;  // nullptr: nothing logged
  };
  const std::string userinfo_get = "GET /userinfo";
  const std::string session_post = "POST /api/v1/auth/session";
  // The rows get further one after another: no request for an unknown sign-in, userinfo alone for
  // the next three, then the session POST, and finally /api/v1/me. "already added" answers with
  // the sub of the saved account and is the one failed step that logs nothing.
  const Case cases[] = {
      {"not pending",
       false,
       true,
       {},
       R"({"type":"failed","reason":"other"})",
       {},
       "error=invalid: unknown sign-in reason=Other"},
      {"userinfo refused",
       true,
       true,
       {{"/userinfo", 401, nlohmann::json::object()}},
       R"({"type":"failed","reason":"other"})",
       {userinfo_get},
       "error=token rejected reason=Other"},
      {"already added",
       true,
       true,
       {{"/userinfo", 200, {{"sub", existing.sub}, {"email", existing.email}}}},
       R"({"type":"failed","reason":"alreadyAdded"})",
       {userinfo_get},
       nullptr},
      {"no chat server",
       true,
       false,
       {{"/userinfo", 200, userinfo}},
       R"({"type":"failed","reason":"notFound"})",
       {userinfo_get},
       "error=no velmora environment found reason=NotFound"},
      {"not enabled",
       true,
       true,
       {{"/userinfo", 200, userinfo}, {"/api/v1/auth/session", 403, not_enabled}},
       R"({"type":"failed","reason":"notEnabled"})",
       {userinfo_get, session_post},
       "error=server: TressavoNotEnabled: no user has this identity reason=NotEnabled"},
      {"confirm",
       true,
       true,
       {{"/userinfo", 200, userinfo},
        {"/api/v1/auth/session", 200, session},
        {"/api/v1/me", 200, me}},
       R"({"type":"confirm","email":"new@example.test","displayName":"Nina",)"
       R"("companyName":"Example Inc"})",
       {userinfo_get, session_post, "GET /api/v1/me"},
       nullptr},
  };
  std::uint8_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sign_in = id_of(static_cast<std::uint8_t>(90 + n++));
    // The first row skips this, so its id is unknown to the manager.
    if (c.pending)
      m->put_pending_sign_in(
          sign_in,
          PendingAccount{"typed@example.test", environment(c.chat_server), std::nullopt, {}});
    // Scripting also talks to the peer, so the log is read and discarded after the loop; the later
    // comparison then holds just the requests of the step.
    for (const auto& r : c.replies) script(*m, r.path, r.status, r.body);
    (void)requested(*m);
    sink->clear();
    LogCapture capture;
    velmora::account::TokenSet tokens;
    tokens.access_token = common::Secret("provider-access");
    const auto step = run(m->complete_sign_in(sign_in, client(*m), tokens));
    auto json = sign_in_step_json(step);
    EXPECT_EQ(json.at("signInId"), common::to_string(sign_in));
    // The id differs from row to row and was checked above. The rest is compared as text, so the
    // order of the members counts too.
    json.erase("signInId");
    EXPECT_EQ(json.dump(), c.step);
    EXPECT_EQ(sign_in_events(*sink), std::vector{sign_in_event(step)});
    nlohmann::json session_body;
    EXPECT_EQ(requested(*m, &session_body), c.requests);
    // Only the "not enabled" and "confirm" rows get as far as the session POST, so the others skip
    // these checks.
    if (!session_body.is_null()) {
      // The issuer and this device as the configuration names it; no push service reaches
      // this platform, so no push member is sent.
      EXPECT_EQ(session_body.at("issuer"), environment().issuer.url);
      const auto& device = session_body.at("device");
      EXPECT_EQ(device.at("name"), m->config().device_label);
      EXPECT_EQ(device.at("client_version"), m->config().client_version);
      // Parsed objects list their keys alphabetically, whatever order was sent, so this checks for
      // exactly these three members.
      std::vector<std::string> keys;
      for (const auto& [k, v] : device.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"client_version", "name", "platform"}));
    }
    EXPECT_EQ(logged, c.logged
                          ? std::vector<std::string>{std::string("info sign-in failed ") + c.logged}
                          : std::vector<std::string>{});
    auto confirmed = run(m->add_account(sign_in));
    if (std::holds_alternative<SignInStep::Failed>(step.value)) {
      // A failed sign-in is no longer pending.
      EXPECT_EQ(confirmed.error(), CoreError::invalid("unknown sign-in"));
      continue;
    }
    // The confirmed sign-in becomes the account, and the done step names it.
    ASSERT_TRUE(confirmed) << confirmed.error().text();
    // The token of the session reply must be stored under the new account's id, not the sign-in's.
    EXPECT_EQ((*secrets->get(session_secret_key(*confirmed)))->expose(), "fresh-session");
    // The confirm event is still in the sink, so the done event is looked for at the end.
    EXPECT_EQ(sign_in_events(*sink).back(),
              sign_in_event(SignInStep{SignInStep::Done{sign_in, *confirmed}}));
  }
}

// Checks that one call fetches one page, joins members with their users, and passes on the cursor
// or the server's error.
TEST_F(SessionStepTest, ListingMembersAsksForTheFirstPageAndAnswersItsViews) {
  auto a = record_of(1);
  // The peer's address has to be in the record before it is saved and the manager starts.
  a.environment.tressavo = peer->url();
  save_records({a});
  auto m = start();
  ASSERT_TRUE(m);
  const auto channel = id_of(61);
  model::ChannelMemberList page;
  for (std::uint8_t i = 0; i < 200; ++i) {
    auto id = id_of(i);
    id.bytes[14] = 1;
    // The first member is the account's own user; this replaces the whole id, including the byte
    // set just above.
    if (i == 0) id = a.user_id;
    // Roles and names travel in two lists tied together by the user id, so both entries need the
    // same one.
    page.members.push_back({id, model::ChannelRole::member, common::Timestamp{}});
    model::User u;
    u.id = id;
    // Adding 1000 keeps every number at four digits, so the names sort as text in page order: i =
    // 199 gives "member 1199", the last one expected below.
    u.display_name = i == 0 ? "me" : "member " + std::to_string(1000 + i);
    page.users.push_back(u);
  }
  page.next_cursor = "page-2";
  const std::string members_path = "/api/v1/channels/" + common::to_string(channel) + "/members";
  script(*m, members_path, 200, nlohmann::json::parse(wire::encode_json_text(page)));
  (void)requested(*m);
  auto listed = run(list_channel_members(m, a.id, channel));
  ASSERT_TRUE(listed) << listed.error().text();
  // A single GET although the page names a next cursor: the helper hands the cursor back and does
  // not follow it.
  EXPECT_EQ(requested(*m), std::vector<std::string>{"GET " + members_path + "?limit=200"});
  ASSERT_EQ(listed->members.size(), 200u);
  EXPECT_EQ(listed->members.front().user.name, "me");
  EXPECT_EQ(listed->members.back().user.name, "member 1199");
  EXPECT_EQ(listed->next_cursor, "page-2");
  // The count equals the members of this page, even though the cursor says more may follow.
  EXPECT_EQ(listed->member_count, 200u);
  // The server's error is the helper's.
  script(*m, members_path, 404,
         {{"error", {{"code", "NOT_FOUND"}, {"message", "no such channel"}}}});
  auto missing = run(list_channel_members(m, a.id, channel));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<CoreError::Server>()) << missing.error().text();
}

}  // namespace
}  // namespace tressavo::core::manager
