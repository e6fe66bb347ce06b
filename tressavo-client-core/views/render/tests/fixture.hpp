/*
 * Supplies the data that the view tests share: fixed ids, a fixed time, and builders for users,
 * messages and a render context. A test takes a fresh context or message, changes the fields it is
 * about, renders it and compares the text from to_json with a literal. Those literals repeat the
 * ids, names and time set here, so a change to one of them breaks expectations in several test
 * files.
 */
#pragma once
// A small account: the own user, one colleague, a guest, a group, a channel and a bot.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tressavo/core/views/message_view_json.hpp"
#include "tressavo/core/views/render.hpp"

namespace tressavo::core::views::testing {

inline Uuid id(std::string_view text) { return Uuid::parse(text).value(); }
inline Timestamp at(std::string_view text) { return common::parse_rfc3339_micros(text).value(); }

inline const Uuid ME = id("11111111-0000-4000-8000-000000000001");
inline const Uuid ANNA = id("22222222-0000-4000-8000-000000000002");
inline const Uuid GUEST = id("33333333-0000-4000-8000-000000000003");
inline const Uuid BOT = id("44444444-0000-4000-8000-000000000004");
// No user or participant name is set up for this id in small_context, so a mention of it falls
// back to the first eight digits.
inline const Uuid STRANGER = id("55555555-0000-4000-8000-000000000005");
inline const Uuid CHANNEL = id("cccccccc-0000-4000-8000-00000000000c");
inline const Uuid OTHER_CHANNEL = id("dddddddd-0000-4000-8000-00000000000d");
inline const Uuid GROUP = id("99999999-0000-4000-8000-000000000009");
inline const Uuid MSG = id("aaaaaaaa-0000-4000-8000-00000000000a");
inline const Timestamp NOON = at("2026-10-01T12:00:00Z");

inline model::User user(const Uuid& uid, std::string name, model::Role role) {
  model::User u;
  u.id = uid;
  u.display_name = std::move(name);
  u.email = "x@example.com";
  u.role = role;
  return u;
}

// Has no label for OTHER_CHANNEL and no saved messages, unread threads or pictures; tests add what
// they need.
inline RenderContext small_context() {
  RenderContext c;
  c.me = ME;
  c.now = NOON;
  c.users.emplace(ME, user(ME, "Me", model::Role::member));
  c.users.emplace(ANNA, user(ANNA, "Anna", model::Role::member));
  c.users.emplace(GUEST, user(GUEST, "Gus", model::Role::guest));
  c.participant_names.emplace(BOT, "Deploy Bot");
  c.channel_labels.emplace(CHANNEL, "general");
  c.group_names.emplace(GROUP, "ops");
  c.my_groups.push_back(GROUP);
  c.avatars.emplace(ANNA, "data:image/png;base64,QQ==");
  c.user_role = model::Role::member;
  c.channel_role = model::ChannelRole::member;
  return c;
}

// Each message gets seq 7 and the same id, so a test that needs distinct messages must set seq
// itself.
inline model::Message message(const Uuid& author, std::string body, Timestamp created = NOON) {
  model::Message m;
  m.channel = CHANNEL;
  m.seq = 7;
  m.id = MSG;
  m.author_id = author;
  m.body = std::move(body);
  m.created_at = created;
  return m;
}

inline std::string to_json(const MessageView& view) {
  JsonWriter out;
  write_message_view(view, out);
  return out.take();
}

}  // namespace tressavo::core::views::testing
