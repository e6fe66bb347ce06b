/*
 * Plain value structs, each paired with a constexpr wire_schema overload that binds key names to
 * members. The overload is chosen by the type inside wire::Tag, whose value is never used, and the
 * list types rely on the schema of their element type. Struct and schema are separate lists, so a
 * new member must be entered in both to be read.
 */
#pragma once
// REST replies that carry messages in bulk: history pages, thread pages and the followed
// threads. They are only read, from JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/message.hpp"

namespace tressavo::core::model {

struct MessagePage {
  std::vector<Message> messages;
  // Both flags start false, so a page built by hand claims to reach both ends of the history.
  bool has_more_before = false;
  bool has_more_after = false;
  bool operator==(const MessagePage&) const = default;
};

constexpr auto wire_schema(wire::Tag<MessagePage>) {
  using namespace wire::fields;
  return wire::record("MessagePage", req("messages", &MessagePage::messages),
                      req("has_more_before", &MessagePage::has_more_before),
                      req("has_more_after", &MessagePage::has_more_after));
}

struct ThreadPage {
  // Held apart from the replies, so a page with an empty replies list still carries it.
  Message root;
  std::vector<Message> replies;
  bool has_more = false;
  bool operator==(const ThreadPage&) const = default;
};

constexpr auto wire_schema(wire::Tag<ThreadPage>) {
  using namespace wire::fields;
  return wire::record("ThreadPage", req("root", &ThreadPage::root),
                      req("replies", &ThreadPage::replies), req("has_more", &ThreadPage::has_more));
}

struct FollowedThread {
  common::Uuid channel;
  std::uint64_t root_seq = 0;
  std::uint64_t last_read_seq = 0;
  std::uint32_t reply_count = 0;
  // Nothing here ties this to reply_count, so test it before use even when the count is above 0.
  std::optional<common::Timestamp> last_reply_at;
  bool operator==(const FollowedThread&) const = default;
};

constexpr auto wire_schema(wire::Tag<FollowedThread>) {
  using namespace wire::fields;
  // The strings are the wire keys: renaming a member must leave them unchanged.
  return wire::record("FollowedThread", req("channel", &FollowedThread::channel),
                      req("root_seq", &FollowedThread::root_seq),
                      req("last_read_seq", &FollowedThread::last_read_seq),
                      req("reply_count", &FollowedThread::reply_count),
                      opt("last_reply_at", &FollowedThread::last_reply_at));
}

struct FollowedThreadList {
  std::vector<FollowedThread> threads;
  std::optional<std::string> next_cursor;  // absent on the last page
  bool operator==(const FollowedThreadList&) const = default;
};

constexpr auto wire_schema(wire::Tag<FollowedThreadList>) {
  using namespace wire::fields;
  return wire::record("FollowedThreadList", req("threads", &FollowedThreadList::threads),
                      opt("next_cursor", &FollowedThreadList::next_cursor));
}

}  // namespace tressavo::core::model
