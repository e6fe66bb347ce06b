// The REST-only reply records read from JSON bodies: object and array forms, defaults,
// unknown and repeated keys, and the values that fail a whole reply.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tressavo/core/rest/replies.hpp"
#include "tressavo/testing/ids.hpp"

namespace tressavo::core::rest {
namespace {

// ID and ID2 differ in the last digit alone, so a check such as the one on a command's channels
// fails if the record took the wrong id field.
constexpr const char* ID = "0190a4f2-0000-7000-8000-000000000001";
constexpr const char* ID2 = "0190a4f2-0000-7000-8000-000000000002";
constexpr const char* AT = "2024-05-01T17:00:00Z";
// AT in microseconds since the Unix epoch: 1714582800 seconds times 1000000. Bodies send the time
// either as the AT text or as this number, and the two must stay equal for the Bot and Webhook
// checks to hold.
constexpr std::int64_t AT_MICROS = 1714582800000000;

using ::tressavo::testing::uuid;

// A complete message in object form, which the search and pin tests nest inside their own bodies.
// The search test reads seq 5 back, so change both together.
std::string message_json() {
  return std::string(R"({"channel":")") + ID + R"(","seq":5,"id":")" + ID2 + R"(","author_id":")" +
         ID +
         R"(","author_kind":"user","body":"hi","attachments":[],"reactions":[],"pinned":false,)"
         R"("created_at":")" +
         AT + R"("})";
}

// One body and whether it reads; `check` looks at the record when it does.
template <class T>
struct Case {
  // Lets a case in a brace list stop after `reads`. The missing check then becomes an empty
  // std::function, which run_cases tests before calling.
  Case(const char* n, std::string b, bool r, std::function<void(const T&)> c = nullptr)
      : name(n), body(std::move(b)), reads(r), check(std::move(c)) {}
  // Kept as a bare pointer, so it has to outlive the case. The string literals used here do.
  const char* name;
  std::string body;
  bool reads;
  std::function<void(const T&)> check;
};

// Decodes each body as T and compares the outcome with `reads`. T can't be deduced from a brace
// list, so callers name it, as in run_cases<Bot>.
template <class T>
void run_cases(const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    // Adds the case name to failures raised below, including those inside the check lambda, which
    // would otherwise give no hint of the body at fault.
    SCOPED_TRACE(c.name);
    auto r = wire::decode_json_text<T>(c.body);
    // EXPECT rather than ASSERT, so one wrong case doesn't hide the later ones. The error text is
    // taken only when the decode failed, as there is no error to ask for otherwise.
    EXPECT_EQ(r.has_value(), c.reads) << (r ? std::string("read") : r.error().message());
    // An ASSERT inside a check returns from that lambda alone, and the loop goes on with the next
    // case.
    if (r && c.check) c.check(*r);
  }
}

// `extra` is pasted before the closing brace, so it has to begin with a comma. Passing a key that
// is already there, such as name, produces a body with that key twice.
std::string bot_json(std::string extra = "") {
  return std::string(R"({"id":")") + ID + R"(","name":"deploy","channels":[],"created_by":")" +
         ID2 + R"(","created_at":")" + AT + "\"" + extra + "}";
}

