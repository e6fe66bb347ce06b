// The command layer's calls: what goes on the wire and how the replies come back.
#include <gtest/gtest.h>

#include "rest_fixture.hpp"
#include "tressavo/core/rest/senders.hpp"
#include "tressavo/testing/ids.hpp"

namespace tressavo::core::rest::testing {
namespace {

using model::CoreError;

constexpr const char* ID = "0190a4f2-0000-7000-8000-000000000001";
constexpr const char* ID2 = "0190a4f2-0000-7000-8000-000000000002";

using ::tressavo::testing::uuid;

// One queued reply with a JSON body, for use with next(). The status is 200 unless given; rate
// limits and errors are queued as other kinds, written out where they are needed.
nlohmann::json canned_json(nlohmann::json body, int status = 200) {
  return {{"kind", "reply"}, {"status", status}, {"json", std::move(body)}};
}

// Queues no replies, so the server's own channel logic answers, including the refusal of a taken
// name.
TEST_F(RestServerTest, CreateChannelOnTheServer) {
  // Bob's id belongs to the server, so it is looked up by email rather than written into the test.
  const auto model = script("GET", "/model");
  common::Uuid bob;
  for (const auto& u : model.at("users")) {
    if (u.at("email") == "bob@example.test") bob = uuid(u.at("id").get<std::string>());
  }
  NewChannelBody body;
  body.kind = model::ChannelKind::private_;
  // A fresh name per run: the shared server lives as long as the test program.
  const std::string name = "rest-made-" + std::to_string(common::now_micros().micros);
  body.name = name;
  body.members = std::vector{bob};
  auto created = run_op(create_channel(s(), body));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->channel.name, name);
  EXPECT_EQ(created->channel.kind, model::ChannelKind::private_);

  // The same body again. The first call has already taken the name, so this one must come back as
  // a Server error with the NameTaken code.
  auto again = run_op(create_channel(s(), body));
  ASSERT_FALSE(again);
  ASSERT_TRUE(again.error().is<CoreError::Server>()) << again.error();
  EXPECT_EQ(again.error().get_if<CoreError::Server>()->code, model::ErrorCode::NameTaken);

  const auto seen = requests();
  // Two creates, two requests: the refused one was not sent again, and the read of /model through
  // the script address is not counted.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["path"], "/api/v1/channels");
  EXPECT_EQ(header_value(seen[0], "accept"), "application/json");
  EXPECT_EQ(header_value(seen[0], "content-type"), "application/json");
  // header_values rather than header_value, because nullopt from the latter could also mean the
  // key was sent twice.
  EXPECT_TRUE(header_values(seen[0], "idempotency-key").empty());
  // Compared as text, not as parsed JSON, so the key order kind, name, members is fixed as well.
  EXPECT_EQ(seen[0]["body_text"], R"({"kind":"private","name":")" + name + R"(","members":[")" +
                                      common::to_string(bob) + R"("]})");
}

