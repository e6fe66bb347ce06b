// The checks and records of the account-settings commands: the status rules, the request bodies
// and the page's views of apps and webhooks, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tressavo/core/manager/apps.hpp"
#include "tressavo/core/manager/status_commands.hpp"

namespace tressavo::core::manager {
namespace {

using common::Timestamp;
using common::Uuid;

// Sets only the last byte, so settings_uuid(7) prints as 00000000-0000-0000-0000-000000000007 and
// each id in an expected body can be traced to its number.
Uuid settings_uuid(std::uint8_t n) {
  Uuid u;
  u.bytes[15] = n;
  return u;
}

// n counts copies of the piece, not bytes: 100 copies of the two-byte "\xc3\xa9" make 200 bytes
// but 100 characters, which is what tells the two kinds of limit apart.
std::string repeat_text(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// Every row is given the same end time. The wanted string then picks the branch: an "invalid: "
// prefix means a refusal, "clear" means success with no status inside, and anything else is the
// body without its end time.
TEST(StatusToSet, NormalisesAndChecksTextBeforeEmoji) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> emoji;
    // The body of the status to set, "clear" for none, else the check's message.
    std::string want;
  };
  const std::optional<std::string> none;
  // The text limit counts characters, as 100 two-byte letters pass. The emoji limit counts bytes:
  // 16 palm trees of 4 bytes are exactly 64, and one more "x" makes 65. Text is trimmed before it
  // is measured, while an emoji with a trailing space is refused rather than trimmed.
  const Case cases[] = {
      {"a word with spaces around", std::string("  lunch  "), none, R"({"text":"lunch"})"},
      {"spaces only clears, until or not", std::string("   "), none, "clear"},
      {"nothing at all clears", none, none, "clear"},
      {"empty emoji and blank text clear", std::string(""), std::string(""), "clear"},
      {"exactly 100 characters", repeat_text("\xc3\xa9", 100), none,
       R"({"text":")" + repeat_text("\xc3\xa9", 100) + R"("})"},
      {"101 characters", repeat_text("a", 101), none, "invalid: longer than 100"},
      {"counted after trimming", " " + repeat_text("a", 100) + " ", none,
       R"({"text":")" + repeat_text("a", 100) + R"("})"},
      {"a control character", std::string("out\x07now"), none,
       "invalid: contains a character that is not allowed"},
      {"a C1 control inside", std::string("a\xc2\x85z"), none,
       "invalid: contains a character that is not allowed"},
      {"emoji as a short code", none, std::string(":palm_tree:"), "invalid: has an invalid format"},
      {"emoji of 65 bytes", none, repeat_text("\xf0\x9f\x8c\xb4", 16) + "x",
       "invalid: longer than 64"},
      {"emoji of 64 bytes", none, repeat_text("\xf0\x9f\x8c\xb4", 16),
       R"({"emoji":")" + repeat_text("\xf0\x9f\x8c\xb4", 16) + R"("})"},
      {"emoji with a space", none, std::string("\xf0\x9f\x8c\xb4 "),
       "invalid: contains a character that is not allowed"},
      {"empty emoji with a text", std::string("away"), std::string(""), R"({"text":"away"})"},
      {"the text is checked first", repeat_text("a", 101), std::string(":x:"),
       "invalid: longer than 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = status_to_set(c.text, c.emoji, Timestamp{1'700'000'000'000'000});
    if (c.want.starts_with("invalid: ")) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().text(), c.want);
      EXPECT_TRUE(status.error().is<model::CoreError::Invalid>());
      continue;
    }
    // The loop must stop the test here on a refusal, because the lines below dereference the
    // result.
    ASSERT_TRUE(status) << status.error().text();
    if (c.want == "clear") {
      EXPECT_FALSE(*status);
      continue;
    }
    // There are two layers: the outer one is success or error, the inner one a status or none.
    // Hence the double dereference on the next line.
    ASSERT_TRUE(*status);
    auto no_until = **status;
    EXPECT_EQ(no_until.until, (Timestamp{1'700'000'000'000'000}));
    // The end time has just been checked by itself. Dropping it from this copy lets the wanted
    // strings hold text and emoji alone.
    no_until.until.reset();
    EXPECT_EQ(status_body(no_until), c.want);
  }
}

TEST(StatusBody, WritesOnlyPresentKeysAndTheTimeToItsPrecision) {
  struct Case {
    model::UserStatus status;
    const char* body;
  };
  const Case cases[] = {
      {{std::nullopt, "\xf0\x9f\x8c\xb4", Timestamp{1'700'000'000'000'000}},
       R"({"emoji":"🌴","until":"2023-11-14T22:13:20Z"})"},
      {{"off", std::nullopt, Timestamp{1'700'000'000'123'000}},
       R"({"text":"off","until":"2023-11-14T22:13:20.123Z"})"},
      {{"off", "\xf0\x9f\x8c\xb4", Timestamp{1'700'000'000'123'456}},
       R"({"text":"off","emoji":"🌴","until":"2023-11-14T22:13:20.123456Z"})"},
      {{"say \"hi\"", std::nullopt, std::nullopt}, R"({"text":"say \"hi\""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_body(c.status), c.body);
}

// Keywords are neither trimmed, lowercased nor merged, so three near-equal ones stay three. The id
// in the first field is not part of the body.
TEST(ServerPrefsBody, KeywordsAsGivenAndTheTimeZoneOnlyWhenPresent) {
  ServerPrefsInput p{settings_uuid(1), {"Deploy", " deploy ", "deploy"}, true, std::nullopt};
  EXPECT_EQ(server_prefs_body(p),
            R"({"keywords":["Deploy"," deploy ","deploy"],"mail_digest":true})");
  // An emptied list is still written as [], and false is still written; the time zone alone may be
  // missing from the body.
  p.keywords.clear();
  p.mail_digest = false;
  p.timezone = "Europe/Amsterdam";
  EXPECT_EQ(server_prefs_body(p),
            R"({"keywords":[],"mail_digest":false,"timezone":"Europe/Amsterdam"})");
}

// Names must match in case and spacing, and repeats are kept. Parsing reports the first bad name,
// so "Message" is named in the error and the later "nope" is not.
TEST(ParseBotEvents, ExactNamesInOrderTheFirstUnknownNamed) {
  struct Case {
    std::vector<std::string> names;
    std::string want;  // the events' names joined by ",", or the error's text
  };
  const Case cases[] = {
      {{}, ""},
      {{"message", "message"}, "message,message"},
      {{"member_joined_channel", "app_mention", "reaction_added"},
       "member_joined_channel,app_mention,reaction_added"},
      {{"message", "Message", "nope"}, "invalid: unknown event Message"},
      {{" message"}, "invalid: unknown event  message"},
      {{"message "}, "invalid: unknown event message "},
  };
  for (const auto& c : cases) {
    auto events = parse_bot_events(c.names);
    std::string got;
    if (!events) {
      got = events.error().text();
    } else {
      // Turning each parsed event back into its name makes the row a round trip. The comma goes in
      // front of every name but the first, so an empty list gives an empty string.
      for (auto e : *events) got += (got.empty() ? "" : ",") + std::string(bot_event_name(e));
    }
    EXPECT_EQ(got, c.want);
  }
}

// The name and the channels are written even when empty. The other keys appear only once set, and
// a socket_mode set to false counts as set.
TEST(BotSettingsBody, KeysInOrderAndLeftOutAsTheRulesSay) {
  BotSettingsBody create;
  create.name = "";
  EXPECT_EQ(bot_settings_body(create), R"({"name":"","channels":[]})");
  // The last sample is a tab followed by U+2003, an em space, so blank covers Unicode spaces as
  // well as ASCII ones.
  for (const char* blank : {"", "  ", "\t\xe2\x80\x83"}) {
    EXPECT_FALSE(non_blank(std::string(blank))) << blank;
  }
  // The check decides only whether there is any text; what it returns keeps its outer spaces.
  EXPECT_EQ(non_blank(std::string(" https://x.test/in ")), " https://x.test/in ");
  EXPECT_FALSE(non_blank(std::nullopt));

  BotSettingsBody full;
  full.name = "Deployer";
  full.channels = {settings_uuid(2), settings_uuid(1)};
  full.request_url = " https://x.test/in ";
  // The positional order is command, description, usage hint. A missing one of the last two leaves
  // out its key.
  full.commands = {{"/deploy", "Ships it", std::nullopt}, {"/rollback", std::nullopt, "[env]"}};
  full.events = {rest::BotEvent::reaction_added, rest::BotEvent::message};
  full.socket_mode = false;
  EXPECT_EQ(bot_settings_body(full),
            R"({"name":"Deployer","channels":["00000000-0000-0000-0000-000000000002",)"
            R"("00000000-0000-0000-0000-000000000001"],"request_url":" https://x.test/in ",)"
            R"("commands":[{"command":"/deploy","description":"Ships it"},)"
            R"({"command":"/rollback","usage_hint":"[env]"}],)"
            R"("events":["reaction_added","message"],"socket_mode":false})");
}

// The manifest is not parsed into JSON here: it travels as a single string, with its quotes,
// newline, tab and backslash escaped.
TEST(ManifestBody, TheTextIsOneEscapedString) {
  EXPECT_EQ(manifest_body("name: \"x\"\n\tevents: [a]\\"),
            R"({"manifest":"name: \"x\"\n\tevents: [a]\\"})");
  EXPECT_EQ(manifest_body(""), R"({"manifest":""})");
}

// Leaves the address, channels, commands, events and socket mode at their defaults, so a test sees
// how absent values are shown. The creator's id ends in 9, a digit no other id here uses.
rest::Bot sample_bot() {
  rest::Bot b;
  b.id = settings_uuid(7);
  b.name = "Bare";
  b.created_by = settings_uuid(9);
  b.created_at = Timestamp{1'700'000'000'000'000};
  return b;
}

std::string app_json(const AppView& v) {
  wire::JsonTextWriter out;
  write_app_view(v, out);
  return out.take();
}

// Unlike the request body, the page's view writes empty commands and events and a false
// socketMode; only requestUrl disappears when absent. Its keys are in camel case.
TEST(AppViews, AbsentServerKeysAreLeftOutOrEmptyAndTheCreatorNeverShows) {
  EXPECT_EQ(app_json(app_view_from_bot(sample_bot())),
            R"({"id":"00000000-0000-0000-0000-000000000007","settings":{"name":"Bare",)"
            R"("channels":[],"commands":[],"events":[],"socketMode":false},)"
            R"("createdAt":"2023-11-14T22:13:20Z"})");

  auto full = sample_bot();
  full.channels = {settings_uuid(3), settings_uuid(2)};
  full.request_url = "https://x.test/in";
  // The fields are named because this type declares usage_hint before description, the reverse of
  // the positional commands in BotSettingsBody.
  full.commands = {{.command = "/b", .usage_hint = "hint", .description = std::nullopt},
                   {.command = "/a", .usage_hint = std::nullopt, .description = std::nullopt}};
  full.events = {rest::BotEvent::app_mention, rest::BotEvent::message, rest::BotEvent::app_mention};
  full.socket_mode = true;
  // One microsecond past the second is enough to bring out all six fraction digits.
  full.created_at = Timestamp{1'700'000'000'000'001};
  const auto json = app_json(app_view_from_bot(full));
  EXPECT_EQ(json, R"({"id":"00000000-0000-0000-0000-000000000007","settings":{"name":"Bare",)"
                  R"("channels":["00000000-0000-0000-0000-000000000003",)"
                  R"("00000000-0000-0000-0000-000000000002"],"requestUrl":"https://x.test/in",)"
                  R"("commands":[{"command":"/b","usageHint":"hint"},{"command":"/a"}],)"
                  R"("events":["app_mention","message","app_mention"],"socketMode":true},)"
                  R"("createdAt":"2023-11-14T22:13:20.000001Z"})");
  // The exact comparison above would fail as well; this search states the cause when the creator's
  // id gets into the view.
  EXPECT_EQ(json.find("000000000009"), std::string::npos) << "created_by leaked";

  full.socket_mode = false;
  EXPECT_NE(app_json(app_view_from_bot(full)).find(R"("socketMode":false)"), std::string::npos);
}

// The secrets are written out in plain text, with quotes escaped, as siblings after the app
// object. Only the two ends of the JSON are compared, since the app object has its own test above.
TEST(AppViews, TheCreatedAppCarriesItsCredentialsAsSent) {
  rest::BotCreated created{sample_bot(), common::Secret("xbk-\"key\""), common::Secret("s3cr3t")};
  const auto view = app_created_result(std::move(created), "http://127.0.0.1:5/api/slack/");
  wire::JsonTextWriter out;
  write_created_app_view(view, out);
  const std::string json = out.take();
  EXPECT_TRUE(json.starts_with(R"({"app":{"id":"00000000-0000-0000-0000-000000000007",)")) << json;
  EXPECT_TRUE(json.ends_with(R"(,"token":"xbk-\"key\"","signingSecret":"s3cr3t",)"
                             R"("apiUrl":"http://127.0.0.1:5/api/slack/"})"))
      << json;
}

// The id ending in 9 is the creator and must not appear in the output. Both addresses follow the
// webhook object, slackUrl before url.
TEST(WebhookViews, KeysInOrderWithoutTheCreator) {
  rest::WebhookCreated created;
  created.webhook = {settings_uuid(4), settings_uuid(5), "CI alerts", settings_uuid(9),
                     Timestamp{1'700'000'000'123'000}};
  created.url = common::Secret("http://h/hooks/4/s");
  created.slack_url = common::Secret("http://h/hooks/4/s/slack");
  wire::JsonTextWriter out;
  write_created_webhook_view(created, out);
  EXPECT_EQ(out.take(),
            R"({"webhook":{"id":"00000000-0000-0000-0000-000000000004",)"
            R"("channelId":"00000000-0000-0000-0000-000000000005","name":"CI alerts",)"
            R"("createdAt":"2023-11-14T22:13:20.123Z"},"slackUrl":"http://h/hooks/4/s/slack",)"
            R"("url":"http://h/hooks/4/s"})");
}

}  // namespace
}  // namespace tressavo::core::manager
