// Message links written and read back, with every text form of the channel id and the
// malformed links that must not resolve.
#include <gtest/gtest.h>

#include "tressavo/core/views/message_link.hpp"

namespace tressavo::core::views {
namespace {

// Has a path and no slash at the end: the link is this text followed by /m/, the channel and the
// number.
constexpr std::string_view link_server = "https://chat.example.test/team";
constexpr std::string_view link_channel = "0f0e0d0c-0b0a-4908-8706-050403020100";

common::Uuid link_channel_id() { return *common::Uuid::parse(link_channel); }

// The second case has a port, no path and the largest 64-bit number, so the number must be written
// as unsigned.
TEST(MessageLink, WritesServerPathChannelAndNumber) {
  EXPECT_EQ(message_link(link_server, link_channel_id(), 42),
            "https://chat.example.test/team/m/0f0e0d0c-0b0a-4908-8706-050403020100/42");
  EXPECT_EQ(message_link("http://127.0.0.1:8080", link_channel_id(), 18446744073709551615u),
            "http://127.0.0.1:8080/m/0f0e0d0c-0b0a-4908-8706-050403020100/18446744073709551615");
}

// Each row is read against link_server. Rows with a number must give back the same channel however
// its id is spelled, and rows without one must give nothing.
TEST(MessageLink, ReadsWhatItWroteInEveryForm) {
  const std::string base = std::string(link_server) + "/m/";
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::uint64_t> seq;  // none: not a link of this server
  };
  // The edges: 18446744073709551615 is the largest number that fits and one more is refused. Zero
  // is accepted, a sign is not. Slashes, a query or a fragment after the number are ignored, but a
  // second number is not. The id may have capitals, braces or a urn prefix, yet the server must
  // match in exact case. The row "not a uuid" is one digit short.
  const Case cases[] = {
      {"as written", message_link(link_server, link_channel_id(), 42), 42},
      {"query", base + std::string(link_channel) + "/42?x=1", 42},
      {"fragment", base + std::string(link_channel) + "/42#top", 42},
      {"trailing slashes", base + std::string(link_channel) + "/42//", 42},
      {"upper-case id", base + "0F0E0D0C-0B0A-4908-8706-050403020100/42", 42},
      {"no hyphens", base + "0f0e0d0c0b0a49088706050403020100/42", 42},
      {"braced", base + "{0f0e0d0c-0b0a-4908-8706-050403020100}/42", 42},
      {"urn", base + "urn:uuid:0f0e0d0c-0b0a-4908-8706-050403020100/42", 42},
      {"zero", base + std::string(link_channel) + "/0", 0},
      {"largest number", base + std::string(link_channel) + "/18446744073709551615",
       18446744073709551615u},
      {"number too large", base + std::string(link_channel) + "/18446744073709551616", {}},
      {"letters in number", base + std::string(link_channel) + "/42a", {}},
      {"negative", base + std::string(link_channel) + "/-1", {}},
      {"plus sign", base + std::string(link_channel) + "/+1", {}},
      {"empty number", base + std::string(link_channel) + "/", {}},
      {"two numbers", base + std::string(link_channel) + "/42/7", {}},
      {"no number", base + std::string(link_channel), {}},
      {"not a uuid", base + "0f0e0d0c-0b0a-4908-8706-05040302010/42", {}},
      {"empty channel", base + "/42", {}},
      {"other path", std::string(link_server) + "/c/" + std::string(link_channel) + "/42", {}},
      {"other server", "https://chat.example.org/team/m/" + std::string(link_channel) + "/42", {}},
      {"server in other case",
       "https://Chat.example.test/team/m/" + std::string(link_channel) + "/42",
       {}},
      {"only the server", std::string(link_server), {}},
      {"server and /m", std::string(link_server) + "/m", {}},
      {"query before path",
       std::string(link_server) + "?/m/" + std::string(link_channel) + "/1",
       {}},
  };
  for (const Case& c : cases) {
    // Adds the row's name to failures inside the loop, as the later checks do not print the url.
    SCOPED_TRACE(c.name);
    const auto read = read_message_link(c.url, link_server);
    // Stops the test when only one side has a value. Without that, a link read by mistake would go
    // on to dereference an empty c.seq.
    ASSERT_EQ(read.has_value(), c.seq.has_value()) << c.url;
    if (read) {
      // All spellings of the id must parse to the same value as the usual one.
      EXPECT_EQ(read->channel, link_channel_id());
      EXPECT_EQ(read->seq, *c.seq);
    }
  }
}

}  // namespace
}  // namespace tressavo::core::views