TEST_F(RestServerTest, OneAttemptCallsWithAndWithoutIdempotencyKeys) {
  const nlohmann::json hook = {{"id", ID},
                               {"channel", ID2},
                               {"name", "alerts"},
                               {"created_by", ID},
                               {"created_at", "2024-05-01T17:00:00Z"}};
  // The replies are handed out in order, so the calls below have to follow the same sequence:
  // webhook, command, ticket, then the command that is rate limited.
  next(nlohmann::json::array(
      {canned_json({{"webhook", hook}, {"url", "https://h/in/x"}, {"slack_url", "https://h/s/x"}}),
       canned_json(
           {{"body", "ok"}, {"attachments", nlohmann::json::array()}, {"in_channel", true}}),
       canned_json({{"drive", "d"},
                    {"upload_url", "https://drive.test/up"},
                    {"ticket", "tk"},
                    {"expires_at", "2024-05-01T17:00:00Z"}}),
       {{"kind", "rate_limited"}, {"retry_after_ms", 1}}}));
  auto webhook = run_op(create_webhook(s(), uuid(ID2), "alerts"));
  ASSERT_TRUE(webhook) << webhook.error();
  EXPECT_EQ(webhook->url.expose(), "https://h/in/x");
  // The 12 is the thread's root seq and appears as thread_root_seq in the body checked below.
  auto result = run_op(run_command(s(), uuid(ID2), {"/deploy", "prod", 12}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->in_channel);
  auto ticket = run_op(request_upload_ticket(s(), uuid(ID2), {"a.pdf", 3, "application/pdf"}));
  ASSERT_TRUE(ticket) << ticket.error();
  EXPECT_EQ(ticket->ticket.expose(), "tk");
  // Sent once: a rate-limited one-attempt call is final.
  auto limited = run_op(run_command(s(), uuid(ID2), {"/deploy", "", std::nullopt}));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), CoreError::server(model::ErrorCode::RateLimited, "slow down"));
  // The reply offered a retry after 1 ms, yet no wait was recorded. With the count of four
  // requests below, this shows that the call gave up at once.
  EXPECT_TRUE(waits_.empty());

  const auto seen = requests();
  ASSERT_EQ(seen.size(), 4u);
  const std::string channel = std::string("/api/v1/channels/") + ID2;
  EXPECT_EQ(seen[0]["path"], channel + "/webhooks");
  EXPECT_EQ(seen[0]["body_text"], R"({"name":"alerts"})");
  // Creating a webhook and asking for an upload ticket carry an idempotency key, while running a
  // command does not.
  EXPECT_TRUE(header_value(seen[0], "idempotency-key"));
  EXPECT_EQ(seen[1]["path"], channel + "/commands");
  EXPECT_EQ(seen[1]["body_text"], R"({"command":"/deploy","text":"prod","thread_root_seq":12})");
  EXPECT_TRUE(header_values(seen[1], "idempotency-key").empty());
  EXPECT_EQ(seen[2]["path"], channel + "/files/ticket");
  EXPECT_EQ(seen[2]["body_text"], R"({"name":"a.pdf","size":3,"mime":"application/pdf"})");
  EXPECT_TRUE(header_value(seen[2], "idempotency-key"));
  // The key is made anew for each call. A shared one could make the server take the second call
  // for a repeat of the first.
  EXPECT_NE(header_value(seen[0], "idempotency-key"), header_value(seen[2], "idempotency-key"));
  // Without a thread the thread_root_seq key is left out altogether, while an empty text is still
  // sent as "".
  EXPECT_EQ(seen[3]["body_text"], R"({"command":"/deploy","text":""})");
  for (const auto& r : seen) {
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(header_value(r, "authorization"), std::string("Bearer ") + TEST_TOKEN);
  }
}

