/*
 * Checks the DNS wire functions against exact bytes, mostly through tables that pair an input with
 * the expected result or with none for a refusal. Names and queries come first, then reading names
 * and whole replies, then the SRV and TXT data inside them. Several cases sit directly on a limit
 * with a partner just past it, so a changed comparison shows up as a failure. Replies are made
 * with the builders of dns_builder.hpp, which use encode_dns_name themselves, so a fault in
 * encoding can fail the reply tests as well.
 */
#include "velmora/account/dns_wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns_builder.hpp"
#include "tressavo/testing/bytes.hpp"

namespace velmora::account {
namespace {

using namespace test;
using tressavo::testing::Bytes;
using tressavo::testing::hex;

// Wraps the hex helper's bytes in a std::string, which can hold zero bytes and be joined to the
// other pieces.
std::string bytes(std::string_view h) {
  const Bytes b = hex(h);
  return std::string(b.begin(), b.end());
}

TEST(EncodeDnsName, Rules) {
  const std::string label63(63, 'a');
  struct Case {
    std::string name;
    std::optional<std::string> wire;  // none: refused with `error`
    const char* error = "";
  };
  // The literals are split because a hex escape takes every hex digit after it: "\x07example"
  // would read the "e" as part of the number. The explicit lengths keep the final zero byte, which
  // a plain conversion from a C string would drop. The last two cases show the order of the
  // checks: 254 characters fail as a name, while 253 pass that test and fail as a label.
  const std::vector<Case> cases = {
      {"_Tressavo._TCP.Example.com", std::string("\x09_tressavo\x04_tcp\x07"
                                                 "example\x03"
                                                 "com\0",
                                                 28)},
      {"example.com.", std::string("\x07"
                                   "example\x03"
                                   "com\0",
                                   13)},
      {"example.com...", std::string("\x07"
                                     "example\x03"
                                     "com\0",
                                     13)},
      {label63 + ".x", "\x3F" + label63 + std::string("\x01x\0", 3)},
      {std::string(64, 'a') + ".x", std::nullopt, "invalid DNS label"},
      {"a..b", std::nullopt, "invalid DNS label"},
      {".a", std::nullopt, "invalid DNS label"},
      {"", std::nullopt, "invalid DNS name"},
      {".", std::nullopt, "invalid DNS name"},
      {"b\xC3\xBC"
       "cher.example",
       std::nullopt, "invalid DNS name"},
      {std::string(254, 'a'), std::nullopt, "invalid DNS name"},
      {std::string(253, 'a'), std::nullopt, "invalid DNS label"},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters so that the long names don't flood the failure output.
    SCOPED_TRACE(c.name.substr(0, 40));
    const auto got = encode_dns_name(c.name);
    if (c.wire) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.wire);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), AccountError::invalid(c.error));
    }
  }
  // 253 bytes of labels of at most 63 are a valid name.
  const std::string long_name =
      label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // Three labels of 63, three dots and a label of 61 make 253. The assertion guards the test's own
  // sum before the limit is tried.
  ASSERT_EQ(long_name.size(), 253u);
  EXPECT_EQ(encode_dns_name(long_name)->size(), 255u);
}

TEST(BuildDnsQuery, ExactBytes) {
  const auto q = build_dns_query(0xBEEF, wire("a.io"), dns_type_srv);
  // The rows are the header, the question and the OPT record. 04D0 is 1232, the announced payload
  // size, and the 1 at the end of the first row counts the OPT record.
  EXPECT_EQ(q, bytes("BEEF 0100 0001 0000 0000 0001"
                     "01 61 02 69 6F 00 0021 0001"
                     "00 0029 04D0 00000000 0000"));
  EXPECT_EQ(q.size(), wire("a.io").size() + 27);
}