TEST(RestReplies, Bot) {
  // Absent commands, events and socket_mode fall back to defaults, but null is accepted for
  // socket_mode alone of the three. The array form needs its full nine elements: the case with
  // eight leaves out the closing created_at and fails.
  run_cases<Bot>({
      {"defaults", bot_json(), true,
       [](const Bot& b) {
         EXPECT_TRUE(b.commands.empty());
         EXPECT_TRUE(b.events.empty());
         EXPECT_FALSE(b.request_url);
         EXPECT_FALSE(b.socket_mode);
         // The body carried the time as text, so this shows that it is converted to microseconds.
         EXPECT_EQ(b.created_at.micros, AT_MICROS);
       }},
      {"events in order", bot_json(R"(,"events":["message","member_joined_channel"])"), true,
       [](const Bot& b) {
         // Compares whole vectors, so a record that sorted or dropped events would fail.
         EXPECT_EQ(b.events,
                   (std::vector<BotEvent>{BotEvent::message, BotEvent::member_joined_channel}));
       }},
      {"event in one-key form", bot_json(R"(,"events":[{"app_mention":null}])"), true},
      {"event in other case", bot_json(R"(,"events":["Message"])"), false},
      {"unknown event", bot_json(R"(,"events":["typing"])"), false},
      {"null commands", bot_json(R"(,"commands":null)"), false},
      {"null events", bot_json(R"(,"events":null)"), false},
      {"null socket mode", bot_json(R"(,"socket_mode":null)"), true},
      {"commands", bot_json(R"(,"commands":[{"command":"/deploy","x":{"y":[1]}}])"), true,
       [](const Bot& b) {
         // ASSERT, because the next lines index element 0. The unknown key x holds a nested object
         // and array, and must be skipped without disturbing the command.
         ASSERT_EQ(b.commands.size(), 1u);
         EXPECT_EQ(b.commands[0].command, "/deploy");
         EXPECT_FALSE(b.commands[0].usage_hint);
       }},
      {"command without its text", bot_json(R"(,"commands":[{"usage_hint":"x"}])"), false},
      {"repeated name", bot_json(R"(,"name":"again")"), false},
      {"without channels",
       std::string(R"({"id":")") + ID + R"(","name":"d","created_by":")" + ID2 +
           R"(","created_at":")" + AT + "\"}",
       false},
      {"array of 9",
       std::string(R"([")") + ID + R"(","d",[],null,[],[],null,")" + ID2 + R"(",)" +
           std::to_string(AT_MICROS) + "]",
       true},
      {"array of 8", std::string(R"([")") + ID + R"(","d",[],null,[],[],null,")" + ID2 + "\"]",
       false},
  });
}

TEST(RestReplies, BotCreatedKeepsItsCredentialsOutOfPrintouts) {
  // The unknown key extra holds an array with an object in it, so skipping it means passing over a
  // nested value.
  const std::string body =
      R"({"bot":)" + bot_json() + R"(,"key":"k-123","signing_secret":"s-456","extra":[{}]})";
  auto created = wire::decode_json_text<BotCreated>(body);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->key.expose(), "k-123");
  EXPECT_EQ(created->signing_secret.expose(), "s-456");
  std::ostringstream printed;
  printed << created->key << created->signing_secret;
  // The digits 456 end the signing secret, so a printout that masked the start and left the last
  // characters would fail here too.
  EXPECT_EQ(printed.str().find("456"), std::string::npos);
  // Empty strings are accepted for both credentials. It is a missing key, or a missing bot, that
  // fails the reply.
  run_cases<BotCreated>({
      {"empty credentials", R"({"bot":)" + bot_json() + R"(,"key":"","signing_secret":""})", true},
      {"without signing secret", R"({"bot":)" + bot_json() + R"(,"key":"k"})", false},
      {"without key", R"({"bot":)" + bot_json() + R"(,"signing_secret":"s"})", false},
      {"without bot", R"({"key":"k","signing_secret":"s"})", false},
  });
}

// `platform` goes in between quotes as it stands, while `extra` follows the last field and needs
// its own leading comma.
std::string device_json(std::string platform, std::string extra = "") {
  return std::string(R"({"id":")") + ID + R"(","name":"laptop","platform":")" + platform +
         R"(","created_at":")" + AT + R"(","current":true)" + extra + "}";
}