TEST_F(RestServerTest, UploadsToTheDriveAndToTheServer) {
  // Three replies for five uploads: the last two drive uploads in this test fail before they reach
  // the server, which is why three requests are expected at the end.
  next(nlohmann::json::array({canned_json({{"node_id", ID},
                                           {"version_id", ID2},
                                           {"name", "a.txt"},
                                           {"size", 5},
                                           {"mime", "text/plain"}}),
                              canned_json({{"size", -1}}),
                              canned_json({{"drive", "d"},
                                           {"node_id", ID},
                                           {"version", ID2},
                                           {"name", "a b?.txt"},
                                           {"size", 5},
                                           {"mime", "text/plain"}})}));
  // Points the drive upload at the test server, so its request is recorded with the others. The
  // expiry of 0 lies in 1970 and the upload still goes out, so upload_to_drive does not check it.
  UploadTicket ticket{"d", server().base + "/drive/up?sig=abc", common::Secret("ticket-xyz"),
                      common::Timestamp{0}, std::nullopt};
  auto uploaded = run_op(upload_to_drive(s(), ticket, "hello"));
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ(uploaded->size, 5u);
  // Gets the second reply, whose size of -1 can't be read, so the upload fails as a Protocol error
  // although the HTTP status was 200.
  auto bad = run_op(upload_to_drive(s(), ticket, "hello"));
  ASSERT_FALSE(bad);
  ASSERT_TRUE(bad.error().is<CoreError::Protocol>()) << bad.error();
  // The drive's reply is not a REST reply, so its error must not use the "REST body" wording that
  // a bad get_bots reply gets.
  EXPECT_EQ(bad.error().text().find("REST body"), std::string::npos);
  auto direct = run_op(upload_direct(s(), uuid(ID2), "a b?.txt", "text/plain", "hello"));
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->name, "a b?.txt");

  UploadTicket plain = ticket;
  plain.upload_url = "http://drive.example.test/up";
  auto refused = run_op(upload_to_drive(s(), plain, "hello"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::invalid("upload URL is not https"));

  // A failed upload names neither the ticket nor the address's signature.
  UploadTicket closed = ticket;
  // Port 1 on the local machine, where no listener is expected, so the connection fails. The
  // ticket and the signature then have to be missing from the error text.
  closed.upload_url = "http://127.0.0.1:1/up?sig=sig-secret";
  auto unreachable = run_op(upload_to_drive(s(), closed, "hello"));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().is<CoreError::Network>()) << unreachable.error();
  EXPECT_EQ(unreachable.error().text().find("ticket-xyz"), std::string::npos);
  EXPECT_EQ(unreachable.error().text().find("sig-secret"), std::string::npos);

  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["method"], "PUT");
  // The query string holds the signature and must arrive unchanged.
  EXPECT_EQ(seen[0]["path"], "/drive/up?sig=abc");
  // The drive gets the ticket as its bearer value, not the session token, which goes to the chat
  // server alone in the direct upload below.
  EXPECT_EQ(header_value(seen[0], "authorization"), "Bearer ticket-xyz");
  EXPECT_EQ(header_value(seen[0], "content-length"), "5");
  // The drive upload sends a general content type. The direct upload names the file's own type in
  // a separate header.
  EXPECT_EQ(header_value(seen[0], "content-type"), "application/octet-stream");
  EXPECT_TRUE(header_values(seen[0], "x-tressavo-guest-support").empty());
  EXPECT_EQ(seen[0]["body_text"], "hello");
  EXPECT_EQ(seen[2]["method"], "POST");
  EXPECT_EQ(seen[2]["path"], std::string("/api/v1/channels/") + ID2 + "/files");
  // Base64 lets the space and question mark travel in a header. The 8 bytes of "a b?.txt" give 11
  // characters, and the padding that would make 12 is left off.
  EXPECT_EQ(header_value(seen[2], "x-tressavo-file-name"), "YSBiPy50eHQ");  // unpadded, URL-safe
  EXPECT_EQ(header_value(seen[2], "x-tressavo-file-mime"), "text/plain");
  EXPECT_EQ(header_value(seen[2], "authorization"), std::string("Bearer ") + TEST_TOKEN);
  EXPECT_EQ(seen[2]["body_text"], "hello");
}

TEST_F(RestServerTest, ListsOfTheCommandLayer) {
  // Seven replies for seven calls, in call order. The last one has null in place of the bots array
  // and serves the failing get_bots.
  next(
      nlohmann::json::array({canned_json({{"bots", nlohmann::json::array()}}),
                             canned_json({{"devices", nlohmann::json::array()}}),
                             canned_json({{"commands", nlohmann::json::array()}}),
                             canned_json({{"webhooks", nlohmann::json::array()}}),
                             canned_json({{"pins", nlohmann::json::array()}}),
                             canned_json({{"hits", nlohmann::json::array()}, {"next_cursor", "n"}}),
                             canned_json({{"bots", nullptr}})}));
  ASSERT_TRUE(run_op(get_bots(s())));
  ASSERT_TRUE(run_op(get_devices(s())));
  ASSERT_TRUE(run_op(get_commands(s())));
  ASSERT_TRUE(run_op(get_webhooks(s(), uuid(ID))));
  ASSERT_TRUE(run_op(get_pins(s(), uuid(ID))));
  // The fields left at nullopt add nothing of their own to the checked path, which still has
  // limit=50. The space becomes %20, and the time is sent as text with its colons as %3A.
  auto hits = run_op(search_server(
      s(), {"a b", std::nullopt, uuid(ID), std::nullopt, common::Timestamp{1714582800000000}}));
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(hits->next_cursor, "n");
  auto bad = run_op(get_bots(s()));
  ASSERT_FALSE(bad);
  // rfind with position 0 looks at the start of the text alone, so this is a test for a prefix.
  EXPECT_EQ(bad.error().text().rfind("protocol: REST body: ", 0), 0u) << bad.error();

  std::vector<std::string> paths;
  for (const auto& r : requests()) paths.push_back(r.at("path").get<std::string>());
  const std::string channel = std::string("/api/v1/channels/") + ID;
  // Compares the full list, so the order of the calls and the order of the query parameters are
  // both fixed.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/api/v1/bots", "/api/v1/devices", "/api/v1/commands",
                                      channel + "/webhooks", channel + "/pins",
                                      std::string("/api/v1/search?q=a%20b&limit=50&channel=") + ID +
                                          "&before=2024-05-01T17%3A00%3A00Z",
                                      "/api/v1/bots"}));
}

