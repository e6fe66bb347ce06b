// Discovery against real peers on loopback: dnsmasq serving the SRV and TXT records, the Node
// DoH forwarder in front of it, and Node locate services (https ones found through SRV, the
// plain-http account service of the build last).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../../../dns/tests/dnsmasq.hpp"
#include "../../../dns/tests/log_capture.hpp"
#include "../../../dns/tests/run_until_done.hpp"
#include "peers.hpp"
#include "tressavo/testing/test_ca.hpp"
#include "velmora/account/discovery.hpp"

namespace velmora::account {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using namespace test;

ServiceUrl url(const std::string& text) { return normalize_server_url(text).value(); }

// One set of peers for the whole suite: starting them is most of its time.
struct Peers {
  std::string ca_dir;
  std::unique_ptr<NodePeer> failing_locate, srv_locate, account_service, doh;
  std::unique_ptr<Dnsmasq> dns;
};
// Stays null when dnsmasq or Node is unavailable; SetUp skips the tests before anything
// dereferences it.
Peers* peers = nullptr;

// The peers are shared by the suite, while each test gets its own io_context, HTTP client and
// resolver. State kept inside the peers, such as their request logs, therefore carries over from
// one test to the next.
class Discovery : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Only leaves the peers unstarted; SetUp repeats both checks and does the skipping, with the
    // reason.
    if (!Dnsmasq::unavailable().empty() || !tressavo::testing::node_unavailable({}).empty()) return;
    peers = new Peers;
    peers->ca_dir = tressavo::testing::test_ca_dir().value().string();
    const json srv_env = {{"issuer", "https://idp.srv.test"},
                          {"tressavo", "https://chat.srv.test"}};
    // The locate services start before dnsmasq because their ports are written into its SRV
    // records.
    peers->failing_locate = locate_service({{"ada@srv.test", {{"status", 500}}}}, peers->ca_dir);
    peers->srv_locate = locate_service({{"ada@srv.test", document(srv_env)}}, peers->ca_dir);
    peers->account_service = locate_service({
        {"bob@plain.test", document({{"issuer", "http://127.0.0.1:9/realms/bob"},
                                     {"tressavo", "http://127.0.0.1:8080"},
                                     {"unknown", {1, 2}}})},
        {"big@plain.test", {{"status", 200}, {"large", 16385}}},
        {"noissuer@plain.test", document({{"tressavo", "https://chat.example"}})},
        {"trailing@plain.test", {{"status", 200}, {"body", R"({"issuer":"https://i.example"}x)"}}},
        {"teapot@plain.test", {{"status", 418}}},
        {"nocontent@plain.test", {{"status", 204}}},
        {"down@plain.test", {{"status", 503}}},
        {"ada@srv.test", document({{"issuer", "https://wrong.example"}})},
    });
    // The numbers of an SRV entry are port, priority and weight, and the lower priority is tried
    // first. For hosted.test the foreign IMAP host has priority 0 and the maker's has 1; for
    // srv.test the failing locate service has 0 and the working one 1.
    peers->dns = std::make_unique<Dnsmasq>(
        "test",
        std::vector<std::string>{
            "--srv-host=_tressavo._tcp.hosted.test,chat.velmora.net,443,0,0",
            "--srv-host=_imaps._tcp.hosted.test,imap.other.example,993,0,0",
            "--srv-host=_imaps._tcp.hosted.test,imap.velmora.net,993,1,0",
            "--srv-host=_velmora-drive._tcp.hosted.test,drive.velmora.net,443,0,0",
            "--srv-host=_imaps._tcp.mailonly.test,imap.velmora.net,993,0,0",
            "--srv-host=_velmora._tcp.srv.test,localhost," +
                std::to_string(peers->failing_locate->port) + ",0,0",
            "--srv-host=_velmora._tcp.srv.test,localhost," +
                std::to_string(peers->srv_locate->port) + ",1,0",
            // On the command line (unlike in its configuration file) dnsmasq keeps quotes;
            // commas separate the character-strings of one record.
            "--txt-record=_velmora.txt.test,v=velmora1 tressavo=http://chat.txt.test "
            "issuer=https://bad.txt.test",
            "--txt-record=_velmora.txt.test,V=VELMORA1 issuer=https://idp.txt.test,"
            " tressavo=https://chat.txt.test:8443",
            "--txt-record=_velmora.noissuer.test,v=velmora1 tressavo=https://chat.noissuer.test",
            "--txt-record=_velmora.outside.test,v=velmora1 issuer=https://idp.elsewhere.example "
            "tressavo=https://chat.other.example drive=https://drive.outside.test",
            "--txt-record=_velmora.mixed.test,v=velmora1 issuer=https://id.mixed.test "
            "tressavo=https://chat.velmora.net",
            "--host-record=alias-target.test,127.0.0.1",
            "--cname=_velmora.alias.test,_velmora.txt.test",
        });
    // Comes last because it forwards to the address of the running dnsmasq.
    peers->doh = std::make_unique<NodePeer>(
        "doh/doh.js",
        std::vector<std::string>{"--upstream", peers->dns->address(), "--tls", peers->ca_dir});
  }
  static void TearDownTestSuite() {
    // Also right when nothing was started, since deleting a null pointer does nothing.
    delete peers;
    peers = nullptr;
  }

 protected:
  void SetUp() override {
    if (!Dnsmasq::unavailable().empty()) GTEST_SKIP() << Dnsmasq::unavailable();
    if (const auto why = tressavo::testing::node_unavailable({}); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(peers && peers->dns->running()) << "dnsmasq did not start";
    HttpConfig config;
    // The https peers on loopback use certificates of the test CA, which the client must be told
    // to accept.
    config.tls.extra_ca_file = peers->ca_dir + "/ca.pem";
    client_.emplace(build_http_client(config, io_.get_executor()).value());
    udp_.nameservers = {peers->dns->endpoint()};
    // Leaves dnsmasq as the one source of answers, with no DNS over HTTPS to turn to when a query
    // fails.
    udp_.doh_url.clear();
  }

  // A host left to confirm comes back as Invalid "confirm {host}", to compare in one value.
  Result<Environment, AccountError> discover(const DnsResolver& resolver, const std::string& email,
                                             std::optional<std::string> confirmed = std::nullopt) {
    // Discovery runs to its end on the test's io_context. An error leaves through TRY, so callers
    // can compare it directly.
    auto found =
        TRY(run(io_, discover_environment(resolver, *client_, service(), email, confirmed)));
    if (!found.environment)
      return std::unexpected(AccountError::invalid("confirm " + found.confirm_host));
    // A result carries either an environment or hosts to confirm, not both.
    EXPECT_TRUE(found.confirm_host.empty());
    return *std::move(found.environment);
  }
  ServiceUrl service() const { return url("http://" + peers->account_service->url("127.0.0.1")); }
  // Asks a peer which requests it has received. The scheme has to match how the peer was started:
  // https for the two SRV locate services. The list covers the whole suite so far, so a test that
  // wants its own request takes the last entry.
  json requests(const NodePeer& peer, const std::string& scheme) {
    HttpRequest request;
    request.url = scheme + peer.url("127.0.0.1", "/requests");
    const auto reply = run(io_, fetch(*client_, std::move(request), 65536)).value();
    return json::parse(reply.body);
  }

  // Declared before the client built on its executor, so it is destroyed after it.
  asio::io_context io_;
  // Optional because it can only be built in SetUp, once the CA directory is known.
  std::optional<HttpClient> client_;
  DnsResolver udp_;
};

// The domain has neither a TXT record nor a locate service. The issuer comes from the maker's IMAP
// host although another IMAP record has the better priority, and chat and drive come from their
// own SRV records.
TEST_F(Discovery, HostedOrganisationFromSrvRecordsAlone) {
  const auto env = discover(udp_, "ada@hosted.test");
  ASSERT_TRUE(env.has_value()) << env.error();
  EXPECT_EQ(env->issuer, url("https://imap.velmora.net"));
  EXPECT_EQ(env->tressavo, url("https://chat.velmora.net"));
  EXPECT_EQ(env->drive, url("https://drive.velmora.net"));
  // No record names a meeting service, so the built-in one is filled in; webmail has no such
  // default and stays empty.
  EXPECT_EQ(env->meet, url(std::string(default_meeting_url)));
  EXPECT_FALSE(env->webmail);
}

// Two different failures: mail at the maker without a chat record is a gap in the domain's DNS,
// while a domain with no records at all, unknown to the account service too, simply has no
// environment.
TEST_F(Discovery, MakerMailWithoutChatRecordIsReported) {
  EXPECT_EQ(discover(udp_, "mo@mailonly.test"),
            std::unexpected(AccountError(AccountError::DnsRecordMissing{})));
  EXPECT_EQ(discover(udp_, "nobody@nothing.test"),
            std::unexpected(AccountError(AccountError::NoEnvironment{})));
}

TEST_F(Discovery, LocateServiceFromSrvTriesTheNextRecordAfterAFailure) {
  // The SRV target is outside srv.test: nothing is sent there until the person accepts it.
  EXPECT_EQ(discover(udp_, "ada@srv.test"),
            std::unexpected(AccountError::invalid("confirm localhost")));
  // Accepting some other host does not count as accepting this one.
  EXPECT_EQ(discover(udp_, "ada@srv.test", "other.example"),
            std::unexpected(AccountError::invalid("confirm localhost")));
  // Relies on no other test sending a locate request to these two peers, because their request
  // lists last for the whole suite. A new test that confirms localhost for srv.test could break
  // this check.
  for (const auto* peer : {peers->failing_locate.get(), peers->srv_locate.get()})
    EXPECT_TRUE(requests(*peer, "https://").empty());
  // Starts after the refused attempts, so that the captured lines belong to the confirmed
  // discovery.
  LogCapture log;
  const auto env = discover(udp_, "  ADA@Srv.Test ", "localhost");
  ASSERT_TRUE(env.has_value()) << env.error();
  EXPECT_EQ(env->issuer, url("https://idp.srv.test"));
  EXPECT_EQ(env->tressavo, url("https://chat.srv.test"));
  // This service has priority 0 and answers 500, so its failure must be logged before the record
  // with priority 1 supplies the environment.
  const std::string failed = "https://localhost:" + std::to_string(peers->failing_locate->port);
  EXPECT_NE(std::ranges::find(log.lines(), "locate via SRV failed url=" + failed +
                                               " error=network: locate: HTTP 500"),
            log.lines().end());
  // The trimmed, lower-cased address went to both, percent-encoded, asking for JSON.
  for (const auto* peer : {peers->failing_locate.get(), peers->srv_locate.get()}) {
    // The newest entry is the request of the discovery just made.
    const json last = requests(*peer, "https://").back();
    EXPECT_EQ(last["email"], "ada@srv.test");
    EXPECT_EQ(last["query"], "?email=ada%40srv.test");
    EXPECT_EQ(last["accept"], "application/json");
  }
}

// txt.test publishes two records. The one with a plain http chat server is discarded as a whole,
// so its issuer, bad.txt.test, must not appear.
TEST_F(Discovery, PublishedTxtRecord) {
  const auto env = discover(udp_, "eve@txt.test");
  ASSERT_TRUE(env.has_value()) << env.error();
  // Comparing the whole value also checks that drive, meet and webmail kept their defaults.
  EXPECT_EQ(*env, (Environment{url("https://idp.txt.test"), url("https://chat.txt.test:8443")}));
  // A record without an issuer is skipped; the account service then knows nothing.
  EXPECT_EQ(discover(udp_, "eve@noissuer.test"),
            std::unexpected(AccountError(AccountError::NoEnvironment{})));
}

TEST_F(Discovery, TxtServicesOutsideTheDomainWaitForTheirConfirmation) {
  // Both services elsewhere: one confirmation names both hosts, and only that text accepts them.
  const std::string both = "idp.elsewhere.example, chat.other.example";
  EXPECT_EQ(discover(udp_, "eve@outside.test"),
            std::unexpected(AccountError::invalid("confirm " + both)));
  // Naming one of the two hosts is not a partial acceptance; the same question comes back in full.
  EXPECT_EQ(discover(udp_, "eve@outside.test", "idp.elsewhere.example"),
            std::unexpected(AccountError::invalid("confirm " + both)));
  // The record's drive host lies inside outside.test, so it is missing from the text to confirm.
  const auto env = discover(udp_, "eve@outside.test", both);
  ASSERT_TRUE(env.has_value()) << env.error();
  EXPECT_EQ(env->issuer, url("https://idp.elsewhere.example"));
  // The maker's hosts and the domain's own need no confirmation.
  const auto own = discover(udp_, "eve@mixed.test");
  ASSERT_TRUE(own.has_value()) << own.error();
  EXPECT_EQ(own->tressavo, url("https://chat.velmora.net"));
}

// Case and a trailing dot do not matter, but a suffix must start at a label boundary:
// "notexample.com" ends in "example.com" without a dot before it and is refused. A maker or domain
// name at the front of a longer foreign name does not count either.
TEST(DnsMayChoose, DomainAndMakerHostsOnly) {
  struct Case {
    const char* host;
    const char* domain;
    bool ok;
  };
  const Case cases[] = {
      {"example.com", "example.com", true},     {"idp.example.com.", "Example.COM", true},
      {"IDP.Example.com", "example.com", true}, {"chat.velmora.net", "example.com", true},
      {"www.velmora.com", "example.com", true}, {"example.com.evil.test", "example.com", false},
      {"notexample.com", "example.com", false}, {"127.0.0.1", "example.com", false},
      {"localhost", "example.com", false},      {"velmora.net.evil.test", "example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dns_may_choose(c.host, c.domain), c.ok) << c.host;
}

// Hosts are judged against the domain of the mail address, not the one the alias leads to. The
// text to confirm has host names only: the record's chat.txt.test:8443 appears without its port.
TEST_F(Discovery, CnameToThePublishedRecord) {
  // The alias names another organisation's services: outside alias.test, so they are asked for.
  EXPECT_EQ(discover(udp_, "eve@alias.test"),
            std::unexpected(AccountError::invalid("confirm idp.txt.test, chat.txt.test")));
  const auto env = discover(udp_, "eve@alias.test", "idp.txt.test, chat.txt.test");
  ASSERT_TRUE(env.has_value()) << env.error();
  EXPECT_EQ(env->issuer, url("https://idp.txt.test"));
}

TEST_F(Discovery, OverHttpsWhenNoNameServerIsConfigured) {
  DnsResolver doh;
  doh.doh_url.clear();
  // Hands the resolver a ready client instead of a URL, with the test CA so that the forwarder's
  // certificate is accepted.
  doh.doh = doh_client(io_.get_executor(), "https://" + peers->doh->url("127.0.0.1", "/dns-query"),
                       TlsOptions{peers->ca_dir + "/ca.pem"});
  ASSERT_TRUE(doh.doh);
  const auto env = discover(doh, "eve@txt.test");
  ASSERT_TRUE(env.has_value()) << env.error();
  EXPECT_EQ(env->issuer, url("https://idp.txt.test"));
  // The second lookup repeats the SRV route, so both record types are seen to pass through the
  // forwarder.
  const auto hosted = discover(doh, "ada@hosted.test");
  ASSERT_TRUE(hosted.has_value()) << hosted.error();
  EXPECT_EQ(hosted->tressavo, url("https://chat.velmora.net"));
}

TEST_F(Discovery, OverHttpsAfterEveryNameServerFailed) {
  DnsResolver resolver;
  // Binding to port 0 gets a free port from the system. Closing the socket after reading its
  // endpoint leaves an address where nothing answers, so the name server fails.
  asio::ip::udp::socket closed(io_, {asio::ip::make_address("127.0.0.1"), 0});
  resolver.nameservers = {closed.local_endpoint()};
  closed.close();
  resolver.doh_url = "https://" + peers->doh->url("127.0.0.1", "/dns-query");
  resolver.doh_tls.extra_ca_file = peers->ca_dir + "/ca.pem";
  // The records must come back by priority, the failing service with 0 before the working one with
  // 1, because discovery tries them in that order.
  const auto records = run(io_, lookup_srv(resolver, "_velmora._tcp.srv.test"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].port, peers->failing_locate->port);
  EXPECT_EQ(records[1].port, peers->srv_locate->port);
}

// plain.test has no DNS records, so the account service decides. Its answer may use plain http on
// loopback, and the unknown key in the document is ignored.
TEST_F(Discovery, AccountServiceLast) {
  const auto env = discover(udp_, "bob@plain.test");
  ASSERT_TRUE(env.has_value()) << env.error();
  EXPECT_EQ(env->issuer, url("http://127.0.0.1:9/realms/bob"));
  EXPECT_EQ(env->tressavo, url("http://127.0.0.1:8080"));
  // Without name servers or DoH, DNS is not asked at all.
  DnsResolver none;
  none.doh_url.clear();
  // The wrong issuer is the expected one here: with DNS out of play, the account service's own
  // entry for this address is used.
  EXPECT_EQ(discover(none, "ada@srv.test")->issuer, url("https://wrong.example"));
  EXPECT_EQ(discover(none, "ada@hosted.test"),
            std::unexpected(AccountError(AccountError::NoEnvironment{})));
  EXPECT_EQ(discover(none, "not an address"),
            std::unexpected(AccountError::invalid("not a mail address")));
}

// Calls the locate request directly, without DNS or confirmation, so each error is seen as the
// reply produced it.
TEST_F(Discovery, LocateReplies) {
  struct Case {
    const char* email;
    AccountError error;
  };
  // A 503 counts as a network error, while other unexpected statuses, even 204, are protocol
  // errors. In the trailing case the JSON object takes 30 bytes, so the stray "x" is byte 31. The
  // big body is one byte over 16 KiB.
  const std::vector<Case> cases = {
      {"big@plain.test", AccountError::protocol("response body too large")},
      {"noissuer@plain.test", AccountError::protocol("locate: missing field `issuer`")},
      {"trailing@plain.test", AccountError::protocol("locate: invalid JSON at byte 31")},
      {"teapot@plain.test", AccountError::protocol("locate: HTTP 418")},
      {"nocontent@plain.test", AccountError::protocol("locate: HTTP 204")},
      {"down@plain.test", AccountError::network("locate: HTTP 503")},
      {"unknown@plain.test", AccountError::NoEnvironment{}},
  };
  for (const auto& c : cases) {
    const auto got = run(io_, locate_environment(*client_, service(), c.email));
    ASSERT_FALSE(got.has_value()) << c.email;
    EXPECT_EQ(got.error(), c.error) << c.email;
  }
  const auto closed = url("http://127.0.0.1:9");
  const auto refused = run(io_, locate_environment(*client_, closed, "x@y.test"));
  ASSERT_FALSE(refused.has_value());
  // Only the kind of error is compared, since the text of a refused connection depends on the
  // system.
  EXPECT_TRUE(refused.error().is<AccountError::Network>()) << refused.error();
}

}  // namespace
}  // namespace velmora::account