TEST(RestReplies, DeviceList) {
  // One bad device fails the whole list: ios reads, but beos after it makes the reply an error. In
  // array form a device takes seven elements with null in the optional places, and dropping the
  // last one, current, fails.
  run_cases<DeviceList>({
      {"optional fields absent", R"({"devices":[)" + device_json("linux") + "]}", true,
       [](const DeviceList& l) {
         ASSERT_EQ(l.devices.size(), 1u);
         EXPECT_EQ(l.devices[0].platform, model::Platform::linux);
         EXPECT_FALSE(l.devices[0].client_version);
         EXPECT_FALSE(l.devices[0].last_seen_at);
         EXPECT_TRUE(l.devices[0].current);
       }},
      {"optional fields null",
       R"({"devices":[)" + device_json("web", R"(,"client_version":null,"last_seen_at":null)") +
           "]}",
       true},
      {"platform in other case", R"({"devices":[)" + device_json("Linux") + "]}", false},
      {"unknown platform fails the list",
       R"({"devices":[)" + device_json("ios") + "," + device_json("beos") + "]}", false},
      {"without current",
       std::string(R"({"devices":[{"id":")") + ID +
           R"(","name":"x","platform":"ios","created_at":")" + AT + R"("}]})",
       false},
      {"array of 7",
       std::string(R"({"devices":[[")") + ID + R"(","x","macos",null,")" + AT +
           R"(",null,false]]})",
       true},
      {"array of 6",
       std::string(R"({"devices":[[")") + ID + R"(","x","macos",null,")" + AT + R"(",null]]})",
       false},
      {"list in array form", R"([[)" + device_json("android") + "]]", true},
  });
}

TEST(RestReplies, ChannelBotsAndChannelList) {
  // The three opening brackets of the array form are the list record, its bots array and the bot
  // itself, which is then an id and a name.
  run_cases<ChannelBotList>({
      {"one bot", std::string(R"({"bots":[{"id":")") + ID + R"(","name":"ci"}]})", true},
      {"array forms", std::string(R"([[[")") + ID + R"(","ci"]]])", true},
      {"bot without name", std::string(R"({"bots":[{"id":")") + ID + R"("}]})", false},
  });
  // Has no name key, and the cases that use it still expect the channel to read.
  const std::string channel = std::string(R"({"id":")") + ID +
                              R"(","kind":"public","created_at":")" + AT +
                              R"(","member_count":2,"last_seq":9})";
  // next_cursor may be null or absent, and the array form may stop before it, unlike the device
  // array above, which has to be complete. A second JSON value after the reply, as in "{...} {}",
  // fails the text as a whole.
  run_cases<ChannelList>({
      {"empty", R"({"channels":[]})", true,
       [](const ChannelList& l) {
         EXPECT_TRUE(l.channels.empty());
         EXPECT_FALSE(l.next_cursor);
       }},
      {"null cursor", R"({"channels":[],"next_cursor":null})", true},
      {"without channels", R"({"next_cursor":"c"})", false},
      {"null channels", R"({"channels":null})", false},
      {"array of two", "[[" + channel + R"(],"c2"])", true,
       [](const ChannelList& l) {
         ASSERT_EQ(l.channels.size(), 1u);
         EXPECT_EQ(l.channels[0].last_seq, 9u);
         // In array form the cursor is the second element, after the channels array.
         EXPECT_EQ(l.next_cursor, "c2");
       }},
      {"array of one", "[[" + channel + "]]", true},
      {"trailing value", R"({"channels":[]} {})", false},
  });
}

TEST(RestReplies, CommandsAndTheirResults) {
  // usage_hint may be absent from the object form, but bot_name may not. The array form has six
  // places, with null standing in the second and third.
  run_cases<CommandList>({
      {"required only",
       std::string(R"({"commands":[{"command":"/deploy","bot":")") + ID +
           R"(","bot_name":"ci","channels":[")" + ID2 + R"("]}]})",
       true,
       [](const CommandList& l) {
         ASSERT_EQ(l.commands.size(), 1u);
         EXPECT_FALSE(l.commands[0].usage_hint);
         // The command's bot is ID and its channel is ID2, so mixing up the two fields would show
         // here.
         EXPECT_EQ(l.commands[0].channels, std::vector{uuid(ID2)});
       }},
      {"without bot_name",
       std::string(R"({"commands":[{"command":"/d","bot":")") + ID + R"(","channels":[]}]})",
       false},
      {"array of six", std::string(R"({"commands":[["/d",null,null,")") + ID + R"(","ci",[]]]})",
       true},
      {"array of one", R"({"commands":[["/d"]]})", false},
  });
  // An empty body text and an empty attachments array both read, while leaving out attachments or
  // in_channel fails.
  run_cases<CommandResult>({
      {"in channel with no attachments", R"({"body":"done","attachments":[],"in_channel":true})",
       true,
       [](const CommandResult& r) {
         EXPECT_TRUE(r.in_channel);
         EXPECT_TRUE(r.attachments.empty());
       }},
      {"an attachment of a kind the client does not know",
       R"({"body":"","attachments":[{"kind":"poll","data":{}}],"in_channel":false})", true,
       [](const CommandResult& r) {
         ASSERT_EQ(r.attachments.size(), 1u);
         // An unknown attachment kind is kept and can still be asked for by name. That differs
         // from an unknown platform or bot event, which fails the reply.
         EXPECT_EQ(model::attachment_kind(r.attachments[0]), "poll");
       }},
      {"without in_channel", R"({"body":"x","attachments":[]})", false},
      {"without attachments", R"({"body":"x","in_channel":true})", false},
  });
}

