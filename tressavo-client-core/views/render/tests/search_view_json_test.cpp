// The search answer's JSON: key order, the thread root only for replies, the author object.
#include <gtest/gtest.h>

#include "tressavo/core/views/search_view_json.hpp"

namespace tressavo::core::views {
namespace {

// Writes search answers through a JSON text writer and compares the whole output as one string,
// which pins key order, escaping and the keys left out. Ids are made from one number in the first
// byte, so 1 reads as 01000000 and account, channel and author are easy to tell apart. One view
// holds a reply and a thread root, the other is empty.
Uuid search_json_id(std::uint8_t n) {
  Uuid u;
  u.bytes[0] = n;
  return u;
}

// The function under test writes into a writer that the caller owns; take() hands over the
// finished text once writing is done.
std::string search_json_text(const SearchView& view) {
  wire::JsonTextWriter out;
  search_results_to_json(view, out);
  return out.take();
}

TEST(SearchResultsJson, WritesEveryMemberInOrder) {
  SearchHitView reply;
  reply.account_id = search_json_id(1);
  reply.channel_id = search_json_id(2);
  reply.channel_label = "#ops \"west\"";
  reply.seq = 42;
  reply.thread_root_seq = 40;
  reply.author = {search_json_id(3), "Anna", model::AuthorKind::user,
                  "https://p/a.png", true,   false};
  reply.at = Timestamp{1'700'000'000'123'456};
  reply.snippet = {{"the ", false}, {"report", true}};
  // Copied from the reply and then stripped, so a difference between the two outputs comes from
  // the fields changed here.
  SearchHitView root = reply;
  root.thread_root_seq.reset();
  root.seq = 7;
  root.author.avatar_url.reset();
  root.author.is_me = false;
  root.snippet.clear();
  // A named array, so the hits outlive the view and the call that reads them.
  const SearchHitView hits[] = {reply, root};

  // Without a thread root or avatar the key is missing, not null. The time keeps its microseconds
  // as .123456.
  EXPECT_EQ(search_json_text({"report from:anna", SearchSource::Local, hits, true}),
            R"({"query":"report from:anna","source":"local","hits":[)"
            R"({"accountId":"01000000-0000-0000-0000-000000000000",)"
            R"("channelId":"02000000-0000-0000-0000-000000000000","channelLabel":"#ops \"west\"",)"
            R"("seq":42,"threadRootSeq":40,"author":{"guest":false,)"
            R"("id":"03000000-0000-0000-0000-000000000000","name":"Anna","kind":"user",)"
            R"("avatarUrl":"https://p/a.png","isMe":true},"at":"2023-11-14T22:13:20.123456Z",)"
            R"("snippet":[{"text":"the ","highlight":false},{"text":"report","highlight":true}]},)"
            R"({"accountId":"01000000-0000-0000-0000-000000000000",)"
            R"("channelId":"02000000-0000-0000-0000-000000000000","channelLabel":"#ops \"west\"",)"
            R"("seq":7,"author":{"guest":false,"id":"03000000-0000-0000-0000-000000000000",)"
            R"("name":"Anna","kind":"user","isMe":false},"at":"2023-11-14T22:13:20.123456Z",)"
            R"("snippet":[]}],"hasMore":true})");
  EXPECT_EQ(search_json_text({"", SearchSource::Server, {}, false}),
            R"({"query":"","source":"server","hits":[],"hasMore":false})");
}

}  // namespace
}  // namespace tressavo::core::views
