/*
 * Pins how a session reply and a device description travel as JSON: which shapes are read, which
 * are refused, and which members are written. The input texts come from session_json or stand in
 * place; they go through the shared table helper or straight to a decoder, and the results are
 * compared by field, by error or by exact text. One test also holds that the session credential
 * shows up neither in printed values nor in decode errors. The tests share only constant texts, so
 * they can run in any order.
 */
#include "tressavo/core/model/session.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "message_test_support.hpp"
#include "tressavo/core/model/device.hpp"

namespace tressavo::core::model {
namespace {

using testing::expect_json_cases;
using testing::read_json;

using testing::kId;
const std::string kToken = "tok-3f9a1c7e5b2d";

// The first argument lands inside the company object after name, the second after that object.
// Both are raw JSON and must be empty or begin with a comma. An empty tail leaves out
// refresh_deadline, which makes the reply unreadable.
std::string session_json(const std::string& company_extra, const std::string& tail) {
  return "{\"session\":\"" + kToken + "\",\"device_id\":" + kId + ",\"user_id\":" + kId +
         ",\"company\":{\"id\":" + kId + ",\"slug\":\"acme\",\"name\":\"Acme\"" + company_extra +
         "}" + tail + "}";
}

TEST(SessionCreated, ReadsAndRefuses) {
  const std::string deadline = ",\"refresh_deadline\":\"2026-12-16T00:00:00Z\"";
  // The array form goes by position: session, device_id, user_id, company, refresh_deadline. The
  // nested company array may stop after its name, since logo is optional, but without the deadline
  // only four elements remain and the reply is refused.
  expect_json_cases<SessionCreated>({
      {"complete", session_json("", deadline), true},
      {"deadline as micros", session_json("", ",\"refresh_deadline\":1765843200000000"), true},
      {"unknown key", session_json("", deadline + ",\"scope\":{\"a\":1}"), true},
      {"refresh_deadline missing", session_json("", ""), false},
      {"session null",
       "{\"session\":null,\"device_id\":" + kId + ",\"user_id\":" + kId + ",\"company\":{\"id\":" +
           kId + ",\"slug\":\"a\",\"name\":\"A\"},\"refresh_deadline\":0}",
       false},
      {"array of 5", "[\"s\"," + kId + "," + kId + ",[" + kId + ",\"a\",\"A\"],0]", true},
      {"array of 4", "[\"s\"," + kId + "," + kId + ",[" + kId + ",\"a\",\"A\"]]", false},
  });
  auto s = read_json<SessionCreated>(session_json("", deadline));
  EXPECT_EQ(s.session.expose(), kToken);
  EXPECT_FALSE(s.company.logo);
}

TEST(SessionCreated, CredentialStaysOutOfTextsAndErrors) {
  auto s = decode_session_created(session_json("", ",\"refresh_deadline\":0"));
  ASSERT_TRUE(s) << s.error();
  std::ostringstream printed;
  // Covers both ways of printing: the whole struct as a failed test would show it, and the
  // credential alone through its stream operator.
  printed << ::testing::PrintToString(*s) << s->session;
  EXPECT_EQ(printed.str().find(kToken), std::string::npos);

  // Broken JSON stopping inside the credential: the parser's own text would quote it.
  const std::string broken = "{\"session\":\"" + kToken + "\x01\"}";
  auto raw = wire::content_from_json_text(broken);
  // A raw control character may not stand inside a JSON string, so the parser itself must refuse
  // this text. That ties the failed decode below to the parsing step.
  ASSERT_FALSE(raw);
  auto r = decode_session_created(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().find(kToken), std::string::npos) << r.error();
  // Only trailing white space may follow the reply.
  EXPECT_FALSE(decode_session_created(session_json("", ",\"refresh_deadline\":0") + " x"));
  EXPECT_TRUE(decode_session_created(session_json("", ",\"refresh_deadline\":0") + " \n"));
}

TEST(SessionCreated, ReadsFromParsedDocument) {
  // The second entry point takes a document that is already parsed. Here logo is null and the
  // deadline is plain microseconds, so 0 becomes Timestamp{0}.
  auto doc = nlohmann::json::parse(session_json(",\"logo\":null", ",\"refresh_deadline\":0"));
  auto s = decode_session_created_value(doc);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->refresh_deadline, Timestamp{0});
}

TEST(DeviceInfo, WritesOnlyPresentMembers) {
  DeviceInfo d{"Tressavo on host", Platform::windows, {}, {}, {}};
  EXPECT_EQ(encode_json_text(d), "{\"name\":\"Tressavo on host\",\"platform\":\"windows\"}");

  // Encoding writes the secret's real text, unlike printing a session above, so encoded output
  // must not be treated like printed output.
  d.push_token = common::Secret{"push-secret"};
  EXPECT_EQ(encode_json_text(d),
            "{\"name\":\"Tressavo on host\",\"platform\":\"windows\",\"push_token\":\"push-"
            "secret\"}");
  d.client_version = "1.4.0";
  // Written straight to text: declaration order; built in memory: sorted keys.
  EXPECT_EQ(testing::json_keys(encode_json_text(d)),
            (std::vector<std::string>{"name", "platform", "client_version", "push_token"}));
  EXPECT_EQ(encode_json_value(d).dump(),
            "{\"client_version\":\"1.4.0\",\"name\":\"Tressavo on host\",\"platform\":"
            "\"windows\",\"push_token\":\"push-secret\"}");

  // As a member of a body being written, after "issuer".
  wire::JsonTextWriter w;
  // The count covers issuer and device only. The nested value opens and closes its own map, and
  // end_map closes this outer one.
  w.map(2);
  w.key("issuer");
  w.str("https://id.example.test");
  w.key("device");
  wire::write_value(DeviceInfo{"n", Platform::linux, {}, {}, {}}, w);
  w.end_map();
  EXPECT_EQ(w.text(),
            "{\"issuer\":\"https://id.example.test\",\"device\":{\"name\":\"n\",\"platform\":"
            "\"linux\"}}");
}

TEST(DeviceInfo, ReadsAndRefuses) {
  // An array of two leaves the optional members absent and five is the full form; a sixth element
  // is refused even when it is null.
  expect_json_cases<DeviceInfo>({
      {"platform first", "{\"platform\":\"web\",\"name\":\"n\"}", true},
      {"client_version null", "{\"platform\":\"web\",\"name\":\"n\",\"client_version\":null}",
       true},
      {"platform in other case", "{\"platform\":\"Linux\",\"name\":\"n\"}", false},
      {"seventh platform", "{\"platform\":\"beos\",\"name\":\"n\"}", false},
      {"name null", "{\"platform\":\"web\",\"name\":null}", false},
      {"array of 2", "[\"n\",\"ios\"]", true},
      {"array of 5", "[\"n\",\"ios\",null,\"k\",\"t\"]", true},
      {"array of 1", "[\"n\"]", false},
      {"array of 6", "[\"n\",\"ios\",null,null,null,null]", false},
  });
  // A null client_version gives the same value as an absent one, so the two cannot be told apart
  // after reading.
  auto d = read_json<DeviceInfo>("{\"platform\":\"web\",\"name\":\"n\",\"client_version\":null}");
  EXPECT_EQ(d, (DeviceInfo{"n", Platform::web, {}, {}, {}}));
}

TEST(Platform, TextsAndThisBuild) {
  EXPECT_EQ(platform_text(Platform::linux), "linux");
  EXPECT_EQ(platform_text(Platform::macos), "macos");
#if defined(__linux__)
  // Guarded because the answer depends on the build target. A default-built DeviceInfo reports
  // linux here too, without being given a platform.
  EXPECT_EQ(current_platform(), Platform::linux);
  EXPECT_EQ(platform_text(DeviceInfo{}.platform), "linux");
#endif
  EXPECT_EQ(encode_json_value(Platform::android), nlohmann::json("android"));
}

TEST(PageSize, OnlyWhenSet) {
  // With no size the object stays without the key rather than gaining a null.
  nlohmann::json linking = nlohmann::json::object();
  put_page_size(linking, std::nullopt);
  EXPECT_FALSE(linking.contains("page_size"));
  nlohmann::json discovery = nlohmann::json::object();
  put_page_size(discovery, GUEST_DISCOVERY_PAGE_SIZE);
  EXPECT_EQ(discovery.dump(), "{\"page_size\":5}");
}

}  // namespace
}  // namespace tressavo::core::model