// `created_at` is pasted as raw JSON, so the caller adds the quotes for a text time or passes bare
// digits for microseconds.
std::string webhook_json(std::string created_at) {
  return std::string(R"({"id":")") + ID + R"(","channel":")" + ID2 + R"(","name":"alerts",)" +
         R"("created_by":")" + ID + R"(","created_at":)" + created_at + "}";
}

TEST(RestReplies, Webhooks) {
  auto text = wire::decode_json_text<Webhook>(webhook_json(std::string("\"") + AT + "\""));
  auto micros = wire::decode_json_text<Webhook>(webhook_json(std::to_string(AT_MICROS)));
  ASSERT_TRUE(text);
  ASSERT_TRUE(micros);
  // Both spellings of the same instant must give equal records.
  EXPECT_EQ(*text, *micros);
  const std::string hook = webhook_json(std::to_string(AT_MICROS));
  // For the repeated key, substr cuts the closing brace off the hook so that a second name can be
  // added before a new brace.
  run_cases<WebhookList>({
      {"list", R"({"webhooks":[)" + hook + "]}", true},
      {"name twice", R"({"webhooks":[)" + hook.substr(0, hook.size() - 1) + R"(,"name":"again"}]})",
       false},
  });
  // The unknown key x sits between the two addresses, so slack_url is reached only if the whole
  // nested value is skipped.
  run_cases<WebhookCreated>({
      {"with both addresses and an extra key",
       R"({"webhook":)" + hook +
           R"(,"url":"https://h/in/abc","x":{"a":[]},"slack_url":"https://h/s/abc"})",
       true,
       [](const WebhookCreated& w) {
         EXPECT_EQ(w.url.expose(), "https://h/in/abc");
         EXPECT_EQ(w.slack_url.expose(), "https://h/s/abc");
         std::ostringstream printed;
         printed << w.url << w.slack_url;
         // Both addresses end in abc, so one search covers the last part of either.
         EXPECT_EQ(printed.str().find("abc"), std::string::npos);
       }},
      {"without slack_url", R"({"webhook":)" + hook + R"(,"url":"u"})", false},
  });
}

TEST(RestReplies, SearchResultsAndHighlights) {
  // Wraps one message and raw highlights JSON in a complete reply, so the cases below differ in
  // the highlights alone.
  const auto hit = [](std::string highlights) {
    return R"({"hits":[{"message":)" + message_json() + R"(,"highlights":)" + highlights + "}]}";
  };
  run_cases<SearchResults>({
      {"no hits", R"({"hits":[]})", true,
       [](const SearchResults& r) {
         EXPECT_TRUE(r.hits.empty());
         EXPECT_FALSE(r.next_cursor);
       }},
      {"without hits", R"({"next_cursor":"c"})", false},
      {"empty highlights", hit("[]"), true},
      {"pairs", hit("[[0,2],[5,4294967295]]"), true,
       [](const SearchResults& r) {
         ASSERT_EQ(r.hits.size(), 1u);
         // 4294967295 is the largest value that fits in 32 unsigned bits. The case with
         // 4294967296, one more, has to fail rather than wrap to 0.
         EXPECT_EQ(r.hits[0].highlights, (std::vector<HighlightPair>{{0, 2}, {5, 4294967295u}}));
         EXPECT_EQ(r.hits[0].message.seq, 5u);
       }},
      {"a pair of three", hit("[[0,1,2]]"), false},
      {"a pair of one", hit("[[0]]"), false},
      {"a negative number", hit("[[-1,2]]"), false},
      {"beyond 32 bits", hit("[[0,4294967296]]"), false},
      {"a pair as an object", hit(R"([{"start":0,"end":1}])"), false},
      {"without highlights", R"({"hits":[{"message":)" + message_json() + "}]}", false},
  });
}

TEST(RestReplies, Pins) {
  const std::string pin = R"({"message":)" + message_json() + R"(,"pinned_by":")" + ID +
                          R"(","pinned_at":")" + AT + "\"}";
  // In the array form the pin is a message, an id and a time, while the message inside it stays an
  // object. In the failing case the first pin is complete, so the error comes from the second one.
  run_cases<PinList>({
      {"one pin", R"({"pins":[)" + pin + "]}", true},
      {"array form",
       R"([[[)" + message_json() + ",\"" + ID + "\"," + std::to_string(AT_MICROS) + "]]]", true},
      {"a pin without pinned_by fails the list",
       R"({"pins":[)" + pin + R"(,{"message":)" + message_json() + R"(,"pinned_at":")" + AT +
           "\"}]}",
       false},
  });
}

