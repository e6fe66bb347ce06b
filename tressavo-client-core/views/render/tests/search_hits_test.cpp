// Filters over found messages and the snippets of hits.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tressavo/core/views/search_hits.hpp"
#include "tressavo/core/views/text.hpp"

namespace tressavo::core::views {
namespace {

using namespace testing;

// Turns highlighted snippets into plain strings and checks the path from search box to result:
// marking terms, filtering messages, building hits and writing the answer as JSON. Highlighted
// parts are put in square brackets, so one string comparison covers both the text and the places
// where it was split. Filter tests parse a real search box first and then apply the query to
// messages, so they depend on the parser as well. The hit tests join the preview text, author
// names and highlighting.
std::string describe(const std::vector<SnippetPart>& parts) {
  std::string out;
  for (const SnippetPart& p : parts) out += p.highlight ? "[" + p.text + "]" : p.text;
  return out;
}

TEST(HighlightRanges, Table) {
  struct Case {
    std::string text;
    const char* query;
    std::string expected;
  };
  // A term matches in any letter case but only where a word starts, so "plan" marks "planning" and
  // not "airplane". Underscore and emoji end a word, a kana letter does not. A combining accent
  // after the match stays outside the mark. İ changes its byte length when lower-cased, so offsets
  // in the lowered text no longer fit the original; that row expects the text back unmarked.
  const Case cases[] = {
      {"", "x", ""},
      {"planning in the airplane", "plan", "[plan]ning in the airplane"},
      {"Plan the PLAN", "plan", "[Plan] the [PLAN]"},
      {"a-b_c", "b c", "a-[b]_[c]"},
      {"no match", "zzz", "no match"},
      {"Привет мир, привет", "привет", "[Привет] мир, [привет]"},
      {"cafe\u0301 cafe", "cafe", "[cafe]\u0301 [cafe]"},
      {"deploy 🚀 now 🚀deploy", "deploy", "[deploy] 🚀 now 🚀[deploy]"},
      {"日本語のテキスト", "テキスト", "日本語のテキスト"},  // の is a letter: no word start
      {"日本語 テキスト", "テキスト", "日本語 [テキスト]"},
      {"İstanbul plan", "plan", "İstanbul plan"},
      {"overlap aaaa", "aa aaa", "overlap [aa]aa"},  // the shorter range sorts first
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe(highlight_ranges(c.text, c.query)), c.expected) << c.text;
  EXPECT_TRUE(highlight_ranges("", "").empty());
}

TEST(HighlightRanges, WindowAroundTheFirstMatch) {
  std::string text(300, 'x');
  // This puts a space at byte 100 and "hit" at bytes 101 to 103, so the match starts a word.
  text.replace(100, 4, " hit");
  text[99] = ' ';
  const auto parts = highlight_ranges(text, "hit");
  // Five parts: ellipsis, text before, match, text after, ellipsis. The window spans 160 bytes,
  // from 48 to 208, and an ellipsis stands at both ends because text is cut off on both sides.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].text, "\u2026");
  EXPECT_EQ(parts[1].text, text.substr(48, 101 - 48));  // window from byte 101 - 53 = 48
  EXPECT_EQ(parts[2].text, "hit");
  EXPECT_TRUE(parts[2].highlight);
  EXPECT_EQ(parts[3].text, text.substr(104, 208 - 104));
  EXPECT_EQ(parts[4].text, "\u2026");

  // A window edge inside a multi-byte character moves to the character's edge.
  std::string wide;
  for (int k = 0; k < 40; ++k) wide += "é";  // 80 bytes
  wide += " hit";
  for (int k = 0; k < 100; ++k) wide += "é";
  const auto cut = highlight_ranges(wide, "hit");
  ASSERT_GE(cut.size(), 4u);
  EXPECT_EQ(cut[1].text.size() % 2, 1u);  // whole "é"s plus the space
  std::string joined;
  for (const auto& p : cut) joined += p.text;
  // Walks the joined parts one scalar value at a time; half of a split "é" would decode as the
  // replacement character U+FFFD.
  for (std::size_t k = 0; k < joined.size(); k = next_scalar(joined, k).next)
    EXPECT_NE(next_scalar(joined, k).value, 0xFFFDu);

  // A match past the window is not marked.
  const std::string late = "hit" + std::string(200, ' ') + "hit";
  // The first match is at byte 0, so the window runs from 0 to 160 with no leading ellipsis: 3
  // bytes of "hit" and 157 spaces. The second match starts at byte 203, beyond it.
  EXPECT_EQ(describe(highlight_ranges(late, "hit")), "[hit]" + std::string(157, ' ') + "\u2026");
}

TEST(SearchFilters, AuthorsChannelsDatesAndLinks) {
  // Each user is built by a lambda called on the spot, because the email has to be set after
  // user() returns and the vector is const.
  const std::vector<model::User> users = {[] {
                                            auto u = user(ANNA, "Jo Anne", model::Role::member);
                                            u.email = "jo@x";
                                            return u;
                                          }(),
                                          [] {
                                            auto u = user(GUEST, "Hannah", model::Role::member);
                                            u.email = "h@x";
                                            return u;
                                          }(),
                                          [] {
                                            auto u = user(BOT, "Bob", model::Role::member);
                                            u.email = "annie@x";
                                            return u;
                                          }()};
  // Stands in for the channel lookup: one named channel, one conversation known by its label
  // alone, and nullopt for an unknown id, which makes an in: filter fail.
  const FindChannel channels = [](const Uuid& c) -> std::optional<ChannelMatchInfo> {
    if (c == CHANNEL) return ChannelMatchInfo{"general", true, "general"};
    if (c == OTHER_CHANNEL) return ChannelMatchInfo{"", false, "Anna, Bob"};
    return std::nullopt;
  };
  struct Case {
    const char* box;
    Uuid author;
    Uuid channel;
    const char* body;
    bool passes;
  };
  const std::string by_id = "in:" + to_string(OTHER_CHANNEL);
  // A from: value must begin a word of the name or the email: "ann" finds "Jo Anne" and "annie@x"
  // but not "Hannah". Several from: values must hold together for the one author, and an author
  // missing from the users fails. An in: value has to equal the whole name, label or id, so
  // "anna," does not find "Anna, Bob". Link schemes are recognised in any letter case, and mailto
  // counts as a link.
  const Case cases[] = {
      {"x from:ann", ANNA, CHANNEL, "x", true},
      {"x from:ann", BOT, CHANNEL, "x", true},
      {"x from:ann", GUEST, CHANNEL, "x", false},
      {"x from:ann", STRANGER, CHANNEL, "x", false},
      {"x from:ann from:bob", ANNA, CHANNEL, "x", false},
      {"x from:jo from:ann", ANNA, CHANNEL, "x", true},
      {"x in:general", ANNA, CHANNEL, "x", true},
      {"x in:general", ANNA, OTHER_CHANNEL, "x", false},
      {"x in:anna,", ANNA, OTHER_CHANNEL, "x", false},
      {by_id.c_str(), ANNA, OTHER_CHANNEL, "x", true},
      {"x in:general", ANNA, STRANGER, "x", false},
      {"x has:link", ANNA, CHANNEL, "see HTTPS://x.io", true},
      {"x has:link", ANNA, CHANNEL, "write MAILTO:a@b", true},
      {"x has:link", ANNA, CHANNEL, "no link", false},
      {"x has:file", ANNA, CHANNEL, "no file", false},
  };
  for (const Case& c : cases) {
    const SearchQuery q = parse_search_query(c.box, NOON, 0);
    model::Message m = message(c.author, c.body);
    m.channel = c.channel;
    EXPECT_EQ(query_matches_message(q, users, channels, m), c.passes) << c.box << " / " << c.body;
  }
  // A conversation matched by its lower-cased label.
  const FindChannel conversation = [](const Uuid&) -> std::optional<ChannelMatchInfo> {
    return ChannelMatchInfo{"", false, "General"};
  };
  EXPECT_TRUE(query_matches_message(parse_search_query("x in:general", NOON, 0), users,
                                    conversation, message(ANNA, "x")));
}

TEST(SearchFilters, ServerHitsKeepOnlyThoseInsideTheFiltersInOrder) {
  // The filter reads the message member; n tells afterwards which hits survived and in what order.
  struct Hit {
    model::Message message;
    int n;
  };
  const SearchQuery q = parse_search_query("x after:2026-10-01 has:file", NOON, 0);
  auto hit = [](const char* when, bool file, int n) {
    Hit h{message(ANNA, "x", at(when)), n};
    if (file) h.message.attachments.push_back({model::DriveFile{}});
    return h;
  };
  // Hit 2 is dated before October and hit 3 has no file, so each of the two conditions removes one
  // hit by itself.
  std::vector<Hit> hits = {
      hit("2026-10-02T00:00:00Z", true, 1), hit("2026-09-02T00:00:00Z", true, 2),
      hit("2026-10-03T00:00:00Z", false, 3), hit("2026-10-04T00:00:00Z", true, 4)};
  retain_matching_hits(hits, q);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].n, 1);
  EXPECT_EQ(hits[1].n, 4);
}

