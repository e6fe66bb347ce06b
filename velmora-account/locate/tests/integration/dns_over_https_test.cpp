// DNS over HTTPS against the Node forwarder: its /raw, /status and /large paths play the
// replies a broken or hostile resolver may send.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../../../dns/tests/log_capture.hpp"
#include "../../../dns/tests/run_until_done.hpp"
#include "../../../dns/wire/tests/dns_builder.hpp"
#include "peers.hpp"
#include "tressavo/testing/test_ca.hpp"
#include "velmora/account/dns_resolver.hpp"

namespace velmora::account {
namespace {

namespace asio = boost::asio;
using namespace test;

// Writes two digits per byte, so that a binary DNS message can travel in a URL path: 0xC0 becomes
// "c0".
std::string hex_of(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // With a signed char, bytes from 0x80 up would be negative and index outside the digits.
  for (const unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

const std::string name = "_tressavo._tcp.example.test";
const std::string srv = srv_data(0, 0, 443, wire("chat.example.test"));

// Builds a reply whose question is always the queried name, so cases differ only in id, flags and
// answers.
std::string reply(std::uint16_t id, std::uint16_t flags, std::vector<std::string> answers = {}) {
  Reply r;
  r.id = id;
  r.flags = flags;
  r.question = wire(name);
  r.answers = std::move(answers);
  return r.build();
}

TEST(DnsOverHttps, RepliesAndTheirFailures) {
  if (const auto why = tressavo::testing::node_unavailable({}); !why.empty()) GTEST_SKIP() << why;
  const std::string ca = tressavo::testing::test_ca_dir().value().string();
  // The upstream is never asked on these paths.
  NodePeer doh("doh/doh.js", {"--upstream", "127.0.0.1:9", "--tls", ca});
  // A compression pointer to offset 12, just after the DNS header, where the question's name
  // starts.
  const std::string owner("\xC0\x0C", 2);
  struct Case {
    std::string path;
    std::size_t answers;
    std::string error;  // of "DNS-over-HTTPS query failed"; empty: none logged
  };
  // Flags 0x8180 are a normal answer. 0x8183 means no such name, which is an empty result and not
  // a failure; 0x8182 is a server failure. 0x0180 lacks the response bit and 0x8380 has the
  // truncation bit. The id must be 0, and 11 bytes are one short of a header. The cut at 40 falls
  // inside the question, which would end at 45: no records, and nothing logged.
  const std::vector<Case> cases = {
      {"/raw/" + hex_of(reply(0, 0x8180, {rr(owner, 33, srv), rr(owner, 33, srv)})), 2, ""},
      {"/raw/" + hex_of(reply(0, 0x8183)), 0, ""},
      {"/raw/" + hex_of(reply(0, 0x8182)), 0, "network: dns-over-https: rcode 2"},
      {"/raw/" + hex_of(reply(7, 0x8180, {rr(owner, 33, srv)})), 0,
       "protocol: dns-over-https: invalid response id"},
      {"/raw/" + hex_of(reply(0, 0x8180).substr(0, 11)), 0,
       "protocol: dns-over-https: invalid response id"},
      {"/raw/" + hex_of(reply(0, 0x0180, {rr(owner, 33, srv)})), 0,
       "protocol: dns-over-https: invalid response flags"},
      {"/raw/" + hex_of(reply(0, 0x8380, {rr(owner, 33, srv)})), 0,
       "protocol: dns-over-https: invalid response flags"},
      {"/raw/" + hex_of(reply(0, 0x8180, {rr(owner, 33, srv)}).substr(0, 40)), 0, ""},
      {"/status/503", 0, "network: dns-over-https: HTTP 503"},
      {"/status/301", 0, "network: dns-over-https: HTTP 301"},
      {"/large/16384", 0, ""},
      {"/large/16385", 0, "protocol: response body too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 60));
    asio::io_context io;
    DnsResolver resolver;
    resolver.doh_url.clear();
    // The path chooses the reply the forwarder plays, so one peer serves all the cases.
    resolver.doh = doh_client(io.get_executor(), "https://" + doh.url("localhost", c.path),
                              TlsOptions{ca + "/ca.pem"});
    ASSERT_TRUE(resolver.doh);
    LogCapture log;
    EXPECT_EQ(run(io, dns_query(resolver, name, dns_type_srv)).size(), c.answers);
    std::vector<std::string> want;
    if (!c.error.empty()) want.push_back("DNS-over-HTTPS query failed error=" + c.error);
    // The whole log is compared, so a case without an error also proves that nothing was logged.
    EXPECT_EQ(log.lines(), want);
  }

  // A server that is not there: the transport's own error.
  asio::io_context io;
  DnsResolver resolver;
  // Given as a URL this time, so the resolver has to make its own client.
  resolver.doh_url = "https://127.0.0.1:9/dns-query";
  LogCapture log;
  EXPECT_TRUE(run(io, dns_query(resolver, name, dns_type_srv)).empty());
  ASSERT_EQ(log.lines().size(), 1u);
  // The rest of the message comes from the system and may vary, so only the start is fixed.
  EXPECT_TRUE(log.lines()[0].starts_with("DNS-over-HTTPS query failed error=network: "))
      << log.lines()[0];
}

}  // namespace
}  // namespace velmora::account
