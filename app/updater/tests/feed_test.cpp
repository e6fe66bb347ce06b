/*
 * Tests parse_feed with tables of JSON documents, one for feeds that must be read and one for
 * feeds that must be refused. Both ask for the package of linux-x86_64. The helpers put one shared
 * signature text into the documents, either as a JSON string or as base64.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>
#include <vector>

#include "tressavo/app/updater/feed.hpp"

namespace tressavo::app::updater {
namespace {

// Only its layout matters here, as parse_feed is given no key to verify it with. The expected
// releases hold this text unchanged, line ends included.
const std::string feed_sig =
    "untrusted comment: signature from minisign secret key\n"
    "RUQAAAAAAAAAAAAA\n"
    "trusted comment: version:0.2.0\n"
    "AAAA\n";

// The encoded length counts a terminating NUL, so the buffer is one longer than the text until the
// last character is dropped.
std::string feed_b64(const std::string& s) {
  if (sodium_init() < 0) return {};
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()),
                    s.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Escapes line feeds only, which is enough for feed_sig since it contains no quotes or
// backslashes.
std::string feed_json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

TEST(FeedParse, ReadsThePlatformsPackageOrTheTopLevelOne) {
  const std::string sig = feed_json_text(feed_sig);
  struct Case {
    std::string json;
    FeedRelease want;
  };
  // The first feed has entries for two platforms, and only the Linux one may be used. The second
  // has its package at the top level and a "v" before the version. The third gives null for notes
  // and date, which read as empty text and no value, and carries its signature in base64.
  const std::vector<Case> cases = {
      {R"({"version":"0.2.0","notes":"New","pub_date":"2026-12-01T10:00:00Z","platforms":{
           "windows-x86_64":{"url":"https://h/w","signature":"x"},
           "linux-x86_64":{"url":"https://h/l","signature":)" +
           sig + "}}}",
       {parse_version("0.2.0").value(), "New", "2026-12-01T10:00:00Z", "https://h/l", feed_sig}},
      {R"({"version":"v0.2.0","url":"https://h/top","signature":)" + sig + "}",
       {parse_version("0.2.0").value(), "", std::nullopt, "https://h/top", feed_sig}},
      {R"({"version":"0.2.0","notes":null,"pub_date":null,"url":"https://h/top","signature":")" +
           feed_b64(feed_sig) + "\"}",
       {parse_version("0.2.0").value(), "", std::nullopt, "https://h/top", feed_sig}},
  };
  for (const auto& c : cases) {
    const auto r = parse_feed(c.json, "linux-x86_64");
    // Stops the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.json;
  }
}

TEST(FeedParse, RefusesBrokenDocumentsWithAReason) {
  const std::string sig = feed_json_text(feed_sig);
  struct Case {
    std::string json, reason;
  };
  // Each document breaks one rule, and the exact reason is compared, so a refusal on other grounds
  // also fails the test. The two bad signatures differ: one is not base64 at all, the other
  // decodes to something that is no signature. In the last case a valid package exists, but for
  // another platform, and the reason names the platform asked for.
  const std::vector<Case> cases = {
      {"", "feed is not JSON"},
      {"{\"version\":", "feed is not JSON"},
      {"[]", "feed is not a JSON object"},
      {R"({"url":"u","signature":)" + sig + "}", "feed member \"version\" missing or not a text"},
      {R"({"version":2,"url":"u","signature":)" + sig + "}",
       "feed member \"version\" missing or not a text"},
      {R"({"version":"latest","url":"u","signature":)" + sig + "}",
       "feed version is not a semantic version"},
      {R"({"version":"0.2.0","notes":5,"url":"u","signature":)" + sig + "}",
       "feed member \"notes\" is not a text"},
      {R"({"version":"0.2.0","signature":)" + sig + "}",
       "feed member \"url\" missing or not a text"},
      {R"({"version":"0.2.0","url":"u"})", "feed member \"signature\" missing or not a text"},
      {R"({"version":"0.2.0","url":"u","signature":"!!!"})",
       "feed signature is neither a signature nor base64"},
      {R"({"version":"0.2.0","url":"u","signature":"aGVsbG8="})",
       "feed signature is not a minisign signature"},
      {R"({"version":"0.2.0","platforms":[]})", "feed member \"platforms\" is not an object"},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":)" + sig + "}}}",
       "feed has no package for platform linux-x86_64"},
  };
  for (const auto& c : cases) {
    const auto r = parse_feed(c.json, "linux-x86_64");
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error(), c.reason) << c.json;
  }
}

}  // namespace
}  // namespace tressavo::app::updater
