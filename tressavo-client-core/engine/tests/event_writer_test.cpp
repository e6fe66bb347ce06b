// The text the page receives for the events that name only an account, or an account and a
// channel: the kind's text first, then the keys in their order.
#include "tressavo/core/engine/event_writer.hpp"

#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace tressavo::core::engine {
namespace {

using testing::channel_id;
using testing::id;

// Compares whole strings instead of parsed JSON, so a changed key order, added whitespace or a
// stray comma fails a row. A new kind built from the same ids needs only a new row in the table.
TEST(EventText, AccountAndChannelEventsInTheirExactForm) {
  // Must spell out what id(1) yields; the channel below uses number 2, so swapped ids cannot pass
  // unnoticed.
  const std::string account = R"("accountId":"00000000-0000-0000-0000-000000000001")";
  const std::string channel = R"("channelId":"c0000000-0000-0000-0000-000000000002")";
  struct Case {
    EventKind kind;
    // Picks the builder in the loop: true calls channel_event with both ids, false calls
    // account_event, whose text must end right after accountId.
    bool with_channel;
    std::string json;
  };
  const Case cases[] = {
      {EventKind::SidebarChanged, false, R"({"type":"sidebarChanged",)" + account + "}"},
      {EventKind::SavedChanged, false, R"({"type":"savedChanged",)" + account + "}"},
      {EventKind::ImagesChanged, false, R"({"type":"imagesChanged",)" + account + "}"},
      {EventKind::ScheduledChanged, false, R"({"type":"scheduledChanged",)" + account + "}"},
      {EventKind::ProfileChanged, false, R"({"type":"profileChanged",)" + account + "}"},
      {EventKind::AccountWiped, false, R"({"type":"accountWiped",)" + account + "}"},
      {EventKind::ChannelChanged, true,
       R"({"type":"channelChanged",)" + account + "," + channel + "}"},
      {EventKind::ChannelRemoved, true,
       R"({"type":"channelRemoved",)" + account + "," + channel + "}"},
      {EventKind::TimelineReset, true,
       R"({"type":"timelineReset",)" + account + "," + channel + "}"},
  };
  for (const auto& c : cases) {
    // The expectations do not stop the loop, so the trace tells which row failed.
    SCOPED_TRACE(c.json);
    const auto event =
        c.with_channel ? channel_event(c.kind, id(1), channel_id(2)) : account_event(c.kind, id(1));
    EXPECT_EQ(event.kind, c.kind);
    EXPECT_EQ(event_json(event), c.json);
  }
}

// With no keys after the type, no comma may follow it. An event constructed directly and one from
// a writer given no fields must read the same.
TEST(EventText, AnEventWithoutPayloadIsItsTypeAlone) {
  EXPECT_EQ(event_json(CoreEvent(EventKind::PreferencesChanged)),
            R"({"type":"preferencesChanged"})");
  EXPECT_EQ(event_json(EventWriter().event(EventKind::PreferencesChanged)),
            R"({"type":"preferencesChanged"})");
}

}  // namespace
}  // namespace tressavo::core::engine
