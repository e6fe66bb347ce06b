// The manager's events as the shell receives them: the page's text and the typed facts beside.
#include "front_events.hpp"

#include <gtest/gtest.h>

#include "tressavo/core/engine/event_writer.hpp"

namespace tressavo::core::front {
namespace {

// The cases rely on equal `n` giving equal ids, since the expected text and Notification are built
// from separate calls.
Uuid small_id(std::uint8_t n) {
  Uuid u;
  u.bytes[15] = n;
  return u;
}

// Each input event is converted and its four results are compared: kind, text, badge and
// notification.
TEST(FrontEvents, TextAndFactsCarryOverForEachShape) {
  const std::string account = to_string(small_id(1));
  // The payload is written without a type; the expected text has `"type":"allChanged"` first and
  // the payload's own members after it.
  engine::CoreEvent badge(EventKind::AllChanged, R"({"total":{"unread":true,"mentions":3}})");
  badge.badge = 3;
  engine::CoreEvent note(EventKind::Notify, R"({"notification":{"seq":4}})");
  // The fields are positional, and the expected Notification repeats the same values in the same
  // order, so both lists must change together.
  note.note = engine::AlertNote{small_id(1), "Acme", "general", small_id(2), 4,    2,
                                "Ann",       "hi",   true,      true,        false};
  struct Case {
    engine::CoreEvent in;
    std::string json;
    std::optional<std::uint32_t> badge;
    std::optional<Notification> notification;
  };
  // An account event, an event with no payload, one with a badge and one with a note; the two
  // optionals stay empty wherever the event did not set them.
  const Case cases[] = {
      {engine::account_event(EventKind::SidebarChanged, small_id(1)),
       R"({"type":"sidebarChanged","accountId":")" + account + R"("})", std::nullopt, std::nullopt},
      {engine::CoreEvent(EventKind::PreferencesChanged), R"({"type":"preferencesChanged"})",
       std::nullopt, std::nullopt},
      {badge, R"({"type":"allChanged","total":{"unread":true,"mentions":3}})", 3u, std::nullopt},
      {note, R"({"type":"notify","notification":{"seq":4}})", std::nullopt,
       Notification{small_id(1), "Acme", "general", small_id(2), 4, 2, "Ann", "hi", true, true,
                    false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto out = to_front_event(c.in);
    EXPECT_EQ(out.kind, c.in.kind);
    EXPECT_EQ(out.json, c.json);
    EXPECT_EQ(out.badge, c.badge);
    EXPECT_EQ(out.notification, c.notification);
  }
}

}  // namespace
}  // namespace tressavo::core::front
