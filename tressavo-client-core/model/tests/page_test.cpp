/*
 * Checks which JSON shapes the page and list records read from, and what their optional fields
 * hold afterwards. The case tables go through expect_json_cases, which reads each document as JSON
 * text and again as MessagePack converted from it, so one verdict must hold for both. Single
 * documents go through read_json when their values matter. Two message fixtures, one complete and
 * one lacking a key, are spliced into larger documents to show that a nested failure fails the
 * outer record.
 */
#include "tressavo/core/model/page.hpp"

#include <gtest/gtest.h>

#include "message_test_support.hpp"
#include "tressavo/core/model/saved.hpp"

namespace tressavo::core::model {
namespace {

using testing::expect_json_cases;
using testing::read_json;

using testing::kId;
// kId already carries its JSON quotes, so it is joined in without adding any.
const std::string kMessage =
    "{\"channel\":" + kId + ",\"seq\":7,\"id\":" + kId + ",\"author_id\":" + kId +
    ",\"author_kind\":\"user\",\"body\":\"hi\",\"attachments\":[],\"reactions\":[],"
    "\"pinned\":false,\"created_at\":0}";
// A message without "body".
const std::string kBadMessage =
    "{\"channel\":" + kId + ",\"seq\":8,\"id\":" + kId + ",\"author_id\":" + kId +
    ",\"author_kind\":\"user\",\"attachments\":[],\"reactions\":[],\"pinned\":false,"
    "\"created_at\":0}";

// An array fills the fields by position, so two elements leave has_more_after unset and fail just
// as the missing key does.
TEST(MessagePage, Forms) {
  expect_json_cases<MessagePage>({
      {"empty page", "{\"messages\":[],\"has_more_before\":false,\"has_more_after\":false}", true},
      {"has_more_after missing", "{\"messages\":[],\"has_more_before\":false}", false},
      {"one bad message fails the page",
       "{\"messages\":[" + kMessage + "," + kBadMessage +
           "],\"has_more_before\":false,\"has_more_after\":false}",
       false},
      {"unknown key",
       "{\"messages\":[],\"has_more_before\":false,\"has_more_after\":true,"
       "\"cursor\":{\"a\":1}}",
       true},
      {"array of 3", "[[],true,false]", true},
      {"array of 2", "[[],true]", false},
  });
  // The two flags differ so that a mix-up between them would show.
  auto p = read_json<MessagePage>("{\"messages\":[" + kMessage +
                                  "],\"has_more_before\":true,\"has_more_after\":false}");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_TRUE(p.has_more_before);
  EXPECT_FALSE(p.has_more_after);
}

TEST(ThreadPage, Forms) {
  expect_json_cases<ThreadPage>({
      {"root and replies",
       "{\"root\":" + kMessage + ",\"replies\":[" + kMessage + "],\"has_more\":false}", true},
      {"root missing", "{\"replies\":[],\"has_more\":false}", false},
      {"root null", "{\"root\":null,\"replies\":[],\"has_more\":false}", false},
      {"a bad reply",
       "{\"root\":" + kMessage + ",\"replies\":[" + kBadMessage + "],\"has_more\":false}", false},
  });
}

TEST(SavedItems, Forms) {
  // Has no braces, so each case can append its own keys; closed as it stands, it lacks created_at
  // and fails.
  const std::string item = "\"channel\":" + kId + ",\"seq\":4";
  expect_json_cases<SavedItem>({
      {"message null", "{" + item + ",\"created_at\":0,\"message\":null}", true},
      {"remind_at null", "{" + item + ",\"created_at\":0,\"remind_at\":null}", true},
      {"created_at missing", "{" + item + "}", false},
      {"bad message", "{" + item + ",\"created_at\":0,\"message\":" + kBadMessage + "}", false},
      {"array without message", "[" + kId + ",4,null,0]", true},
      {"array of 3", "[" + kId + ",4,null]", false},
  });
  // The outer seq is 4 and the nested one 7, so the check below proves the message kept its own.
  auto with = read_json<SavedItem>("{" + item + ",\"created_at\":0,\"message\":" + kMessage +
                                   ",\"remind_at\":\"2026-12-16T09:00:00Z\"}");
  ASSERT_TRUE(with.message);
  EXPECT_EQ(with.message->seq, 7u);
  EXPECT_TRUE(with.remind_at);
  EXPECT_FALSE(read_json<SavedItem>("{" + item + ",\"created_at\":0}").message);

  expect_json_cases<SavedItemList>({
      {"last page", "{\"items\":[]}", true},
      {"cursor null", "{\"items\":[],\"next_cursor\":null}", true},
      {"array of 1", "[[]]", true},
      {"items missing", "{\"next_cursor\":\"c\"}", false},
  });
  // A null cursor must read as absent, not as a text.
  EXPECT_FALSE(read_json<SavedItemList>("{\"items\":[],\"next_cursor\":null}").next_cursor);
  EXPECT_EQ(read_json<SavedItemList>("{\"items\":[],\"next_cursor\":\"p2\"}").next_cursor, "p2");
}

TEST(FollowedThreads, Forms) {
  const std::string t = "\"channel\":" + kId + ",\"root_seq\":3";
  expect_json_cases<FollowedThread>({
      {"without last_reply_at", "{" + t + ",\"last_read_seq\":5,\"reply_count\":2}", true},
      {"last_read_seq missing", "{" + t + ",\"reply_count\":2}", false},
      {"reply_count missing", "{" + t + ",\"last_read_seq\":5}", false},
      {"reply_count null", "{" + t + ",\"last_read_seq\":5,\"reply_count\":null}", false},
  });
  // A positional thread inside a keyed list: 3 is root_seq, 5 last_read_seq and 2 reply_count, and
  // the absent fifth element leaves last_reply_at empty.
  auto list = read_json<FollowedThreadList>("{\"threads\":[[" + kId + ",3,5,2]]}");
  ASSERT_EQ(list.threads.size(), 1u);
  EXPECT_EQ(list.threads[0].reply_count, 2u);
  EXPECT_FALSE(list.threads[0].last_reply_at);
  EXPECT_FALSE(list.next_cursor);
  // Two elements fill the record; a surplus one fails, whereas MessagePage above accepts an
  // unknown map key.
  expect_json_cases<FollowedThreadList>({
      {"threads missing", "{}", false},
      {"array of 2", "[[],\"c\"]", true},
      {"array of 3", "[[],\"c\",1]", false},
  });
}

}  // namespace
}  // namespace tressavo::core::model