TEST(ReadDnsName, BoundsAndPointers) {
  struct Case {
    const char* what;
    std::string message;
    std::size_t offset;
    std::optional<std::string> wire;
    std::size_t next = 0;
  };
  // Takes 8 bytes: 1 + 3 for the first label, 1 + 2 for the second and the zero byte.
  const std::string name = std::string(
      "\x03"
      "ABC\x02"
      "de\0",
      8);
  std::string deep;  // 129 pointers, each to the next
  for (int i = 0; i < 129; ++i) deep += bytes("C0") + static_cast<char>(2 * (i + 1));
  deep += std::string("\0", 1);
  // The last pointer is at offset 252 and leads to 254, where the label starts, so its target
  // still fits into the single low byte written here.
  std::string shallow;  // 127 pointers then a label: 128 hops in all
  for (int i = 0; i < 127; ++i) shallow += bytes("C0") + static_cast<char>(2 * (i + 1));
  shallow += std::string("\x01z\0", 3);
  // 127 labels of 2 bytes make 254, and the zero byte added in the cases below brings it to 255.
  std::string long_name;  // 127 one-byte labels: 255 bytes of wire form
  for (int i = 0; i < 127; ++i) long_name += "\x01q";
  // In the pointer case the name lies at offset 2 and the reading starts at 10: one label, then a
  // pointer at 12 and 13, so next is 14 although the reading ended earlier in the message. The
  // two-step loop gains only a label per round and is stopped by the hop count. The last case has
  // 128 labels, still within the hop limit, so it is the length check that refuses it.
  const std::vector<Case> cases = {
      {"plain, lower-cased", name, 0,
       std::string("\x03"
                   "abc\x02"
                   "de\0",
                   8),
       8},
      {"root", std::string("\0", 1), 0, std::string("\0", 1), 1},
      {"pointer: next is after the pointer", "xx" + name + bytes("01 66 C0 02"), 10,
       std::string("\x01"
                   "f\x03"
                   "abc\x02"
                   "de\0",
                   10),
       14},
      {"pointer loop", bytes("C0 00"), 0, std::nullopt},
      {"two-step loop", bytes("01 61 C0 04 C0 00"), 0, std::nullopt},
      {"128 hops", shallow, 0, std::string("\x01z\0", 3), 2},
      {"129 hops", deep, 0, std::nullopt},
      {"label past the end", bytes("05 61 62"), 0, std::nullopt},
      {"no zero byte", bytes("01 61"), 0, std::nullopt},
      {"pointer cut short", bytes("01 61 C0"), 0, std::nullopt},
      {"pointer past the end", bytes("C0 10"), 0, std::nullopt},
      {"reserved length 64", bytes("40 00"), 0, std::nullopt},
      {"reserved length 191", bytes("BF 00"), 0, std::nullopt},
      {"offset past the end", name, 9, std::nullopt},
      {"255 bytes", long_name + std::string("\0", 1), 0, long_name + std::string("\0", 1), 255},
      {"256 bytes", long_name + std::string("\x01q\0", 3), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = read_dns_name(c.message, c.offset);
    // A case without a wire form expects a refusal, and its next value is not looked at.
    if (!c.wire) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->wire, *c.wire);
    EXPECT_EQ(got->next, c.next);
  }
}

