/*
 * Runs a browser sign-in end to end across two processes: one process starts the sign-in, and the
 * redirect link comes back to it through a second launch of the program over D-Bus. The test
 * stores a pending sign-in, obtains the redirect from a local identity provider, then delivers
 * that link three times, twice by a new process and once as an open-URL event. A SigningInInstance
 * holds what the first process shares between the router's callbacks and the test's checks.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "peers.hpp"
#include "tressavo/app/links/deep_link_router.hpp"
#include "tressavo/app/platform/second_launch.hpp"
#include "velmora/account/oauth_client.hpp"
#include "velmora/account/service_url.hpp"
#include "velmora/account/sign_in.hpp"

pid_t launch_second_instance(const std::vector<std::string>& args, const char* cwd,
                             const char* app_id);
int wait_pumping_main_loop(pid_t pid);

namespace {

namespace account = velmora::account;
using namespace tressavo::app::links;
using namespace tressavo::app::platform;

// GApplication is unique per id, so an id of the test's own keeps these launches away from a
// running copy of the program.
constexpr const char* sign_in_app_id = "org.velmora.tressavo.signintest";

// The first process: the deep-link router in front of the account layer's browser sign-in, the
// way the shell puts it in front of the core.
struct SigningInInstance {
  // Declared before `http`, whose initialiser takes this context's executor; members are built in
  // declaration order.
  boost::asio::io_context io;
  account::HttpClient http =
      account::build_http_client(account::HttpConfig{}, io.get_executor()).value();
  account::PendingSignIns pending;
  std::vector<account::SignInOutcome> outcomes;
  int focused = 0;
  // The callbacks capture `this`, so the instance must stay at one address while the router is in
  // use.
  DeepLinkRouter router{{[](std::string) { return true; }, [this] { ++focused; }, [] {},
                         [] { return true; },
                         [this](std::string link) {
                           outcomes.push_back(account::test::run(
                               io, account::complete_browser_sign_in(pending, std::move(link))));
                         }}};
};

// The value returned here becomes the second process's exit status, which the test compares with
// 0.
gint route_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto* first = static_cast<SigningInInstance*>(data);
  const CommandLine read = read_command_line(line);
  if (read.remote) first->router.on_second_instance(read.arguments, read.working_dir);
  return 0;
}

TEST(SecondLaunchSignIn, RedirectFromASecondProcessCompletesTheSignInOnce) {
  if (const auto why = account::test::idp_unavailable(); !why.empty()) GTEST_SKIP() << why;
  account::test::IdpPeer idp;
  ASSERT_TRUE(idp.ok()) << "testserver/idp/idp.js did not start";
  SigningInInstance first;
  const auto issuer = account::normalize_server_url(idp.issuer).value();
  auto client = account::test::run(
      first.io,
      account::discover_issuer(first.http, issuer, std::string(account::kDesktopClientId)));
  ASSERT_TRUE(client) << client.error();
  auto request = account::build_authorization_request(*client, "alice@example.test");
  ASSERT_TRUE(request);
  const auto sign_in_id = tressavo::common::Uuid::new_v7().value();
  // Stored before any redirect is delivered; the state, verifier and nonce must come from the same
  // request as the URL the browser visits.
  first.pending.insert(
      sign_in_id,
      account::PendingSignIn{"alice@example.test", *client, request->url, request->state,
                             request->code_verifier, client->redirect_uri, request->nonce});
  // The browser's part: the provider's pages up to the redirect to the program's scheme.
  const std::string redirect = account::test::run(
      first.io, account::test::browse_sign_in(first.http, idp.issuer, request->url, "alice"));
  ASSERT_TRUE(redirect.starts_with("org.velmora.tressavo:/oauth?")) << redirect;

  GApplication* app = g_application_new(sign_in_app_id, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "command-line", G_CALLBACK(route_command_line), &first);
  GError* error = nullptr;
  // Registering first makes this process the primary instance, so later launches with the same id
  // forward their command line here.
  ASSERT_TRUE(g_application_register(app, nullptr, &error)) << (error ? error->message : "");

  // The desktop hands the redirect to a new process, twice (a double click, a browser retry).
  for (int launch = 0; launch < 2; ++launch) {
    const pid_t pid = launch_second_instance({redirect}, "/", sign_in_app_id);
    // The second process waits for this one's answer, which is dispatched from the main loop, so a
    // plain blocking wait would stall both.
    EXPECT_EQ(wait_pumping_main_loop(pid), 0);
  }
  // And the same link once more by the open-URL event.
  first.router.on_deep_link_event(nlohmann::json::array({redirect}).dump());

  // The router's link callback adds one outcome per call, so three deliveries with one outcome
  // mean the repeats never reached it.
  ASSERT_EQ(first.outcomes.size(), 1u);
  EXPECT_EQ(first.outcomes[0].id, sign_in_id);
  ASSERT_TRUE(first.outcomes[0].tokens) << first.outcomes[0].tokens.error();
  EXPECT_FALSE(first.outcomes[0].tokens->access_token.expose().empty());
  // Each of the two launches should bring the window forward, even the one whose link is a repeat.
  EXPECT_GE(first.focused, 2);
  g_object_unref(app);
}

}  // namespace