TEST(RestReplies, UploadTicketAndDriveUploaded) {
  // Left without its closing brace, so that each case can either close it or add delete_after
  // first.
  const std::string ticket = std::string(R"({"drive":"d","upload_url":"https://drive/up",)") +
                             R"("ticket":"t-secret","expires_at":")" + AT + "\"";
  run_cases<UploadTicket>({
      {"without delete_after", ticket + "}", true,
       [](const UploadTicket& t) {
         EXPECT_EQ(t.ticket.expose(), "t-secret");
         EXPECT_FALSE(t.delete_after);
       }},
      {"null delete_after", ticket + R"(,"delete_after":null})", true},
      {"without expires_at", R"({"drive":"d","upload_url":"u","ticket":"t"})", false},
  });
  // `size` is pasted as raw JSON, which lets a case send a negative, a fraction or a quoted
  // number.
  const auto uploaded = [](std::string size) {
    return std::string(R"({"node_id":")") + ID + R"(","version_id":")" + ID2 +
           R"(","name":"a.txt","size":)" + size + R"(,"mime":"text/plain"})";
  };
  // 18446744073709551615 is the largest unsigned 64-bit value, so reading the size through a
  // signed or floating type would lose it.
  run_cases<DriveUploaded>({
      {"largest size", uploaded("18446744073709551615"), true,
       [](const DriveUploaded& d) { EXPECT_EQ(d.size, 18446744073709551615u); }},
      {"negative size", uploaded("-1"), false},
      {"fractional size", uploaded("1.5"), false},
      {"size as text", uploaded(R"("1")"), false},
  });
}

}  // namespace
}  // namespace tressavo::core::rest