TEST(SearchFilters, DateRangeIsHalfOpen) {
  // The offset is 120 minutes, so local midnight of 1 October is 22:00 UTC on 30 September. That
  // instant belongs to after: and not to before:, and the message one microsecond earlier is the
  // reverse, so no message falls into both or neither.
  const SearchQuery after = parse_search_query("x after:2026-10-01", NOON, 120);
  const SearchQuery before = parse_search_query("x before:2026-10-01", NOON, 120);
  const model::Message start = message(ANNA, "x", at("2026-09-30T22:00:00Z"));
  const model::Message earlier = message(ANNA, "x", at("2026-09-30T21:59:59.999999Z"));
  EXPECT_TRUE(matches_date_and_has(after, start));
  EXPECT_FALSE(matches_date_and_has(after, earlier));
  EXPECT_FALSE(matches_date_and_has(before, start));
  EXPECT_TRUE(matches_date_and_has(before, earlier));

  model::Message with_file = message(ANNA, "x");
  with_file.attachments.push_back({model::DriveFile{}});
  EXPECT_TRUE(matches_date_and_has(parse_search_query("has:file", NOON, 0), with_file));
  model::Message with_preview = message(ANNA, "x");
  // A link preview satisfies has:link even though the body holds no link.
  with_preview.attachments.push_back({model::LinkPreview{}});
  EXPECT_TRUE(matches_date_and_has(parse_search_query("has:link", NOON, 0), with_preview));
}