TEST(ParseDnsResponse, MatchingAnswers) {
  const std::string q = wire("_tressavo._tcp.example.com");
  const std::string other = wire("hosted.example.net");
  const std::string a = srv_data(0, 0, 443, wire("a.example.net"));
  const std::string b = srv_data(0, 0, 443, wire("b.example.net"));
  struct Case {
    const char* what;
    Reply reply;
    std::optional<std::vector<std::string>> data;  // none: the reply is refused
  };
  Reply base;
  base.question = q;
  // Changes a copy of the base reply, so no case can affect another.
  const auto with = [&](auto change) {
    Reply r = base;
    change(r);
    return r;
  };
  // An empty list and none mean different things here: a well-formed reply without matching
  // records gives an empty list, and a malformed or foreign one gives none.
  const std::vector<Case> cases = {
      {"two answers", with([&](Reply& r) {
         r.answers = {rr(q, 33, a), rr(q, 33, b)};
       }),
       std::vector<std::string>{a, b}},
      {"owner as a pointer to the question",
       with([&](Reply& r) { r.answers = {rr(bytes("C00C"), 33, a)}; }),
       std::vector<std::string>{a}},
      {"question in other letter case", with([&](Reply& r) {
         // The first two labels take 1 + 9 + 1 + 4 = 15 bytes, so the rest of the name is appended
         // from offset 15.
         r.question = std::string("\x09_TRESSAVO\x04_Tcp") + q.substr(15);
         r.answers = {rr(q, 33, a)};
       }),
       std::vector<std::string>{a}},
      {"other types, classes and owners skipped", with([&](Reply& r) {
         // Only the last record matches in type, class and owner; each of the others differs in
         // exactly one of them.
         r.answers = {rr(q, 16, "\x01x"), rr(q, 33, a, 3), rr(other, 33, b), rr(q, 33, b)};
       }),
       std::vector<std::string>{b}},
      {"CNAME chain followed, earlier owner's later records not taken", with([&](Reply& r) {
         const std::string mid = wire("mid.example.org");
         // The name moves from the question to mid and then to other, so the SRV record of the
         // question's own name comes too late and only b is taken.
         r.answers = {rr(q, 5, mid), rr(mid, 5, other), rr(q, 33, a), rr(other, 33, b)};
       }),
       std::vector<std::string>{b}},
      {"CNAME after its target's records is not followed back", with([&](Reply& r) {
         // The answers are walked once: the record of other is skipped before the CNAME makes that
         // name current, which leaves an empty list.
         r.answers = {rr(other, 33, b), rr(q, 5, other)};
       }),
       std::vector<std::string>{}},
      {"CNAME with a bad target", with([&](Reply& r) { r.answers = {rr(q, 5, bytes("C0 FF"))}; }),
       std::nullopt},
      {"no answers", base, std::vector<std::string>{}},
      {"short header", Reply{}, std::nullopt},
      {"two questions", with([&](Reply& r) { r.qdcount = 2; }), std::nullopt},
      {"other question", with([&](Reply& r) { r.question = other; }), std::nullopt},
      {"other type", with([&](Reply& r) { r.qtype = 16; }), std::nullopt},
      {"other class", with([&](Reply& r) { r.qclass = 3; }), std::nullopt},
      {"question cut short", with([&](Reply& r) {
         // With its zero byte removed, the name ends at the first zero byte of the type instead.
         // It still matches, but only 3 bytes remain where type and class need 4.
         r.qtype = 0;
         r.question.pop_back();
       }),
       std::nullopt},
      {"record data past the end", with([&](Reply& r) {
         std::string rec = rr(q, 33, a);
         // The record still announces its full length, with one byte fewer behind it.
         rec.resize(rec.size() - 1);
         r.answers = {rec};
       }),
       std::nullopt},
      {"count larger than the records", with([&](Reply& r) {
         r.answers = {rr(q, 33, a)};
         // The second record would start exactly at the end of the message, so reading its owner
         // fails.
         r.ancount = 2;
       }),
       std::nullopt},
      {"record head cut short", with([&](Reply& r) { r.answers = {q + bytes("0021 0001 0000")}; }),
       std::nullopt},
      {"owner pointer loop", with([&](Reply& r) {
         // 12 header bytes, a name of 28 and 4 for type and class put the first answer at 44, so
         // the pointer leads to itself.
         const char at = static_cast<char>(12 + q.size() + 4);  // the owner's own offset
         r.answers = {rr(bytes("C0") + at, 33, a)};
       }),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message = c.reply.build();
    // 10 bytes are written directly, because build() puts out all 12 header bytes every time.
    if (std::string_view(c.what) == "short header") message = bytes("0000 8180 0001 0000 0000");
    const auto got = parse_dns_response(message, q, dns_type_srv);
    if (!c.data) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    std::vector<std::string> data;
    // Ranges are offsets into this message, so they are cut out here to compare contents.
    for (const auto& r : *got) data.push_back(message.substr(r.start, r.end - r.start));
    EXPECT_EQ(data, *c.data);
  }
}

TEST(ParseDnsResponse, AtMost64AnswersAreRead) {
  const std::string q = wire("_velmora.example.com");
  Reply reply;
  reply.question = q;
  reply.qtype = dns_type_txt;
  // Each record carries its own index as text, so the last one taken can be recognised as "63".
  for (int i = 0; i < 64; ++i) reply.answers.push_back(rr(q, 16, txt_data({std::to_string(i)})));
  // Records past the 64th are never read, even broken ones.
  reply.answers.push_back(rr(q, 16, txt_data({"65"})) + bytes("C0"));
  // Above the 65 records present: if the limit did not stop the walk, the reply would be refused.
  reply.ancount = 70;
  const auto got = parse_dns_response(reply.build(), q, dns_type_txt);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 64u);
  // Built a second time with the same bytes, so the offsets found in the first, temporary message
  // fit this one too.
  const auto message = reply.build();
  EXPECT_EQ(read_txt(std::string_view(message).substr(got->back().start,
                                                      got->back().end - got->back().start)),
            "63");
}

