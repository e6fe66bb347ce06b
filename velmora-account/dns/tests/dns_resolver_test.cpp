/*
 * Runs the resolver against scripted name servers on loopback and checks its answers, the queries
 * each server got and the failures it logged. Most dns_query tests clear doh_url, so that a failed
 * lookup cannot go on to HTTPS, and take their deadline from the fakes, so that no real time
 * passes. A script is a function from the query received to the datagrams played back. The last
 * two tests cover the parsing of resolver configuration and the order in which build_resolver
 * picks its sources.
 */
#include "velmora/account/dns_resolver.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "run_until_done.hpp"
#include "scripted_nameserver.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace velmora::account {
namespace {

using namespace test;
using namespace std::chrono_literals;

const std::string srv_name = "_tressavo._tcp.example.test";
// The first number is the priority, so srv_a sorts before srv_b.
const std::string srv_a = srv_data(0, 5, 443, wire("a.example.net"));
const std::string srv_b = srv_data(1, 5, 443, wire("b.example.net"));

// Answer records for the question of `query`: owner as a pointer to it.
std::string answer(std::uint16_t type, const std::string& data) {
  // The pointer leads to offset 12, right behind the DNS header, where the name in the question
  // starts.
  return rr(std::string("\xC0\x0C", 2), type, data);
}

// The default flags mark a normal response without error. The cases change single parts: 0x8380
// adds the truncation bit, and the last digit is the rcode, so 0x8183 means that the name does not
// exist.
Script replies(std::vector<std::string> answers, std::uint16_t flags = 0x8180) {
  // Captures by value, because the script runs after the arguments of replies() are gone.
  return [=](const std::string& q) { return Played{{reply_to(q, answers, flags)}}; };
}
// Plays no datagram and sets the second field, as do the cases that expect a time-out.
Script silent() {
  return [](const std::string&) { return Played{{}, true}; };
}

// servers and queries run in parallel, one entry per name server, with 0 queries for a closed port
// or a server that is not reached.
struct Case {
  const char* what;
  std::vector<std::optional<Script>> servers;  // none: a closed port
  std::vector<std::string> data;               // the answers' data
  std::vector<std::size_t> queries;            // queries each server got
  std::vector<std::string> errors;             // "dns query failed" errors, in order
};

TEST(DnsQuery, OverUdp) {
  // The cases fall into two groups. Truncation, rcodes other than 3, time-outs and closed ports
  // move on to the next server and leave a logged error. A missing name, an empty answer, a
  // malformed reply or one for another question ends the query: the second server gets 0 queries
  // and nothing is logged.
  const std::vector<Case> cases = {
      {"answers of the first server",
       {replies({answer(33, srv_a), answer(33, srv_b)}), silent()},
       {srv_a, srv_b},
       {1, 0},
       {}},
      {"strays ignored until the reply under the same deadline",
       {[](const std::string& q) {
         // Three strays come before the good reply: one with a flipped id bit, one without the
         // response bit and one of 11 bytes, a byte short of the DNS header. A single query must
         // survive them.
         const std::string good = reply_to(q, {answer(33, srv_a)});
         return Played{
             {with_id(good, id_of(q) ^ 1), reply_to(q, {}, 0x0100), good.substr(0, 11), good}};
       }},
       {srv_a},
       {1},
       {}},
      {"question in another letter case",
       {[](const std::string& q) {
         std::string r = reply_to(q, {rr(wire(srv_name), 33, srv_a)});
         // Offset 12 holds the length of the first label and 13 its underscore, so the loop from
         // 14 to 21 raises the eight letters of "tressavo". The owner of the answer stays in lower
         // case, so the two names differ only in case.
         r[13] = '_';
         for (std::size_t i = 14; i < 22; ++i) r[i] = static_cast<char>(std::toupper(r[i]));
         return Played{{r}};
       }},
       {srv_a},
       {1},
       {}},
      {"truncated: the next server",
       {replies({answer(33, srv_a)}, 0x8380), replies({answer(33, srv_b)})},
       {srv_b},
       {1, 1},
       {"network: dns answer truncated"}},
      {"server failure: the next server",
       {replies({}, 0x8182), replies({answer(33, srv_b)})},
       {srv_b},
       {1, 1},
       {"network: dns rcode 2"}},
      {"refused: the next server",
       {replies({}, 0x8185), replies({answer(33, srv_b)})},
       {srv_b},
       {1, 1},
       {"network: dns rcode 5"}},
      {"name error ends the query",
       {replies({}, 0x8183), replies({answer(33, srv_b)})},
       {},
       {1, 0},
       {}},
      {"no reply in time: the next server",
       {silent(), replies({answer(33, srv_b)})},
       {srv_b},
       {1, 1},
       {"network: dns time-out"}},
      {"only a wrong id, then the deadline",
       {[](const std::string& q) {
          // The id is off by one, so the reply is ignored and the deadline decides.
          return Played{{with_id(reply_to(q, {answer(33, srv_a)}), id_of(q) + 1)}, true};
        },
        replies({answer(33, srv_b)})},
       {srv_b},
       {1, 1},
       {"network: dns time-out"}},
      {"closed port: the next server",
       {std::nullopt, replies({answer(33, srv_b)})},
       {srv_b},
       {0, 1},
       {"network: dns: Connection refused"}},
      {"malformed reply ends the query",
       {replies({answer(33, srv_a), "\xC0"}), replies({answer(33, srv_b)})},
       {},
       {1, 0},
       {}},
      {"record data overrunning the message ends the query",
       {[](const std::string& q) {
          std::string r = reply_to(q, {answer(33, srv_a)});
          // Cuts the end of the record data while its stated length stays the same.
          r.resize(r.size() - 3);
          return Played{{r}};
        },
        replies({answer(33, srv_b)})},
       {},
       {1, 0},
       {}},
      {"reply for another question ends the query",
       {[](const std::string& q) {
          Reply r;
          // The id matches, so the reply is accepted as the server's own and is turned down only
          // when its question is compared.
          r.id = id_of(q);
          r.question = wire("_other._tcp.example.test");
          r.answers = {answer(33, srv_a)};
          return Played{{r.build()}};
        },
        replies({answer(33, srv_b)})},
       {},
       {1, 0},
       {}},
      {"empty answer ends the query", {replies({}), replies({answer(33, srv_b)})}, {}, {1, 0}, {}},
      {"every server fails",
       {silent(), replies({}, 0x8182)},
       {},
       {1, 1},
       {"network: dns time-out", "network: dns rcode 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    ScriptedNameservers fakes(io);
    DnsResolver resolver;
    // Without this, the cases in which every server fails would go on to HTTPS.
    resolver.doh_url.clear();
    resolver.wait = fakes.deadline();
    std::vector<std::size_t> scripted;
    for (const auto& s : c.servers) {
      if (s) {
        scripted.push_back(scripted.size());
        resolver.nameservers.push_back(fakes.add(*s));
      } else {
        resolver.nameservers.push_back(fakes.closed_port());
      }
    }
    LogCapture log;
    const auto answers = run(io, dns_query(resolver, srv_name, dns_type_srv));
    std::vector<std::string> data;
    for (const auto& a : answers) data.push_back(std::string(a.data()));
    EXPECT_EQ(data, c.data);

    // Counts scripted servers only: a closed port has no query list in the fakes, so fake falls
    // behind i after one.
    std::size_t fake = 0;
    for (std::size_t i = 0; i < c.servers.size(); ++i) {
      if (!c.servers[i]) continue;
      const auto& queries = fakes.queries(fake++);
      EXPECT_EQ(queries.size(), c.queries[i]) << "server " << i;
      for (const auto& q : queries) {
        // A fresh query each time, id aside exactly as built.
        EXPECT_EQ(q.substr(2), build_dns_query(0, wire(srv_name), dns_type_srv).substr(2));
      }
    }
    std::vector<std::string> errors;
    for (const auto& line : log.lines()) {
      const auto at = line.find(" error=");
      ASSERT_TRUE(line.starts_with("dns query failed nameserver=127.0.0.1:")) << line;
      // " error=" is 7 characters long, so the rest of the line is the error text.
      errors.push_back(line.substr(at + 7));
    }
    EXPECT_EQ(errors, c.errors);
    // Each wait must have been asked for with the resolver's default timeout.
    for (const auto w : fakes.waited) EXPECT_EQ(w, 2000ms);
  }
}

TEST(DnsQuery, EachAnswerKeepsItsWholeReply) {
  asio::io_context io;
  ScriptedNameservers fakes(io);
  DnsResolver resolver;
  resolver.doh_url.clear();
  resolver.wait = fakes.deadline();
  // The SRV target is compressed: a pointer into the question.
  const std::string data = srv_data(3, 4, 5, std::string("\x01x\xC0\x1B", 4));
  // The record with priority 3 is sent first, so the order checked below also proves the sorting.
  resolver.nameservers = {fakes.add(replies({answer(33, data), answer(33, srv_a)}))};
  const auto records = run(io, lookup_srv(resolver, srv_name));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (SrvRecord{"a.example.net", 0, 5, 443}));
  EXPECT_EQ(records[1], (SrvRecord{"x.example.test", 3, 4, 5}));
}

TEST(DnsQuery, MoreThan64AnswersAreCut) {
  asio::io_context io;
  ScriptedNameservers fakes(io);
  DnsResolver resolver;
  resolver.doh_url.clear();
  resolver.wait = fakes.deadline();
  // 63 small records of another type, the 64th an SRV record, then more SRV records that are
  // never read (all within one 1,232-byte datagram).
  std::vector<std::string> many(63, answer(1, ""));
  for (int i = 0; i < 7; ++i)
    many.push_back(answer(33, srv_data(0, 0, 443, std::string("\xC0\x0C", 2))));
  resolver.nameservers = {fakes.add(replies(many))};
  EXPECT_EQ(run(io, dns_query(resolver, srv_name, dns_type_srv)).size(), 1u);
}

TEST(DnsQuery, InvalidNamesAskNobody) {
  asio::io_context io;
  ScriptedNameservers fakes(io);
  DnsResolver resolver;
  resolver.doh_url.clear();
  // The server would answer, so an empty result can only come from the name being refused.
  resolver.nameservers = {fakes.add(replies({answer(33, srv_a)}))};
  // One name is too long, one has an empty label and one has bytes outside ASCII.
  for (const std::string& name :
       {std::string(254, 'a'), std::string("a..b"), std::string("\xC3\xA9.x")}) {
    EXPECT_TRUE(run(io, dns_query(resolver, name, dns_type_srv)).empty());
  }
  EXPECT_TRUE(fakes.queries(0).empty());
  // A trailing "." is dropped.
  EXPECT_EQ(run(io, dns_query(resolver, srv_name + ".", dns_type_srv)).size(), 1u);
}

TEST(DnsQuery, RealDeadlineEndsAQueryToASilentServer) {
  asio::io_context io;
  ScriptedNameservers fakes(io);
  DnsResolver resolver;
  resolver.doh_url.clear();
  resolver.timeout = 1ms;  // the steady timer itself, not the scripted deadline
  // The resolver's wait is left empty, so timer_wait runs and ends the query.
  resolver.nameservers = {fakes.add([](const std::string&) { return Played{}; })};
  LogCapture log;
  EXPECT_TRUE(run(io, dns_query(resolver, srv_name, dns_type_srv)).empty());
  // A single line shows that one server failed and nothing else was tried.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].ends_with("error=network: dns time-out"));
}

TEST(ParseNameservers, Lines) {
  // The lines without an address, with an unreadable one, with another keyword or with a capital
  // "N" are skipped. Extra blanks, a tab, a trailing word and a missing last newline do no harm.
  const auto got = parse_nameservers(
      "# comment\r\n"
      "nameserver 127.0.0.53\r\n"
      "nameserver\n"
      "nameserver   fe80::1%eth0   extra\n"
      "nameserver not-an-address\n"
      "search example.test\n"
      "  nameserver\t::1\n"
      "Nameserver 10.0.0.1\n"
      "nameserver 192.0.2.1");
  std::vector<std::string> text;
  for (const auto& e : got) {
    std::ostringstream out;
    out << e;
    text.push_back(out.str());
  }
  EXPECT_EQ(text, (std::vector<std::string>{"127.0.0.53:53", "[fe80::1]:53", "[::1]:53",
                                            "192.0.2.1:53"}));
}

TEST(BuildResolver, ConfiguredThenSystemThenOverHttps) {
  asio::io_context io;
  tressavo::testing::TempDir dir;
  const auto conf = dir.path() / "resolv.conf";
  const udp::endpoint configured(asio::ip::make_address("127.0.0.1"), 5353);

  ResolverSettings settings;
  settings.resolv_conf = conf;
  settings.doh_url = "https://127.0.0.1:1/dns-query";
  settings.nameservers = {configured};
  // The file names another server, so the check shows that configured servers win over it. The
  // temporary stream closes at the end of the statement, which puts the text on disk before
  // build_resolver reads it.
  std::ofstream(conf) << "nameserver 127.0.0.53\n";
  auto r = build_resolver(settings, io.get_executor());
  EXPECT_EQ(r.nameservers, std::vector<udp::endpoint>{configured});
  EXPECT_FALSE(r.doh);
  EXPECT_EQ(r.timeout, 2000ms);

  settings.nameservers.clear();
  r = build_resolver(settings, io.get_executor());
  EXPECT_EQ(r.nameservers,
            std::vector<udp::endpoint>{udp::endpoint(asio::ip::make_address("127.0.0.53"), 53)});
  EXPECT_FALSE(r.doh);

  // Opening the file again empties it, so no name server is left and the HTTPS client is built.
  // Building it sends no query, so nothing has to listen at the URL.
  std::ofstream(conf) << "search example.test\n";
  r = build_resolver(settings, io.get_executor());
  EXPECT_TRUE(r.nameservers.empty());
  ASSERT_TRUE(r.doh);
  EXPECT_EQ(r.doh->url, "https://127.0.0.1:1/dns-query");

  // A missing file must act like one that lists no name server.
  settings.resolv_conf = dir.path() / "missing";
  r = build_resolver(settings, io.get_executor());
  EXPECT_TRUE(r.nameservers.empty());
  EXPECT_TRUE(r.doh);
  EXPECT_EQ(r.timeout, 2000ms);
}

}  // namespace
}  // namespace velmora::account