TEST(SearchHits, BuiltFromPreviewSourceWithNamesResolved) {
  model::Message m = message(ANNA, "**Plan** for <@" + to_string(ME) + ">");
  m.thread_root_seq = 3;
  // The body is blank, so the snippet has to come from the card's fallback.
  model::Message card_only = message(BOT, " ");
  card_only.author_kind = model::AuthorKind::bot;
  card_only.author_name = "CI";
  model::MessageCard card;
  card.fallback = "plan *ready*";
  card_only.attachments.push_back({card});
  const std::vector<model::Message> found = {m, card_only};
  // GROUP serves here as the account id, which is copied into the hits.
  const auto hits = build_search_hits(
      found, small_context(),
      [](const Uuid& c) { return c == CHANNEL ? std::string("general") : std::string(); }, GROUP,
      "plan");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].account_id, GROUP);
  EXPECT_EQ(hits[0].channel_label, "general");
  EXPECT_EQ(hits[0].thread_root_seq, 3u);
  EXPECT_EQ(hits[0].author.name, "Anna");
  EXPECT_EQ(describe(hits[0].snippet), "[Plan] for @Me");
  // The stars survive because the fallback is escaped before it is parsed; in the first hit the
  // body's own ** is real markup and disappears.
  EXPECT_EQ(describe(hits[1].snippet), "[plan] *ready*");
  EXPECT_EQ(hits[1].author.name, "CI");
}

TEST(QueryTerms, SplitAtSpaceAndAsciiPunctuation) {
  // Terms come out lower-cased. The ideographic space U+3000 splits like a normal space, and the
  // underscore splits as ASCII punctuation.
  EXPECT_EQ(query_terms("Foo_bar,baz\u3000QUX!"),
            (std::vector<std::string>{"foo", "bar", "baz", "qux"}));
  EXPECT_TRUE(query_terms(" ...  ").empty());
}

}  // namespace
}  // namespace tressavo::core::views

namespace tressavo::core::views {
namespace {

TEST(SearchResultsToJson, KeysInOrderThreadRootOnlyWhenPresent) {
  SearchView view;
  view.query = "plan \"x\"";
  view.server = true;
  view.has_more = true;
  SearchHitView in_thread;
  in_thread.account_id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
  in_thread.channel_id = *Uuid::parse("00000000-0000-4000-8000-000000000002");
  in_thread.channel_label = "general";
  in_thread.seq = 7;
  in_thread.thread_root_seq = 3;
  in_thread.author.id = *Uuid::parse("00000000-0000-4000-8000-000000000003");
  in_thread.author.name = "Ada";
  in_thread.at = Timestamp{1'700'000'000'000'000};
  in_thread.snippet = {{"the ", false}, {"plan", true}};
  // The second hit differs in three fields, which shows what happens to absent and empty values:
  // the missing thread root loses its key, while the empty label and snippet are still written as
  // "" and [].
  SearchHitView outside = in_thread;
  outside.thread_root_seq.reset();
  outside.channel_label.clear();
  outside.snippet.clear();
  view.hits = {in_thread, outside};
  const std::string author =
      R"({"guest":false,"id":"00000000-0000-4000-8000-000000000003","name":"Ada","kind":"user","isMe":false})";
  // Compared as one string, so key order and escaping are pinned too. The time falls on a full
  // second and is written without a fraction, and an author without an avatar has no key for it.
  EXPECT_EQ(search_results_to_json(view),
            R"({"query":"plan \"x\"","source":"server","hits":[)"
            R"({"accountId":"00000000-0000-4000-8000-000000000001",)"
            R"("channelId":"00000000-0000-4000-8000-000000000002","channelLabel":"general",)"
            R"("seq":7,"threadRootSeq":3,"author":)" +
                author +
                R"(,"at":"2023-11-14T22:13:20Z","snippet":[{"text":"the ","highlight":false},)"
                R"({"text":"plan","highlight":true}]},)"
                R"({"accountId":"00000000-0000-4000-8000-000000000001",)"
                R"("channelId":"00000000-0000-4000-8000-000000000002","channelLabel":"",)"
                R"("seq":7,"author":)" +
                author + R"(,"at":"2023-11-14T22:13:20Z","snippet":[]}],"hasMore":true})");
  EXPECT_EQ(search_results_to_json(SearchView{"", false, {}, false}),
            R"({"query":"","source":"local","hits":[],"hasMore":false})");
}

}  // namespace
}  // namespace tressavo::core::views