// Takes the steps by hand: build the request, add the headers, send it once, then read the reply.
// This is the route for a caller that needs to send the request itself.
TEST_F(RestServerTest, ReadJsonResponseOfARequestTheCallerSent) {
  next(nlohmann::json::array(
      {canned_json({{"bot",
                     {{"id", ID},
                      {"name", "n"},
                      {"channels", nlohmann::json::array()},
                      {"created_by", ID2},
                      {"created_at", 0}}},
                    {"key", "k"},
                    {"signing_secret", "s"}}),
       {{"kind", "error"}, {"status", 403}, {"code", "FORBIDDEN"}, {"message", "admins only"}}}));
  // The first round gets the created bot, the second the 403. The request is built again each time
  // because send_once takes it by move.
  for (int i = 0; i < 2; ++i) {
    auto request = make_request(s(), "POST", ApiPath("/bots"));
    request.header("Content-Type", "application/json");
    request.header("Accept", "application/json");
    add_session_headers(request, s());
    request.body = "{}";
    auto sent = run_op(send_once(s(), std::move(request)));
    // Holds in both rounds: send_once reports a 403 as a response that arrived, and it is
    // read_json_response that turns it into an error.
    ASSERT_TRUE(sent) << sent.error();
    auto created = run_op(read_json_response<BotCreated>(std::move(*sent)));
    if (i == 0) {
      ASSERT_TRUE(created) << created.error();
      EXPECT_EQ(created->signing_secret.expose(), "s");
    } else {
      ASSERT_FALSE(created);
      // The code FORBIDDEN and the message from the reply's body both end up in the error, so the
      // caller can show why it was refused.
      EXPECT_EQ(created.error(), CoreError::server(model::ErrorCode::Forbidden, "admins only"));
    }
  }
}

}  // namespace
}  // namespace tressavo::core::rest::testing

namespace tressavo::core::rest::testing {
namespace {

TEST_F(RestServerTest, AppCreationImportAndUpdate) {
  const nlohmann::json bot = {{"id", ID},
                              {"name", "n"},
                              {"channels", nlohmann::json::array()},
                              {"created_by", ID2},
                              {"created_at", 0}};
  const nlohmann::json created = {{"bot", bot}, {"key", "k"}, {"signing_secret", "s"}};
  // Creating and importing both answer with the bot and its credentials, while updating answers
  // with the bare bot. The order here has to match the calls below.
  next(nlohmann::json::array({canned_json(created), canned_json(created), canned_json(bot)}));
  ASSERT_TRUE(run_op(create_bot(s(), R"({"name":"n"})")));
  ASSERT_TRUE(run_op(import_bot_manifest(s(), R"({"manifest":"x"})")));
  auto updated = run_op(update_bot(s(), uuid(ID), R"({"name":"n"})"));
  ASSERT_TRUE(updated) << updated.error();
  // ID2 is the creator and ID the bot, so this shows that the reply was read into the right
  // fields.
  EXPECT_EQ(updated->created_by, uuid(ID2));

  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["path"], "/api/v1/bots");
  EXPECT_EQ(seen[1]["path"], "/api/v1/bots/manifest");
  EXPECT_EQ(seen[2]["path"], std::string("/api/v1/bots/") + ID);
  EXPECT_EQ(seen[2]["method"], "PUT");
  EXPECT_TRUE(header_value(seen[0], "idempotency-key"));
  EXPECT_TRUE(header_value(seen[1], "idempotency-key"));
  // The update carries an idempotency key too, although it is a PUT to a fixed path.
  EXPECT_TRUE(header_value(seen[2], "idempotency-key"));
  for (const auto& r : seen) {
    EXPECT_EQ(header_value(r, "content-type"), "application/json");
    EXPECT_EQ(header_value(r, "accept"), "application/json");
  }
}

}  // namespace
}  // namespace tressavo::core::rest::testing
