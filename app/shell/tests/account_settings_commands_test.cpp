// The status, do-not-disturb, server-preference, webhook and app commands through the program's
// dispatcher against the test chat server: the request each sends as the server recorded it,
// the answer the page gets, what the account's runtime shows afterwards, and that one action
// makes one request.
#include "settings_server_fixture.hpp"

namespace tressavo::app::shell::settings_testing {
namespace {

// Records a failure if the command resolved, then hands back a null value. A later value() call on
// null throws, so the test still ends as failed instead of comparing against made-up defaults.
// Text that is not JSON parses to a discarded value with the same effect.
json error_of(const Answer& a) {
  EXPECT_TRUE(a.rejected) << a.resolved.value_or("");
  return a.rejected ? json::parse(*a.rejected, nullptr, false) : json();
}

// Gives the body as the raw text the server recorded, so that comparisons against it also fix key
// order, spacing and which keys are left out. A request sent without a body compares equal to an
// empty string.
std::string body_of(const json& request) { return request.at("body_text").get<std::string>(); }

// Counts pieces, not bytes: a two-byte "\xc3\xa9" repeated 100 times is 100 characters but 200
// bytes, which the length tests below depend on.
std::string repeated(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// Type and account must match within one and the same event. A missing key reads as an empty
// string and so cannot match the names asked for here.
bool has_event(const std::vector<std::string>& texts, std::string_view type,
               const std::string& account) {
  for (const auto& t : texts) {
    const auto e = json::parse(t, nullptr, false);
    if (e.value("type", "") == type && e.value("accountId", "") == account) return true;
  }
  return false;
}

// A future end, so that the status shows now: 2030-03-17T17:46:40Z.
constexpr std::int64_t LATER = 1'900'000'000'000'000;

TEST_F(SettingsServer, DoNotDisturbSendsTheEndToItsPrecisionAndTellsTheRuntime) {
  // The two levels of absence are kept apart on purpose: an empty optional leaves the key out of
  // the arguments, while a JSON null sends it as null. Both must end in a DELETE.
  struct Case {
    std::optional<json> until;  // none: no key at all
    const char* body;           // nullptr: DELETE
  };
  // Numbers are microseconds since the epoch. 1'700'000'000'000'000 is a whole second and gets no
  // fraction, a remainder of 123'000 becomes ".123", and an end given as text keeps its six
  // digits.
  const Case cases[] = {
      {1'700'000'000'000'000, R"({"until":"2023-11-14T22:13:20Z"})"},
      {1'700'000'000'123'000, R"({"until":"2023-11-14T22:13:20.123Z"})"},
      {"2023-11-14T22:13:20.123456Z", R"({"until":"2023-11-14T22:13:20.123456Z"})"},
      {json(nullptr), nullptr},
      {std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.until ? c.until->dump() : "no key");
    // The server's record is emptied before each case, because the counts below are meant for this
    // case's single call.
    script("DELETE", "/requests");
    // Cleared before the call, not after it: an event left from the previous case would satisfy
    // the wait below, and one cleared after the call could be the very event waited for.
    events_->clear();
    json args = {{"accountId", account_text()}};
    if (c.until) args["until"] = *c.until;
    const auto a = call("core_set_dnd", {{"args", args}});
    EXPECT_EQ(a.resolved, "null") << a.rejected.value_or("");
    const auto puts = requests("PUT", "/me/dnd");
    const auto deletes = requests("DELETE", "/me/dnd");
    if (c.body) {
      // Asserted, not just expected, because the next lines index the first element. A failure
      // here leaves the whole test, so the remaining cases do not run.
      ASSERT_EQ(puts.size(), 1u);
      EXPECT_TRUE(deletes.empty());
      EXPECT_EQ(body_of(puts[0]), c.body);
      EXPECT_EQ(header(puts[0], "content-type"), "application/json");
      EXPECT_TRUE(header(puts[0], "authorization"));
    } else {
      EXPECT_TRUE(puts.empty());
      // Clearing is a DELETE with no body, and no PUT may go with it.
      ASSERT_EQ(deletes.size(), 1u);
      EXPECT_EQ(body_of(deletes[0]), "");
    }
    // The runtime applied it: the profile and the preferences changed, and the account's
    // server-side preferences show the end (or none). Waited for together: right after the
    // start the account may first show an answer about itself that the server gave before
    // the change, and then the one it asks for after it.
    json prefs;
    EXPECT_TRUE(wait_for([&] {
      const auto texts = events_->texts();
      prefs = json::parse((*core_)->preferences_json());
      // Stays empty while the account has no entry among the server preferences. An empty optional
      // equals neither true nor false, so a missing entry cannot pass for "no end set" in the
      // DELETE cases.
      std::optional<bool> shows_end;
      for (const auto& s : prefs.at("server"))
        if (s.at("accountId") == account_text()) shows_end = s.contains("dndUntil");
      // Events and preferences are read afresh on each evaluation and must agree in the same one.
      // For a DELETE the right side is false, so the entry must be there and lack dndUntil.
      return has_event(texts, "profileChanged", account_text()) &&
             has_event(texts, "preferencesChanged", account_text()) &&
             shows_end == (c.body != nullptr);
    })) << ::testing::PrintToString(events_->texts()) << prefs.dump();
  }
}

// Set before the account knows its own record, the end is neither lost nor left unshown: the
// answer under way predates it, so the record is asked for again and announced.
TEST_F(SettingsServerOwnRecordHeld, DoNotDisturbSetBeforeTheOwnRecordArrivesIsShownOnceItDoes) {
  // The fixture is still holding back the answer about the user's own record at this point, yet
  // the command has to resolve without waiting for it.
  const auto a = call("core_set_dnd", {{"args", {{"accountId", account_text()},
                                                 {"until", 1'700'000'000'000'000}}}});
  EXPECT_EQ(a.resolved, "null") << a.rejected.value_or("");
  ASSERT_EQ(requests("PUT", "/me/dnd").size(), 1u);
  // The held answer would have been given before the change: it fails instead.
  EXPECT_EQ(script("POST", "/rest/release").value("released", 0), 1);
  // Lives outside the predicate so that the entry found last can be examined after the wait. Once
  // set it stays set, even if a later evaluation finds no entry.
  std::optional<json> shown;
  EXPECT_TRUE(wait_for([&] {
    for (const auto& s : json::parse((*core_)->preferences_json()).at("server"))
      if (s.at("accountId") == account_text()) shown = s;
    const auto texts = events_->texts();
    // An entry alone is not enough: both events must have been announced too, or a page that
    // listens for changes would not learn of the end.
    return shown && has_event(texts, "profileChanged", account_text()) &&
           has_event(texts, "preferencesChanged", account_text());
  })) << ::testing::PrintToString(events_->texts());
  // Guards the dereference below when the wait ran out without an entry.
  ASSERT_TRUE(shown);
  // The end set as 1'700'000'000'000'000 comes back as text to the whole second. It is shown
  // although that moment has already passed.
  EXPECT_EQ(shown->value("dndUntil", json()), "2023-11-14T22:13:20Z") << shown->dump();
}

// A failed first answer about the signed-in user is asked for again while the account stays
// online: its server-side preferences are shown without any change to bring the record.
TEST_F(SettingsServerOwnRecordFails, TheOwnRecordIsAskedForAgainAfterAFailedAnswer) {
  std::optional<json> shown;
  // No command is called in this test, so nothing but the runtime's own repeated question can
  // bring the entry. The presence of the account's entry is all that is asked for, not its
  // contents.
  EXPECT_TRUE(wait_for([&] {
    for (const auto& s : json::parse((*core_)->preferences_json()).at("server"))
      if (s.at("accountId") == account_text()) shown = s;
    return shown.has_value();
  })) << (*core_)->preferences_json();
}

TEST_F(SettingsServer, StatusIsNormalisedSetAndClearedAndShownByTheAccountList) {
  // An empty body stands for the DELETE case and an empty shown text for "no text in the account
  // list". The two are separate because a status with only an emoji is a PUT that shows no text.
  struct Case {
    const char* name;
    json args;          // without accountId
    std::string body;   // PUT body, empty: DELETE
    std::string shown;  // the account list's status text afterwards, empty: none
  };
  // The UTF-8 bytes of the same emoji that stands literally in the expected bodies, so it must
  // arrive in the request unescaped.
  const std::string palm = "\xf0\x9f\x8c\xb4";
  // Text is trimmed before anything else is decided: "   " becomes empty and, with no emoji, turns
  // the call into a DELETE even though an end is given. An empty emoji is dropped from the body.
  // The last case is 200 bytes long and still accepted, so the limit of 100 counts characters.
  const Case cases[] = {
      {"a word with spaces around and an emoji",
       {{"text", "  lunch  "}, {"emoji", palm}, {"until", LATER}},
       R"({"text":"lunch","emoji":"🌴","until":"2030-03-17T17:46:40Z"})",
       "lunch"},
      {"spaces only clear whatever until says", {{"text", "   "}, {"until", LATER}}, "", ""},
      {"an emoji and an end, no text",
       {{"emoji", palm}, {"until", LATER}},
       R"({"emoji":"🌴","until":"2030-03-17T17:46:40Z"})",
       ""},
      {"an empty emoji with a text",
       {{"text", "away"}, {"emoji", ""}},
       R"({"text":"away"})",
       "away"},
      {"exactly 100 characters",
       {{"text", repeated("\xc3\xa9", 100)}},
       R"({"text":")" + repeated("\xc3\xa9", 100) + R"("})",
       repeated("\xc3\xa9", 100)},
  };
  // The cases run in order on one account, each starting from the status the one before it left.
  // Clearing therefore has "lunch" to remove, which makes the empty text afterwards a real change.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script("DELETE", "/requests");
    events_->clear();
    json args = c.args;
    args["accountId"] = account_text();
    const auto a = call("core_set_status", {{"args", args}});
    EXPECT_EQ(a.resolved, "null") << a.rejected.value_or("");
    const auto puts = requests("PUT", "/me/status");
    const auto deletes = requests("DELETE", "/me/status");
    // Which method is expected follows from the expected body alone; the other method must not
    // have been used at all.
    if (!c.body.empty()) {
      ASSERT_EQ(puts.size(), 1u);
      EXPECT_TRUE(deletes.empty());
      EXPECT_EQ(body_of(puts[0]), c.body);
    } else {
      EXPECT_TRUE(puts.empty());
      ASSERT_EQ(deletes.size(), 1u);
      EXPECT_EQ(body_of(deletes[0]), "");
    }
    EXPECT_TRUE(
        wait_for([&] { return has_event(events_->texts(), "profileChanged", account_text()); }));
    // The runtime's own profile: the account list shows the status it now holds.
    EXPECT_TRUE(wait_for([&] {
      const auto list = json::parse((*core_)->accounts_json());
      for (const auto& e : list.at("accounts")) {
        if (e.at("id") != account_text()) continue;
        // The first test protects the second: at("status") would throw for an account that has no
        // status.
        const bool has_text = e.contains("status") && e.at("status").contains("text");
        // Only the text has to be missing here. The status itself may be present, as it can be
        // after the case that sets just an emoji.
        if (c.shown.empty()) return !has_text;
        return has_text && e.at("status").at("text") == c.shown;
      }
      // An account missing from the list counts as not there yet, not as an account without a
      // status.
      return false;
    })) << (*core_)->accounts_json();
  }
}

TEST_F(SettingsServer, StatusChecksRefuseBeforeAnythingIsSent) {
  struct Case {
    json args;
    const char* message;
  };
  // Text is limited in characters, an emoji in bytes: 16 palms of 4 bytes make 64, and the "x" is
  // the 65th byte though only the 17th character. A space after an emoji is refused, not trimmed
  // as it would be for text. The last case breaks both limits' fields at once and must report the
  // text, which fixes the order of the checks.
  const Case cases[] = {
      {{{"text", repeated("a", 101)}}, "invalid: longer than 100"},
      {{{"text", "out\x07now"}}, "invalid: contains a character that is not allowed"},
      {{{"emoji", ":palm_tree:"}}, "invalid: has an invalid format"},
      {{{"emoji", repeated("\xf0\x9f\x8c\xb4", 16) + "x"}}, "invalid: longer than 64"},
      {{{"emoji", "\xf0\x9f\x8c\xb4 "}}, "invalid: contains a character that is not allowed"},
      {{{"text", repeated("a", 101)}, {"emoji", ":x:"}}, "invalid: longer than 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    json args = c.args;
    args["accountId"] = account_text();
    const auto e = error_of(call("core_set_status", {{"args", args}}));
    EXPECT_EQ(e.value("code", ""), "VALIDATION_ERROR");
    EXPECT_EQ(e.value("message", ""), c.message);
    // These refusals are made before anything is sent and carry no reason key, unlike the server
    // refusals in the later tests, whose details name one.
    EXPECT_FALSE(e.contains("reason"));
  }
  // Also an unknown account, after the checks passed.
  const auto unknown = error_of(
      call("core_set_status",
           {{"args", {{"accountId", "0190a000-0000-7000-8000-0000000000ff"}, {"text", "x"}}}}));
  // The text "x" passes every check above, so this answer can only come from looking up the
  // account.
  EXPECT_EQ(unknown.value("code", ""), "NOT_FOUND");
  EXPECT_EQ(unknown.value("message", ""), "unknown account");
  // Paths are matched by their beginning, so "/me" also covers "/me/status". The record was not
  // cleared during this test, so one look at the end covers all the calls above.
  EXPECT_TRUE(requests("PUT", "/me").empty());
  EXPECT_TRUE(requests("DELETE", "/me").empty());
}

TEST_F(SettingsServer, ServerPrefsSendsKeywordsAsGivenAndPassesTheServersRefusalOn) {
  // The keywords differ only in case and spaces and must both survive. The dndUntil is there to
  // show that it is accepted in the record but not sent on with the preferences.
  const json prefs = {{"accountId", account_text()},
                      {"keywords", {"Deploy", " deploy "}},
                      {"mailDigest", true},
                      {"dndUntil", LATER}};
  EXPECT_EQ(call("core_set_server_prefs", {{"args", {{"prefs", prefs}}}}).resolved, "null");
  json zoned = prefs;
  zoned["timezone"] = "Europe/Amsterdam";
  zoned["keywords"] = json::array();
  // Here the arguments are an array, matched by position; the call before gave them by name. Both
  // forms must reach the same command.
  EXPECT_EQ(call("core_set_server_prefs", {{"args", json::array({zoned})}}).resolved, "null");
  const auto sent = requests("PUT", "/me/prefs");
  ASSERT_EQ(sent.size(), 2u);
  // Compared as text: the names change to mail_digest style, an absent timezone leaves no key, and
  // dndUntil does not appear.
  EXPECT_EQ(body_of(sent[0]), R"({"keywords":["Deploy"," deploy "],"mail_digest":true})");
  EXPECT_EQ(body_of(sent[1]),
            R"({"keywords":[],"mail_digest":true,"timezone":"Europe/Amsterdam"})");

  // A record without keywords is an argument failure: a text, nothing sent.
  json partial = prefs;
  partial.erase("keywords");
  const auto bad = call("core_set_server_prefs", {{"args", {{"prefs", partial}}}});
  // error_of is not used here because the rejection is a plain JSON string, which has no code or
  // message to read. The leading quote in the check below is that string's own.
  ASSERT_TRUE(bad.rejected);
  EXPECT_NE(bad.rejected->find("missing field `keywords`"), std::string::npos) << *bad.rejected;
  EXPECT_TRUE(
      bad.rejected->starts_with("\"invalid args `args` for command `core_set_server_prefs`"))
      << *bad.rejected;

  script("POST", "/rest/next",
         json{{"kind", "error"},
              {"status", 400},
              {"code", "VALIDATION_ERROR"},
              {"message", "unknown time zone"},
              {"details", {{"reason", "timezone"}}},
              {"method", "PUT"},
              {"path_prefix", "/api/v1/me/prefs"}});
  // The scripted answer applies to this PUT. The reason inside the server's details must come out
  // as a top-level reason next to the code.
  const auto e = error_of(call("core_set_server_prefs", {{"args", {{"prefs", zoned}}}}));
  EXPECT_EQ(e.value("code", ""), "VALIDATION_ERROR");
  EXPECT_EQ(e.value("reason", ""), "timezone");
  EXPECT_NE(e.value("message", "").find("unknown time zone"), std::string::npos) << e.dump();
  // Two accepted calls, none for the record without keywords and one for the refused call make
  // three; a repeat after the 400 would make four.
  EXPECT_EQ(requests("PUT", "/me/prefs").size(), 3u) << "each call sent once";
}

TEST_F(SettingsServer, WebhooksAreListedCreatedAndDeletedOneRequestEach) {
  const std::string channel = common::to_string(general_);
  const json channel_args = {{"accountId", account_text()}, {"channelId", channel}};
  // Asked before anything is created, so that an empty channel is seen to give an empty array and
  // not null or an error. This is the first of the two GETs counted at the end.
  const auto empty = call("core_webhooks", {{"args", channel_args}});
  EXPECT_EQ(empty.resolved, "[]") << empty.rejected.value_or("");

  std::vector<json> created;
  // The same name twice is intended: both must be created as separate webhooks, not taken for one
  // repeated request.
  for (const char* name : {"CI alerts", "CI alerts"}) {
    const auto a =
        call("core_create_webhook",
             {{"args", {{"accountId", account_text()}, {"channelId", channel}, {"name", name}}}});
    ASSERT_TRUE(a.resolved) << a.rejected.value_or("");
    const auto view = json::parse(*a.resolved);
    std::vector<std::string> keys;
    for (const auto& [k, v] : view.items()) keys.push_back(k);
    // Checked on the raw text, since parsing into an object loses the order in which the keys were
    // written. The prefix is exactly 11 characters long.
    EXPECT_EQ(a.resolved->substr(0, 11), R"({"webhook":)");
    // The quotes belong to the search: they keep "url" from matching inside another key's name.
    EXPECT_LT(a.resolved->find("\"slackUrl\""), a.resolved->find("\"url\""));
    EXPECT_EQ(view.at("webhook").at("channelId"), channel);
    EXPECT_EQ(view.at("webhook").at("name"), "CI alerts");
    // The server's created_by must not be passed on to the page.
    EXPECT_FALSE(view.at("webhook").contains("created_by"));
    EXPECT_TRUE(view.at("url").get<std::string>().starts_with(base_ + "/hooks/"));
    EXPECT_EQ(view.at("slackUrl"), view.at("url").get<std::string>() + "/slack");
    created.push_back(view);
  }
  const auto posts = requests("POST", "/channels/" + channel + "/webhooks");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(body_of(posts[0]), R"({"name":"CI alerts"})");
  EXPECT_TRUE(header(posts[0], "idempotency-key"));
  // The bodies are identical, so the key is all that tells a second creation from a repeat of the
  // first.
  EXPECT_NE(header(posts[0], "idempotency-key"), header(posts[1], "idempotency-key"));

  const auto listed = call("core_webhooks", {{"args", json::array({account_text(), channel})}});
  ASSERT_TRUE(listed.resolved) << listed.rejected.value_or("");
  const auto list = json::parse(*listed.resolved);
  ASSERT_EQ(list.size(), 2u);
  // The list must give the same webhook objects that creation returned, in the order they were
  // created.
  EXPECT_EQ(list[0], created[0].at("webhook"));
  EXPECT_EQ(list[1], created[1].at("webhook"));
  // The address is given out at creation only; whoever lists the webhooks later must not get it.
  EXPECT_EQ(listed.resolved->find("/hooks/"), std::string::npos) << "the list carries no address";

  const std::string first = created[0].at("webhook").at("id");
  const auto deleted = call("core_delete_webhook",
                            {{"args", {{"accountId", account_text()}, {"webhookId", first}}}});
  EXPECT_EQ(deleted.resolved, "null") << deleted.rejected.value_or("");
  ASSERT_EQ(requests("DELETE", "/webhooks/" + first).size(), 1u);
  // The second deletion is sent as well, and the server answers NOT_FOUND. The two DELETE requests
  // counted below show that the client does not remember the first one.
  const auto again = call("core_delete_webhook",
                          {{"args", {{"accountId", account_text()}, {"webhookId", first}}}});
  EXPECT_EQ(error_of(again).value("code", ""), "NOT_FOUND");
  EXPECT_EQ(requests("DELETE", "/webhooks/").size(), 2u);
  EXPECT_EQ(requests("GET", "/channels/" + channel + "/webhooks").size(), 2u);
}

TEST_F(SettingsServer, ListingsRetryShortRateLimitsAtMostFourTimes) {
  const std::string channel = common::to_string(general_);
  struct Listing {
    const char* command;
    json args;
    std::string path;
  };
  // Both listings run through the same cases, so a change to how one of them repeats cannot go
  // unnoticed in the other.
  const Listing listings[] = {
      {"core_webhooks",
       {{"accountId", account_text()}, {"channelId", channel}},
       "/channels/" + channel + "/webhooks"},
      {"core_apps", {{"accountId", account_text()}}, "/bots"},
  };
  struct Case {
    int times;                       // 429 answers in a row
    std::optional<int> retry_after;  // the hint, none: no hint
    std::size_t gets;                // requests the server receives
    bool answers;                    // false: the 429's error
  };
  // For an accepted listing the requests are the 429s plus one: three 429s need four GETs. With
  // four 429s there is no fifth GET, and the caller gets the last error.
  const Case cases[] = {
      {1, 0, 2, true},              // waits 1 ms and asks again
      {3, 1, 4, true},              // three 429s, then the answer
      {4, 1, 4, false},             // the fourth attempt is the last
      {1, 6000, 1, false},          // a hint over 5,000 ms is answered at once
      {1, std::nullopt, 1, false},  // so is a 429 without a hint
  };
  for (const auto& l : listings) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(l.command) + " x" + std::to_string(c.times) + " hint " +
                   (c.retry_after ? std::to_string(*c.retry_after) : "none"));
      script("DELETE", "/requests");
      json limited = {{"kind", "rate_limited"},
                      {"times", c.times},
                      {"method", "GET"},
                      {"path_prefix", "/api/v1" + l.path}};
      // Without a hint the key is left out altogether, so "no hint" stays distinct from a hint of
      // 0, which does allow another attempt.
      if (c.retry_after) limited["retry_after_ms"] = *c.retry_after;
      script("POST", "/rest/next", limited);
      const auto a = call(l.command, {{"args", l.args}});
      if (c.answers) {
        // Only that an array came back is checked; its contents depend on what the server holds.
        EXPECT_TRUE(a.resolved && a.resolved->starts_with("[")) << a.rejected.value_or("");
      } else {
        EXPECT_EQ(error_of(a).value("code", ""), "RATE_LIMITED");
      }
      EXPECT_EQ(requests("GET", l.path).size(), c.gets);
      // If fewer requests came than 429s were scripted, the rest would otherwise answer the next
      // case's requests and spoil its count.
      script("DELETE", "/rest/next");
    }
  }
}

TEST_F(SettingsServer, AppsAreCreatedImportedUpdatedAndDeleted) {
  // Created from a name with no, an empty and a blank request URL: just the name and channels.
  std::vector<std::string> ids;
  // A null stands for leaving the key out. The empty and the blank URL are sent as arguments and
  // must come to the same body as no URL at all.
  for (const json& url : {json(), json(""), json("  \t")}) {
    json args = {{"accountId", account_text()}, {"name", "Deployer"}};
    if (!url.is_null()) args["requestUrl"] = url;
    const auto a = call("core_create_app", {{"args", args}});
    ASSERT_TRUE(a.resolved) << a.rejected.value_or("");
    const auto view = json::parse(*a.resolved);
    EXPECT_TRUE(view.at("token").get<std::string>().starts_with("xbk-")) << *a.resolved;
    EXPECT_EQ(view.at("signingSecret").get<std::string>().size(), 32u);
    EXPECT_EQ(view.at("apiUrl"), base_ + "/api/slack/");
    EXPECT_EQ(view.at("app").at("settings").at("name"), "Deployer");
    // A blank URL must not turn up in the stored settings either, not even as an empty value.
    EXPECT_FALSE(view.at("app").at("settings").contains("requestUrl"));
    EXPECT_EQ(view.at("app").at("settings").at("socketMode"), false);
    // Kept for the rest of the test: ids[0] is updated and later deleted, ids[1] gets the update
    // with empty lists.
    ids.push_back(view.at("app").at("id"));
  }
  const auto posts = requests("POST", "/bots");
  ASSERT_EQ(posts.size(), 3u);
  for (const auto& p : posts) {
    // The full path is compared because the lookup matches beginnings, and "/bots/manifest" would
    // be counted as well.
    EXPECT_EQ(p.at("path"), "/api/v1/bots");
    EXPECT_EQ(body_of(p), R"({"name":"Deployer","channels":[]})");
    EXPECT_EQ(header(p, "accept"), "application/json");
  }
  EXPECT_NE(header(posts[0], "idempotency-key"), header(posts[1], "idempotency-key"));

  // A request URL with spaces around it is sent with them.
  script("DELETE", "/requests");
  const auto spaced = call(
      "core_create_app", {{"args", json::array({account_text(), "Hook", " https://x.test/in "})}});
  ASSERT_TRUE(spaced.resolved) << spaced.rejected.value_or("");
  // Only a wholly blank URL is dropped; any other is sent untouched. Using at(0) throws if no
  // request was recorded, where indexing would be undefined.
  EXPECT_EQ(body_of(requests("POST", "/bots").at(0)),
            R"({"name":"Hook","channels":[],"request_url":" https://x.test/in "})");
  ids.push_back(json::parse(*spaced.resolved).at("app").at("id"));

  // A manifest goes as one escaped string; a large one too (the client sets no limit).
  script("DELETE", "/requests");
  // The quotes in the name have to be escaped twice, once in the manifest and again when it
  // becomes a string in the body. The padding takes it past 200,000 characters.
  const std::string manifest = json{
      {"name", "From \"manifest\""},
      {"events", {"app_mention"}},
      {"pad",
       repeated("x", 200'000)}}.dump();
  const auto imported = call("core_import_app_manifest",
                             {{"args", {{"accountId", account_text()}, {"manifest", manifest}}}});
  ASSERT_TRUE(imported.resolved) << imported.rejected.value_or("");
  const auto manifest_posts = requests("POST", "/bots/manifest");
  ASSERT_EQ(manifest_posts.size(), 1u);
  // Compared after parsing: what matters is that the string comes back byte for byte, not how its
  // escapes were written.
  EXPECT_EQ(json::parse(body_of(manifest_posts[0])), (json{{"manifest", manifest}}));
  const auto imported_view = json::parse(*imported.resolved);
  EXPECT_EQ(imported_view.at("app").at("settings").at("events"), json::array({"app_mention"}));
  const auto not_a_manifest =
      call("core_import_app_manifest",
           {{"args", {{"accountId", account_text()}, {"manifest", "name: yaml"}}}});
  EXPECT_EQ(error_of(not_a_manifest).value("code", ""), "VALIDATION_ERROR");

  // An unknown event refuses the update before anything is sent.
  script("DELETE", "/requests");
  // The two commands use both accepted forms, an object with named fields and an array by
  // position, the second without a hint. "Message" with a capital is the unknown event, so event
  // names are compared with their case.
  json settings = {
      {"name", "Deployer v2"},
      {"channels", {common::to_string(general_)}},
      {"requestUrl", nullptr},
      {"commands", {{{"command", "/deploy"}, {"usageHint", "[env]"}}, json::array({"/undo"})}},
      {"events", {"message", "Message"}},
      {"socketMode", true}};
  const auto refused = error_of(
      call("core_update_app",
           {{"args", {{"accountId", account_text()}, {"appId", ids[0]}, {"settings", settings}}}}));
  EXPECT_EQ(refused.value("code", ""), "VALIDATION_ERROR");
  EXPECT_EQ(refused.value("message", ""), "invalid: unknown event Message");
  // The beginning "/bots" covers every app, so a PUT to any of them would show here.
  EXPECT_TRUE(requests("PUT", "/bots").empty());

  // A duplicate event is allowed and kept: it has to appear twice in the request and again in the
  // answer.
  settings["events"] = {"message", "message"};
  const auto updated =
      call("core_update_app",
           {{"args", {{"accountId", account_text()}, {"appId", ids[0]}, {"settings", settings}}}});
  ASSERT_TRUE(updated.resolved) << updated.rejected.value_or("");
  const auto puts = requests("PUT", "/bots/" + ids[0]);
  ASSERT_EQ(puts.size(), 1u);
  // The null requestUrl and the missing usage hint leave no key behind, while both command forms
  // come out as objects with usage_hint in the server's spelling.
  EXPECT_EQ(body_of(puts[0]),
            R"({"name":"Deployer v2","channels":[")" + common::to_string(general_) +
                R"("],"commands":[{"command":"/deploy","usage_hint":"[env]"},{"command":"/undo"}],)"
                R"("events":["message","message"],"socket_mode":true})");
  EXPECT_TRUE(header(puts[0], "idempotency-key"));
  const auto view = json::parse(*updated.resolved);
  EXPECT_EQ(view.at("id"), ids[0]);
  EXPECT_EQ(view.at("settings").at("commands"),
            json::parse(R"([{"command":"/deploy","usageHint":"[env]"},{"command":"/undo"}])"));
  EXPECT_EQ(view.at("settings").at("events"), json::array({"message", "message"}));
  // The answer to an update is the app itself, not wrapped as at creation, and the token is not
  // repeated in it.
  EXPECT_FALSE(view.contains("token"));

  // With no commands and no events neither key is sent, but socket_mode always is.
  script("DELETE", "/requests");
  // The other settings stay as they were, so the difference in the body comes from these three
  // lines alone.
  settings["commands"] = json::array();
  settings["events"] = json::array();
  settings["socketMode"] = false;
  ASSERT_TRUE(
      call("core_update_app",
           {{"args", {{"accountId", account_text()}, {"appId", ids[1]}, {"settings", settings}}}})
          .resolved);
  EXPECT_EQ(body_of(requests("PUT", "/bots/" + ids[1]).at(0)),
            R"({"name":"Deployer v2","channels":[")" + common::to_string(general_) +
                R"("],"socket_mode":false})");

  // The list holds the apps in the server's order; deleting one removes it.
  const auto listed = call("core_apps", {{"args", {{"accountId", account_text()}}}});
  ASSERT_TRUE(listed.resolved) << listed.rejected.value_or("");
  const auto before = json::parse(*listed.resolved);
  // Searched in the raw text, so the key is found at whatever depth it might appear.
  EXPECT_EQ(listed.resolved->find("created_by"), std::string::npos);
  EXPECT_EQ(listed.resolved->find("xbk-"), std::string::npos) << "the list carries no token";
  const auto deleted =
      call("core_delete_app", {{"args", {{"accountId", account_text()}, {"appId", ids[0]}}}});
  EXPECT_EQ(deleted.resolved, "null") << deleted.rejected.value_or("");
  EXPECT_EQ(requests("DELETE", "/bots/" + ids[0]).size(), 1u);
  const auto after =
      json::parse(*call("core_apps", {{"args", {{"accountId", account_text()}}}}).resolved);
  // Compared with the earlier length, not with a fixed number, so the check does not depend on how
  // many apps the server already held.
  EXPECT_EQ(after.size() + 1, before.size());
  for (const auto& app : after) EXPECT_NE(app.at("id"), ids[0]);
  // The record was last emptied before the second update. The two listings are the only GETs
  // since, so neither updating nor deleting makes the client read the apps again.
  EXPECT_EQ(requests("GET", "/bots").size(), 2u);
}

TEST_F(SettingsServer, NamesAndManifestsArePassedOnUncheckedAndTheServerDecides) {
  const std::string channel = common::to_string(general_);
  struct Case {
    const char* command;
    json args;  // accountId added
    std::string method;
    std::string path;
    std::string body;
    const char* code;  // the server's refusal, nullptr: accepted
  };
  // Each refusal must come from the server: an empty name or a manifest that is not JSON is still
  // sent. The accepted names keep their outer spaces, quotes and line break, which appear in the
  // body only as JSON escapes.
  const Case cases[] = {
      {"core_create_app",
       {{"name", ""}},
       "POST",
       "/bots",
       R"({"name":"","channels":[]})",
       "VALIDATION_ERROR"},
      {"core_create_app",
       {{"name", " spaced "}},
       "POST",
       "/bots",
       R"({"name":" spaced ","channels":[]})",
       nullptr},
      {"core_create_webhook",
       {{"channelId", channel}, {"name", ""}},
       "POST",
       "/channels/" + channel + "/webhooks",
       R"({"name":""})",
       "VALIDATION_ERROR"},
      {"core_create_webhook",
       {{"channelId", channel}, {"name", " \"quoted\"\n"}},
       "POST",
       "/channels/" + channel + "/webhooks",
       R"({"name":" \"quoted\"\n"})",
       nullptr},
      {"core_import_app_manifest",
       {{"manifest", "name: [yaml"}},
       "POST",
       "/bots/manifest",
       R"({"manifest":"name: [yaml"})",
       "VALIDATION_ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.body);
    script("DELETE", "/requests");
    json args = c.args;
    args["accountId"] = account_text();
    const auto a = call(c.command, {{"args", args}});
    if (c.code) {
      EXPECT_EQ(error_of(a).value("code", ""), c.code);
    } else {
      EXPECT_TRUE(a.resolved) << a.rejected.value_or("");
    }
    // Checked for refused and accepted calls alike: one request with the exact body proves both
    // that nothing was held back and that a refusal is not repeated.
    const auto sent = requests(c.method, c.path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(body_of(sent[0]), c.body);
  }
}

TEST_F(SettingsServer, AServerRefusalOfAnAppPassesCodeAndMessageOn) {
  // The scripted error matches by method and path, so requests the runtime makes on its own cannot
  // use it up.
  script("POST", "/rest/next",
         json{{"kind", "error"},
              {"status", 400},
              {"code", "VALIDATION_ERROR"},
              {"message", "url_verification failed"},
              {"details", {{"reason", "url_verification"}}},
              {"method", "POST"},
              {"path_prefix", "/api/v1/bots"}});
  const auto e = error_of(call(
      "core_create_app",
      {{"args",
        {{"accountId", account_text()}, {"name", "Hook"}, {"requestUrl", "https://x.test/in"}}}}));
  EXPECT_EQ(e.value("code", ""), "VALIDATION_ERROR");
  EXPECT_EQ(e.value("reason", ""), "url_verification");
  // Searched for, not compared whole, so the message may carry other text around the server's
  // words.
  EXPECT_NE(e.value("message", "").find("url_verification"), std::string::npos);
  EXPECT_EQ(requests("POST", "/bots").size(), 1u) << "a refused creation is not repeated";
}

TEST_F(SettingsServer, AnUnknownAccountIsRefusedWithoutARequest) {
  const std::string nobody = "0190a000-0000-7000-8000-0000000000ff";
  const std::string channel = common::to_string(general_);
  // The channel's id also serves as webhook and app id: the account is looked up first, so what
  // these ids refer to does not matter. The other arguments are complete, so no call can fail on a
  // missing field instead.
  const std::pair<const char*, json> calls[] = {
      {"core_set_dnd", {{"accountId", nobody}}},
      {"core_set_server_prefs",
       {{"prefs", {{"accountId", nobody}, {"keywords", json::array()}, {"mailDigest", false}}}}},
      {"core_webhooks", {{"accountId", nobody}, {"channelId", channel}}},
      {"core_create_webhook", {{"accountId", nobody}, {"channelId", channel}, {"name", "x"}}},
      {"core_delete_webhook", {{"accountId", nobody}, {"webhookId", channel}}},
      {"core_apps", {{"accountId", nobody}}},
      {"core_create_app", {{"accountId", nobody}, {"name", "x"}}},
      {"core_import_app_manifest", {{"accountId", nobody}, {"manifest", "{}"}}},
      {"core_delete_app", {{"accountId", nobody}, {"appId", channel}}},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    const auto e = error_of(call(command, {{"args", args}}));
    EXPECT_EQ(e.value("code", ""), "NOT_FOUND");
    EXPECT_EQ(e.value("message", ""), "unknown account");
  }
  // The runtime may make requests of its own, so an empty record cannot be demanded. Only the
  // paths these commands use are ruled out; "/api/v1/me/" with its final slash lets a request for
  // "/api/v1/me" itself pass.
  const json all = script("GET", "/requests?path_prefix=/api/v1");
  for (const auto& r : all.at("requests")) {
    const std::string path = r.at("path");
    EXPECT_FALSE(path.starts_with("/api/v1/me/") || path.starts_with("/api/v1/bots") ||
                 path.find("webhooks") != std::string::npos)
        << path;
  }
}

// Last in the file: the credentials the earlier tests received never reached a log record.
TEST_F(SettingsServer, CredentialsNeverReachTheLog) {
  // Puts at least one record into the log, which the check for a non-empty log further down relies
  // on.
  common::log_info("settings test: the log is kept");
  const auto created =
      call("core_create_app", {{"args", {{"accountId", account_text()}, {"name", "Quiet"}}}});
  ASSERT_TRUE(created.resolved) << created.rejected.value_or("");
  const auto hook = call("core_create_webhook", {{"args",
                                                  {{"accountId", account_text()},
                                                   {"channelId", common::to_string(general_)},
                                                   {"name", "Quiet"}}}});
  ASSERT_TRUE(hook.resolved) << hook.rejected.value_or("");
  const auto app = json::parse(*created.resolved);
  const auto hook_view = json::parse(*hook.resolved);
  // The webhook's whole address counts as a secret, since its last part is what gives access.
  const std::string secrets[] = {app.at("token"), app.at("signingSecret"), hook_view.at("url")};
  // Taken after both creations, so that whatever those calls logged is included.
  const auto lines = KeptLog::all();
  // Without this an empty log would pass every search below without having shown anything.
  ASSERT_FALSE(lines.empty()) << "the kept log holds nothing: the sink is not the test's";
  for (const auto& secret : secrets) {
    for (const auto& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    // The webhook's own secret part, too.
    const auto tail = secret.substr(secret.rfind('/') + 1);
    // For the address this is the part after the last slash, which could be logged without the
    // rest. For a value with no slash rfind gives npos, adding 1 wraps to 0, and the whole value
    // is searched for again.
    for (const auto& line : lines) EXPECT_EQ(line.find(tail), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tressavo::app::shell::settings_testing