TEST(ReadSrv, FieldsAndRefusals) {
  const std::string q = wire("_s._tcp.x.example");
  // Puts the data into a full reply so that pointers have a message to refer to. The records built
  // here are well-formed around their data, so the refusals below come from read_srv.
  const auto target = [&](std::string data) -> std::optional<SrvRecord> {
    Reply reply;
    reply.question = q;
    reply.answers = {rr(q, 33, data)};
    const std::string message = reply.build();
    const auto ranges = parse_dns_response(message, q, dns_type_srv);
    if (!ranges || ranges->size() != 1) return std::nullopt;
    return read_srv(message, ranges->front());
  };
  EXPECT_EQ(target(srv_data(10, 60, 8443, wire("Chat.Example.NET."))),
            (SrvRecord{"chat.example.net", 10, 60, 8443}));
  // The target may point into the question.
  EXPECT_EQ(target(srv_data(1, 2, 3, bytes("01 63 C0 14"))), (SrvRecord{"c.x.example", 1, 2, 3}));
  EXPECT_EQ(target(srv_data(0, 0, 443, std::string("\0", 1))), std::nullopt);  // "no service"
  EXPECT_EQ(target(bytes("0000 0000 01BB")), std::nullopt);                    // 6 bytes
  // C3 announces one more byte, but 28 is not a continuation byte. The same label with A9 is
  // accepted below.
  EXPECT_EQ(target(srv_data(0, 0, 443, bytes("02 C3 28 00"))), std::nullopt);  // not UTF-8
  // The pointer leads to offset 255, past the end of this short message.
  EXPECT_EQ(target(srv_data(0, 0, 443, bytes("C0 FF"))), std::nullopt);
  EXPECT_EQ(target(srv_data(0, 0, 443, bytes("02 C3 A9 00"))), (SrvRecord{"\xC3\xA9", 0, 0, 443}));
}

TEST(SortSrv, PriorityThenWeightStable) {
  // Two pairs are equal in priority and weight, a with d and b with e. Their ports and targets
  // differ but play no part in the order.
  std::vector<SrvRecord> records = {
      {"a", 10, 5, 1}, {"b", 0, 1, 2}, {"c", 10, 60, 3}, {"d", 10, 5, 4}, {"e", 0, 1, 5}};
  sort_srv(records);
  std::vector<std::string> order;
  for (const auto& r : records) order.push_back(r.target);
  // Priority 0 comes first with b before e as given, then priority 10 with weight 60 before the
  // two of weight 5.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "e", "c", "a", "d"}));
}

TEST(FirstHostedSrvTarget, Port443AndFirstPartyOnly) {
  // The first three each miss one condition: the wrong port, a foreign domain, and the domain
  // itself rather than a host below it.
  const std::vector<SrvRecord> records = {{"chat.velmora.net", 0, 0, 8443},
                                          {"chat.other.example", 0, 0, 443},
                                          {"velmora.net", 0, 0, 443},
                                          {"eu.chat.velmora.net", 5, 0, 443},
                                          {"us.chat.velmora.net", 6, 0, 443}};
  // Both remaining records qualify, so the first in list order is returned. The function does not
  // sort, so callers wanting the best priority must sort beforehand.
  EXPECT_EQ(first_hosted_srv_target(records)->target, "eu.chat.velmora.net");
  EXPECT_FALSE(first_hosted_srv_target(std::span(records).first(3)));
}

TEST(ReadTxt, CharacterStrings) {
  EXPECT_EQ(read_txt(txt_data({"v=velmora1 ", "issuer=https://a"})), "v=velmora1 issuer=https://a");
  // No data at all and a single string of length zero both give an empty text, not a refusal.
  EXPECT_EQ(read_txt(""), "");
  EXPECT_EQ(read_txt(txt_data({""})), "");
  // The length byte says 5, but only 2 bytes follow.
  EXPECT_EQ(read_txt(bytes("05 61 62")), std::nullopt);
  EXPECT_EQ(read_txt(txt_data({"\xC3", "\xA9"})), "\xC3\xA9");  // joined, then checked
  EXPECT_EQ(read_txt(txt_data({"\xC3"})), std::nullopt);
}

TEST(IsUtf8, Sequences) {
  // The refused sequences are two overlong forms, a surrogate (ED A0 80 decodes to D800), a value
  // just past the range (F4 90 80 80 decodes to 110000), a lead byte with nothing after it, a lone
  // continuation byte and a byte that can't start a character.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain", true},         {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},  {"\xF0\x9F\x98\x80", true},
      {"\xC0\x80", false},     {"\xE0\x80\x80", false},
      {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
      {"\xC3", false},         {"\x80", false},
      {"\xFF", false},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(is_utf8(text), want) << testing::PrintToString(text);
}

}  // namespace
}  // namespace velmora::account
