/*
 * Builds server frames byte by byte and checks how decode_frame_message reads them, above all the
 * open-ended bodies of channel and user events. A Payload writes a single body value, and
 * channel_event or user_event wraps it in a full frame. Tables of such bodies state the expected
 * outcome: a known variant alternative, the fallback that keeps just the kind text, or failure of
 * the frame. Other tests compare the in-place reader with the buffered one, follow single fields
 * through, capture the log, and decode batches. The last test runs an external dump tool and
 * decodes its length-prefixed output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "frame_test_support.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/protocol/server_frame.hpp"

namespace tressavo::core::protocol {
namespace {

// Fill bytes for whole identifiers. Channel and user get different fills, so a decoder that mixed
// up the two fields would fail the comparisons with id(A) and id(U).
constexpr std::uint8_t A = 0xaa, B = 0xbb, U = 0x11;

using testing::id;
using testing::Mp;
using Payload = std::function<void(Mp&)>;

// A 17-element message of channel A, seq `seq`.
void message(Mp& d, std::uint64_t seq, std::string_view author_kind = "user") {
  // The header count is written first and is not derived from what follows, so the elements must
  // be kept at 17 by hand: eleven on this line after arr(17), six on the next.
  d.arr(17).id(A).u(seq).id(0x01).id(U).s(author_kind).nil().nil().s("hello").nil().nil().nil();
  // Here arr(0) is element 12 and arr(1) is element 13, a list with one reaction. That reaction is
  // itself an array of three: emoji, count 2 and a list with one user. The false, two nils and
  // 1000 complete the 17.
  d.arr(0).arr(1).arr(3).s(":+1:").u(2).arr(1).id(U).b(false).nil().nil().u(1000);
}

// "channel.event" whose body is written by `body`.
std::vector<std::uint8_t> channel_event(const Payload& body) {
  // The body goes last because it supplies the value for the "event" key. It must write exactly
  // one complete MessagePack value: with none the map lacks its fifth value, and with two there
  // are stray bytes after the frame.
  Mp m;
  m.map(2).s("t").s("channel.event").s("d");
  m.map(5).s("channel").id(A).s("seq").u(3).s("at").u(99).s("actor").id(U).s("event");
  body(m);
  return m.w.bytes();
}

// A "user.event" frame whose data is in array form: user_seq 8, then 99, then the single value
// that `body` writes as the third element.
std::vector<std::uint8_t> user_event(const Payload& body) {
  Mp m;
  m.map(2).s("t").s("user.event").s("d").arr(3).u(8).u(99);
  body(m);
  return m.w.bytes();
}

// One body with its expected result. The name is handed to SCOPED_TRACE so that a failed check
// inside a loop tells which case it belongs to.
struct BodyCase {
  const char* name;
  Payload body;
  // Expected alternative index; the fallback's kind text when it is the fallback; nullptr
  // kind and index -1: the frame fails.
  int index;
  // Set together with the fallback's index. While it is null the tests compare the index alone and
  // leave the kind text unchecked.
  const char* unknown_kind = nullptr;
};

// The cases cover a map with "kind" and "data", a two-element array of kind and data, and a
// one-element array of kind. They differ in how they fail: bad or unknown data in the map form
// falls back to the kind text, while in the two-element form it fails the whole frame. The table
// is shared with the in-place test, so a case added here is checked by both readers.
std::vector<BodyCase> channel_body_cases() {
  // Variant index of the fallback, just after member.leave at 10. The indexes in this table are
  // positions in the variant, so inserting or reordering alternatives means renumbering them, this
  // constant included.
  constexpr int kUnknown = 11;
  return {
      {"message_new",
       [](Mp& d) {
         // The comma operator runs its operands left to right, so the message bytes land right
         // after the "message" key. message() returns nothing and cannot be chained with a dot.
         d.map(2).s("kind").s("message.new").s("data").map(1).s("message"), message(d, 3);
       },
       0},
      {"message_new_data_first",
       [](Mp& d) {
         // With the data first, the reader meets the message before it knows which kind it has to
         // be read as. The result must still be index 0, the same as in the case above.
         d.map(2).s("data").map(1).s("message"), message(d, 3), d.s("kind").s("message.new");
       },
       0},
      {"reaction_add",
       [](Mp& d) {
         // Data given as a map with named fields; reaction_remove below gives the same three
         // fields as an array by position. Both forms must be accepted.
         d.map(2)
             .s("kind")
             .s("reaction.add")
             .s("data")
             .map(3)
             .s("msg_seq")
             .u(2)
             .s("emoji")
             .s("x")
             .s("user")
             .id(U);
       },
       3},
      {"reaction_add_data_first",
       [](Mp& d) {
         d.map(2).s("data").map(3).s("msg_seq").u(2).s("emoji").s("x").s("user").id(U).s("kind").s(
             "reaction.add");
       },
       3},
      {"reaction_remove",
       [](Mp& d) { d.map(2).s("kind").s("reaction.remove").s("data").arr(3).u(2).s("x").id(U); },
       4},
      {"pin_add_array", [](Mp& d) { d.arr(2).s("pin.add").map(2).s("msg_seq").u(7).s("by").id(U); },
       5},
      {"pin_remove_by_position", [](Mp& d) { d.arr(2).u(6).arr(2).u(7).id(U); }, 6},
      {"kind_as_single_key_map",
       [](Mp& d) { d.map(2).s("kind").map(1).s("pin.add").nil().s("data").arr(2).u(7).id(U); }, 5},
      {"message_delete",
       [](Mp& d) { d.map(2).s("kind").s("message.delete").s("data").arr(2).u(2).u(50); }, 2},
      {"message_edit",
       [](Mp& d) { d.map(2).s("kind").s("message.edit").s("data").arr(4).u(2).s("b").arr(0).u(5); },
       1},
      {"channel_update",
       [](Mp& d) {
         // The channel map names just five fields, while the array form of a channel in the user
         // event tests has eleven elements. The fields left out here must therefore be optional
         // when read by name.
         d.map(2)
             .s("kind")
             .s("channel.update")
             .s("data")
             .map(1)
             .s("channel")
             .map(5)
             .s("id")
             .id(A)
             .s("kind")
             .s("public")
             .s("created_at")
             .u(1)
             .s("member_count")
             .u(2)
             .s("last_seq")
             .u(9);
       },
       7},
      {"member_join",
       [](Mp& d) { d.map(2).s("kind").s("member.join").s("data").arr(2).id(U).s("manager"); }, 8},
      {"member_leave_one_element",
       [](Mp& d) { d.map(2).s("kind").s("member.leave").s("data").arr(1).id(U); }, 10},
      {"extra_keys_everywhere",
       [](Mp& d) {
         // Four pairs, two of which mean nothing to the reader: "x" with a nested map, and the
         // integer key 9 with nil. The nested value has to be skipped whole, or its inner "y"
         // would be taken for the next key.
         d.map(4)
             .s("x")
             .map(1)
             .s("y")
             .u(1)
             .s("kind")
             .s("pin.add")
             .u(9)
             .nil()
             .s("data")
             .arr(2)
             .u(7)
             .id(U);
       },
       5},
      {"keys_as_binary",
       [](Mp& d) { d.map(2).bin("kind").s("pin.add").bin("data").arr(2).u(7).id(U); }, 5},
      {"keys_by_position", [](Mp& d) { d.map(2).u(0).s("pin.remove").u(1).arr(2).u(7).id(U); }, 6},
      // fallbacks
      {"no_data", [](Mp& d) { d.map(1).s("kind").s("message.delete"); }, kUnknown,
       "message.delete"},
      {"unknown_kind", [](Mp& d) { d.map(2).s("kind").s("poll.close").s("data").map(0); }, kUnknown,
       "poll.close"},
      {"kind_other_case",
       [](Mp& d) { d.map(2).s("kind").s("Pin.Add").s("data").arr(2).u(7).id(U); }, kUnknown,
       "Pin.Add"},
      {"bad_role",
       [](Mp& d) { d.map(2).s("kind").s("member.join").s("data").arr(2).id(U).s("owner"); },
       kUnknown, "member.join"},
      // A message whose reactions come as (empty) binary data is no message.
      {"message_reactions_binary",
       [](Mp& d) {
         d.map(2).s("kind").s("message.new").s("data").map(1).s("message");
         // Same layout as message(), and still 17 elements, so the empty binary value in the place
         // of the reactions list is the one thing that can make this fail.
         d.arr(17).id(A).u(3).id(0x01).id(U).s("user").nil().nil().s("hello").nil().nil().nil();
         d.arr(0).bin("").b(false).nil().nil().u(1000);
       },
       kUnknown, "message.new"},
      {"edit_without_attachments",
       [](Mp& d) {
         // The array form in message_edit has four elements, with an empty list as the third. An
         // empty list is accepted there, but leaving the field out of the map is not, and the edit
         // falls back to its kind.
         d.map(2)
             .s("kind")
             .s("message.edit")
             .s("data")
             .map(3)
             .s("msg_seq")
             .u(2)
             .s("body")
             .s("b")
             .s("edited_at")
             .u(5);
       },
       kUnknown, "message.edit"},
      {"negative_msg_seq",
       [](Mp& d) { d.map(2).s("kind").s("pin.add").s("data").arr(2).i(-1).id(U); }, kUnknown,
       "pin.add"},
      {"unknown_author_kind",
       [](Mp& d) {
         // An unknown author kind deep inside the message costs the whole message, not just that
         // field: the event keeps nothing but "message.new".
         d.map(2).s("kind").s("message.new").s("data").map(1).s("message"), message(d, 3, "robot");
       },
       kUnknown, "message.new"},
      {"data_twice",
       [](Mp& d) { d.map(3).s("kind").s("pin.add").s("data").arr(2).u(7).id(U).s("data").map(0); },
       kUnknown, "pin.add"},
      {"one_element_array", [](Mp& d) { d.arr(1).s("poll.close"); }, kUnknown, "poll.close"},
      // failures
      {"no_kind", [](Mp& d) { d.map(1).s("data").map(0); }, -1},
      {"integer_kind_in_map", [](Mp& d) { d.map(2).s("kind").u(5).s("data").arr(2).u(7).id(U); },
       -1},
      {"kind_twice",
       [](Mp& d) {
         // A repeated kind fails the frame even though both values agree. Compare data_twice
         // above, where the kind is still clear and the body falls back to it.
         d.map(3).s("kind").s("pin.add").s("data").arr(2).u(7).id(U).s("kind").s("pin.add");
       },
       -1},
      {"text_body", [](Mp& d) { d.s("pin.add"); }, -1},
      {"position_key_in_16_bits",
       [](Mp& d) { d.map(2).raw("cd0000").s("pin.add").s("data").arr(2).u(7).id(U); }, -1},
      {"two_element_unknown", [](Mp& d) { d.arr(2).s("poll.close").map(0); }, -1},
      {"two_element_bad_data", [](Mp& d) { d.arr(2).s("pin.add").map(0); }, -1},
  };
}

// Takes every body through the whole frame decoder, so the envelope fields are checked along with
// the body. An ASSERT that fails returns from the test, and the cases after it do not run.
TEST(ChannelEventBodies, KnownUnknownAndFailing) {
  const auto cases = channel_body_cases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = decode_frame_message(channel_event(c.body));
    if (c.index < 0) {
      ASSERT_FALSE(f);
      // The error must name the body type, so that a frame rejected for some other reason, such as
      // a slip in the hand-built envelope, does not pass as an expected failure.
      EXPECT_NE(f.error().text().find("data did not match any variant of untagged enum "
                                      "ChannelEventBody"),
                std::string::npos)
          << f.error().text();
      continue;
    }
    ASSERT_TRUE(f) << f.error().text();
    const auto* e = f->frame.get<ServerFrameType::ChannelEvent>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->channel, id(A));
    EXPECT_EQ(e->seq, 3u);
    EXPECT_EQ(e->actor, id(U));
    // The cast makes both sides int, since the expected index is signed to leave room for -1.
    EXPECT_EQ(static_cast<int>(e->event.value.index()), c.index);
    if (c.unknown_kind) {
      EXPECT_EQ(channel_event_kind(e->event), c.unknown_kind);
    }
  }
}

// Reading a body in place must give exactly what reading its buffered copy gives.
TEST(ChannelEventBodies, InPlaceReadingMatchesBufferedReading) {
  // Reads each body twice, without the envelope: once from a content tree built from the bytes and
  // once straight from a MsgpackReader. The two overloads of read_channel_event_body must agree on
  // success, and on the value when they succeed.
  for (const auto& c : channel_body_cases()) {
    SCOPED_TRACE(c.name);
    Mp m;
    c.body(m);
    auto bytes = m.w.bytes();
    auto content = wire::content_from_msgpack(bytes);
    ASSERT_TRUE(content);
    auto buffered = read_channel_event_body(content->root());
    wire::MsgpackReader r(bytes);
    wire::Head h;
    // The in-place overload takes a head that has already been read, so the body's first head must
    // be consumed here before the call.
    ASSERT_TRUE(r.head(h));
    auto in_place = read_channel_event_body(h, r);
    // Failing cases must fail in both readers; their values and the reader's position are not
    // compared.
    ASSERT_EQ(buffered.has_value(), in_place.has_value());
    if (buffered) {
      EXPECT_EQ(*buffered, *in_place);
      // In a real frame more fields can follow the body, so a successful in-place read must stop
      // exactly at the body's end, skipped keys included.
      EXPECT_TRUE(r.at_end());
    }
  }
  // Text is checked only where a text field reads it: strings the body only skips, and keys that
  // name nothing, are skipped whatever their bytes, in place and buffered alike.
  for (const char* tail : {"a178a2c328", "a2c32801", "a178 81 a2c328 c0"}) {
    SCOPED_TRACE(tail);
    Mp bad;
    // The map promises three pairs and the tail supplies the third. It is appended with raw()
    // because its text bytes are spelled out in hex rather than given as a string.
    bad.map(3).s("kind").s("pin.add").s("data").arr(2).u(7).id(U).raw(tail);
    auto bytes = bad.w.bytes();
    wire::MsgpackReader r(bytes);
    wire::Head h;
    ASSERT_TRUE(r.head(h));
    auto in_place = read_channel_event_body(h, r);
    ASSERT_TRUE(in_place) << in_place.error();
    EXPECT_TRUE(r.at_end());
    // Index 5 is pin.add, so the strange pair cost nothing: the body did not drop to the fallback.
    EXPECT_EQ(in_place->value.index(), 5u);
    auto content = wire::content_from_msgpack(bytes);
    // Building the buffered copy must not reject the bad text either, or the two ways of reading
    // would already differ before any field is looked at.
    ASSERT_TRUE(content) << content.error();
    auto buffered = read_channel_event_body(content->root());
    ASSERT_TRUE(buffered) << buffered.error();
    EXPECT_EQ(*buffered, *in_place);
  }
  // A text field that reads such bytes fails its data: the body falls back to its kind alone.
  Mp bad_emoji;
  // The raw bytes now sit in the emoji's place, the second of three elements, where a text field
  // does read them.
  bad_emoji.map(2).s("kind").s("reaction.add").s("data").arr(3).u(7).raw("a2c328").id(U);
  auto bytes = bad_emoji.w.bytes();
  wire::MsgpackReader r(bytes);
  wire::Head h;
  ASSERT_TRUE(r.head(h));
  auto body = read_channel_event_body(h, r);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(channel_event_kind(*body), "reaction.add");
  EXPECT_TRUE(std::holds_alternative<UnknownKind>(body->value));
}

// Enum values inside event data: the plain value only as text; the single-key map with a name
// (text or binary) or a position as key and nil as value; an empty map in place of that nil only
// when the data was set aside because it came before the kind.
TEST(ChannelEventBodies, EnumFormsInEventData) {
  // One way to write the author kind inside an otherwise valid message. The payload must write a
  // single value, as it fills one of the message's 17 elements.
  struct Case {
    const char* name;
    Payload author_kind;
    bool data_first;
    bool known;  // else the known kind falls back to its unknown form
  };
  // Forms marked as known all have to mean bot, because the loop checks for that value. As a key,
  // position 2 does so and position 4 names nothing; the plain number 2 is not accepted at all.
  const Case cases[] = {
      {"text", [](Mp& d) { d.s("bot"); }, false, true},
      {"binary_value", [](Mp& d) { d.bin("bot"); }, false, false},
      {"position_value", [](Mp& d) { d.u(2); }, false, false},
      {"text_key_nil", [](Mp& d) { d.map(1).s("bot").nil(); }, false, true},
      {"binary_key_nil", [](Mp& d) { d.map(1).bin("bot").nil(); }, false, true},
      {"position_key_nil", [](Mp& d) { d.map(1).u(2).nil(); }, false, true},
      {"position_key_past_the_end", [](Mp& d) { d.map(1).u(4).nil(); }, false, false},
      {"key_empty_map_in_place", [](Mp& d) { d.map(1).s("bot").map(0); }, false, false},
      {"key_empty_map_set_aside", [](Mp& d) { d.map(1).s("bot").map(0); }, true, true},
      {"binary_value_set_aside", [](Mp& d) { d.bin("bot"); }, true, false},
      {"key_one_value", [](Mp& d) { d.map(1).s("bot").u(1); }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeats the layout of message() with the author kind left to the case, and with an empty
    // reactions list. It takes the case by reference, which is fine because it is called within
    // the same turn of the loop.
    auto msg = [&](Mp& d) {
      d.map(1).s("message");
      d.arr(17).id(A).u(3).id(0x01).id(U);
      c.author_kind(d);
      d.nil().nil().s("hello").nil().nil().nil();
      d.arr(0).arr(0).b(false).nil().nil().u(1000);
    };
    auto body = [&](Mp& d) {
      // Puts the data before the kind, so that it has to be set aside. Only then does the
      // key_empty_map form count as known: key_empty_map_set_aside passes while
      // key_empty_map_in_place, with the same bytes for the author kind, falls back.
      if (c.data_first) {
        d.map(2).s("data"), msg(d), d.s("kind").s("message.new");
      } else {
        d.map(2).s("kind").s("message.new").s("data"), msg(d);
      }
    };
    auto f = decode_frame_message(channel_event(body));
    // Unknown forms must not fail the frame. In either outcome it decodes, and just the event's
    // variant differs.
    ASSERT_TRUE(f) << f.error().text();
    const auto& ev = f->frame.get<ServerFrameType::ChannelEvent>()->event;
    if (c.known) {
      ASSERT_EQ(ev.value.index(), 0u);
      EXPECT_EQ(std::get<0>(ev.value).message.author_kind, model::AuthorKind::bot);
    } else {
      EXPECT_EQ(channel_event_kind(ev), "message.new");
      EXPECT_NE(ev.value.index(), 0u);
    }
  }
}

// Follows single field values through the set-aside path, since the data comes before the kind
// here. The table tests check little more than the variant index.
TEST(ChannelEventBodies, MessageFieldsSurvive) {
  auto f = decode_frame_message(channel_event([](Mp& d) {
    d.map(2).s("data").map(1).s("message");
    message(d, 3, "bot");
    d.s("kind").s("message.new");
  }));
  ASSERT_TRUE(f) << f.error().text();
  const auto& body = f->frame.get<ServerFrameType::ChannelEvent>()->event;
  const auto& m = std::get<0>(body.value).message;
  EXPECT_EQ(m.seq, 3u);
  EXPECT_EQ(m.author_kind, model::AuthorKind::bot);
  EXPECT_EQ(m.body, "hello");
  EXPECT_EQ(m.author_name, std::nullopt);
  ASSERT_EQ(m.reactions.size(), 1u);
  // The count is the number on the wire, 2, and is not worked out from the user list, which holds
  // one identifier.
  EXPECT_EQ(m.reactions[0].count, 2u);
  EXPECT_EQ(m.created_at, Timestamp{1000});
}

// Where capture() puts its lines. The sink is a plain function without state of its own, so the
// test hands it a destination through this pointer; while it is null, lines are dropped.
std::vector<std::string>* captured = nullptr;
// Flattens a log record into one string, the message followed by " name=value" for each field, so
// a test can search for a message and its field in one go.
void capture(common::LogLevel, std::string_view message, std::span<const common::LogField> f) {
  std::string line(message);
  for (const auto& x : f) line += " " + std::string(x.name) + "=" + x.value;
  if (captured) captured->push_back(line);
}

// Losing the data of a kind the client knows is worth a log line; an unknown kind such as
// poll.close is expected and stays silent. Hence two decoded frames and one line.
TEST(ChannelEventBodies, DroppedDataOfAKnownKindIsLogged) {
  std::vector<std::string> lines;
  captured = &lines;
  common::set_log_sink(capture);
  auto known = decode_frame_message(channel_event(
      [](Mp& d) { d.map(2).s("kind").s("member.join").s("data").arr(2).id(U).s("owner"); }));
  auto unknown = decode_frame_message(
      channel_event([](Mp& d) { d.map(2).s("kind").s("poll.close").s("data").map(0); }));
  // The sink and the pointer are reset before the first ASSERT. An early return would otherwise
  // leave `captured` pointing at the destroyed local vector.
  common::set_log_sink(nullptr);
  captured = nullptr;
  ASSERT_TRUE(known);
  ASSERT_TRUE(unknown);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("channel event data dropped kind=member.join"), std::string::npos);
}

// Builds a batch of two records in which the second is supplied by the caller, so that good and
// bad records can be tried next to a good one.
TEST(ChannelEventFrames, Records) {
  auto events = [](const Payload& second) {
    Mp m;
    m.map(2).s("t").s("channel.events").s("d").map(4).s("channel").id(A).s("junk").arr(1).u(1);
    // The first record is an array of five with nil as its fourth element, the actor. Its event is
    // the one-element form, here with an unknown kind.
    m.s("events").arr(2).arr(5).id(A).u(4).u(1).nil().arr(1).s("x.y");
    second(m);
    m.s("more").b(true);
    return m.w.bytes();
  };
  auto f = decode_frame_message(events([](Mp& d) {
    // The same record as a map: the actor is left out altogether, and the time is written as text
    // instead of a number. Both must be accepted.
    d.map(4)
        .s("channel")
        .id(A)
        .s("seq")
        .u(5)
        .s("at")
        .s("1970-01-01T00:00:00Z")
        .s("event")
        .arr(1)
        .s("x.z");
  }));
  ASSERT_TRUE(f) << f.error().text();
  const auto* batch = f->frame.get<ServerFrameType::ChannelEvents>();
  ASSERT_NE(batch, nullptr);
  ASSERT_EQ(batch->events.size(), 2u);
  EXPECT_EQ(batch->events[0].actor, std::nullopt);
  EXPECT_EQ(batch->events[1].seq, 5u);
  EXPECT_TRUE(batch->more);
  // One bad event loses the batch: no seq, or a four-element array.
  EXPECT_FALSE(decode_frame_message(
      events([](Mp& d) { d.map(3).s("channel").id(A).s("at").u(1).s("event").arr(1).s("x"); })));
  // Four elements are too few even though the actor may be missing from a map: an array is read by
  // position, so an absent actor needs its nil.
  EXPECT_FALSE(decode_frame_message(events([](Mp& d) { d.arr(4).id(A).u(5).u(1).arr(1).s("x"); })));
  EXPECT_FALSE(
      decode_frame_message(events([](Mp& d) { d.arr(5).id(A).i(-5).u(1).nil().arr(1).s("x"); })));

  Mp empty;
  // The batch itself in array form: channel, events, more. An empty list of events is a valid
  // batch.
  empty.map(2).s("t").s("channel.events").s("d").arr(3).id(A).arr(0).b(false);
  auto e = decode_frame_message(empty.w.bytes());
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->frame.get<ServerFrameType::ChannelEvents>()->events.empty());

  Mp bin;
  // Three bytes of binary data, as many as the array form has elements, must not be read as that
  // array.
  bin.map(2).s("t").s("channel.events").s("d").bin("\x01\x02\x03");
  EXPECT_FALSE(decode_frame_message(bin.w.bytes()));
}

// The user event counterpart of the channel body table, with the same three outcomes and its own
// variant indexes.
TEST(UserEventBodies, KnownUnknownAndFailing) {
  // Follows the known kinds, whose highest index here is 8 for profile.changed.
  constexpr int kUnknown = 9;
  auto channel = [](Mp& d) {
    d.arr(11).id(A).s("private").s("n").nil().nil().u(1).nil().u(2).b(true).nil().u(9);
  };
  auto membership = [](Mp& d) {
    // The nil right after "mentions" is the value of that single-key map, not an element of its
    // own; counted this way the array has nine elements.
    d.arr(9).s("member").map(1).s("mentions").nil().b(false).b(false).nil().u(1).u(2).u(0).u(5);
  };
  // Some payloads call `channel` and `membership` by reference, so this table must not outlive
  // those two lambdas.
  const std::vector<BodyCase> cases = {
      {"read_map",
       [](Mp& d) {
         d.map(2)
             .s("kind")
             .s("read")
             .s("data")
             .map(3)
             .s("channel")
             .id(A)
             .s("seq")
             .u(4)
             .s("mention_count")
             .u(0);
       },
       3},
      {"read_array", [](Mp& d) { d.arr(2).s("read").arr(3).id(A).u(4).u(0); }, 3},
      {"read_by_position", [](Mp& d) { d.arr(2).u(3).arr(4).id(A).u(4).u(0).b(true); }, 3},
      {"mention_data_first",
       [](Mp& d) { d.map(2).s("data").arr(3).id(A).u(4).s("keyword").s("kind").s("mention.new"); },
       5},
      {"channel_left_removed",
       [](Mp& d) { d.map(2).s("kind").s("channel.left").s("data").arr(2).id(A).s("removed"); }, 1},
      {"thread_read",
       [](Mp& d) { d.map(2).s("kind").s("thread.read").s("data").arr(3).id(A).u(2).u(9); }, 4},
      {"saved_three",
       [](Mp& d) { d.map(2).s("kind").s("saved.changed").s("data").arr(3).id(A).u(4).b(true); }, 7},
      {"prefs",
       [](Mp& d) { d.map(2).s("kind").s("prefs.changed").s("data").arr(1).arr(2).arr(0).b(true); },
       6},
      {"profile",
       [](Mp& d) {
         d.map(2)
             .s("kind")
             .s("profile.changed")
             .s("data")
             .map(1)
             .s("user")
             .arr(8)
             .id(U)
             .s("Ann")
             .s("a@x")
             .s("admin")
             .map(0)
             .nil()
             .nil()
             .b(true);
       },
       8},
      {"channel_joined",
       [&](Mp& d) {
         d.map(2).s("kind").s("channel.joined").s("data").arr(2), channel(d), membership(d);
       },
       0},
      {"channel_updated",
       [&](Mp& d) {
         // The membership is written before the channel, the reverse of channel_joined. Fields in
         // a map are matched by name, so their order must not matter.
         d.map(2).s("kind").s("channel.updated").s("data").map(2).s("membership"), membership(d),
             d.s("channel"), channel(d);
       },
       2},
      {"read_no_data", [](Mp& d) { d.map(1).s("kind").s("read"); }, kUnknown, "read"},
      {"left_other_reason",
       [](Mp& d) { d.map(2).s("kind").s("channel.left").s("data").arr(2).id(A).s("kicked"); },
       kUnknown, "channel.left"},
      // An event's own enum: {name: {}} only from a copy set aside (data before kind); binary
      // data as the plain value never.
      {"channel_left_reason_empty_map_set_aside",
       [](Mp& d) {
         d.map(2).s("data").arr(2).id(A).map(1).s("removed").map(0).s("kind").s("channel.left");
       },
       1},
      {"channel_left_reason_empty_map_in_place",
       [](Mp& d) {
         d.map(2).s("kind").s("channel.left").s("data").arr(2).id(A).map(1).s("removed").map(0);
       },
       kUnknown, "channel.left"},
      {"channel_left_reason_binary",
       [](Mp& d) { d.map(2).s("kind").s("channel.left").s("data").arr(2).id(A).bin("removed"); },
       kUnknown, "channel.left"},
      {"mention_bad_kind",
       [](Mp& d) { d.map(2).s("kind").s("mention.new").s("data").arr(3).id(A).u(4).s("here"); },
       kUnknown, "mention.new"},
      {"saved_two",
       [](Mp& d) { d.map(2).s("kind").s("saved.changed").s("data").arr(2).id(A).u(4); }, kUnknown,
       "saved.changed"},
      {"profile_no_enabled",
       [](Mp& d) {
         // These four named fields are not enough to make a user, so the profile data is dropped
         // and the kind remains.
         d.map(2)
             .s("kind")
             .s("profile.changed")
             .s("data")
             .map(1)
             .s("user")
             .map(4)
             .s("id")
             .id(U)
             .s("display_name")
             .s("A")
             .s("email")
             .s("a")
             .s("role")
             .s("admin");
       },
       kUnknown, "profile.changed"},
      {"read_big_mentions", [](Mp& d) { d.arr(2).s("read").arr(3).id(A).u(4).u(4294967296); }, -1},
      {"read_big_mentions_map",
       [](Mp& d) { d.map(2).s("kind").s("read").s("data").arr(3).id(A).u(4).u(4294967296); },
       kUnknown, "read"},
      {"other_kind_text", [](Mp& d) { d.map(2).s("kind").s("Read").s("data").map(0); }, kUnknown,
       "Read"},
      {"no_kind", [](Mp& d) { d.map(1).s("data").map(0); }, -1},
      {"integer_kind_in_map",
       [](Mp& d) { d.map(2).s("kind").u(3).s("data").arr(3).id(A).u(4).u(0); }, -1},
      {"kind_twice",
       [](Mp& d) {
         d.map(3).s("kind").s("read").s("data").arr(3).id(A).u(4).u(0).s("kind").s("read");
       },
       -1},
      {"two_element_unknown", [](Mp& d) { d.arr(2).s("nope").map(0); }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = decode_frame_message(user_event(c.body));
    // The read_big_mentions cases show the two ways to fail. Their count, 4294967296, is one more
    // than 32 unsigned bits can hold: in the two-element array that fails the frame, while in the
    // map form it falls back to "read".
    if (c.index < 0) {
      ASSERT_FALSE(f);
      EXPECT_NE(f.error().text().find("data did not match any variant of untagged enum "
                                      "UserEventBody"),
                std::string::npos)
          << f.error().text();
      continue;
    }
    ASSERT_TRUE(f) << f.error().text();
    const auto* e = f->frame.get<ServerFrameType::UserEvent>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->user_seq, 8u);
    EXPECT_EQ(static_cast<int>(e->event.value.index()), c.index);
    if (c.unknown_kind) {
      EXPECT_EQ(user_event_kind(e->event), c.unknown_kind);
    }
  }
}

TEST(UserEventFrames, Batch) {
  Mp m;
  m.map(2).s("t").s("user.events").s("d").map(2).s("events").arr(2);
  // The read data has three elements, and the comparison further down expects the fourth member of
  // ReadData to come out as false.
  m.arr(3).u(1).u(5).arr(2).s("read").arr(3).id(A).u(4).u(0);
  m.map(3).s("user_seq").u(2).s("at").u(6).s("event").arr(1).s("later.kind");
  m.s("more").b(false);
  auto f = decode_frame_message(m.w.bytes());
  ASSERT_TRUE(f) << f.error().text();
  const auto* batch = f->frame.get<ServerFrameType::UserEvents>();
  ASSERT_EQ(batch->events.size(), 2u);
  const auto& read = std::get<3>(batch->events[0].event.value);
  EXPECT_EQ(read, (ReadData{id(A), 4, 0, false}));
  EXPECT_EQ(user_event_kind(batch->events[1].event), "later.kind");

  for (Payload bad : std::vector<Payload>{
           [](Mp& d) { d.arr(2).u(1).u(5); },                                    // no body
           [](Mp& d) { d.arr(4).u(1).u(5).arr(1).s("x").nil(); },                // too long
           [](Mp& d) { d.map(2).s("user_seq").u(1).s("event").arr(1).s("x"); },  // no at
           [](Mp& d) { d.bin("abc"); },
       }) {
    // The frame is built here instead of with user_event(), because that helper writes the
    // three-element record itself and these cases need to spoil the record.
    Mp u;
    u.map(2).s("t").s("user.event").s("d");
    bad(u);
    EXPECT_FALSE(decode_frame_message(u.w.bytes()));
  }
}

// The test server's dump tool is an independent encoder of the same frames.
TEST(ServerFramesFromTheTestServer, EverySeedMessageDecodes) {
  // TRESSAVO_SOURCE_DIR has to be a string literal set by the build, as it is joined to its
  // neighbours at compile time. Error output is discarded to keep it out of the test log.
  std::string cmd = "node " TRESSAVO_SOURCE_DIR
                    "/testserver/src/dump.js --seed small --format frames 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) GTEST_SKIP() << "node not available";
  std::vector<std::uint8_t> all;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.insert(all.end(), buf, buf + n);
  // popen starts a shell, so a missing node shows up here as a non-zero exit status rather than as
  // a null pointer above. The output is read to its end first, because pclose waits for the tool
  // to finish.
  if (pclose(p) != 0 || all.empty()) GTEST_SKIP() << "the dump tool did not run";
  std::size_t at = 0, frames = 0;
  while (at + 4 <= all.size()) {
    // Each frame follows a four-byte length, highest byte first: 00 00 01 2c means 300 bytes. The
    // top byte is widened before shifting, since a value of 0x80 or more moved up 24 bits does not
    // fit a 32-bit int.
    std::size_t len =
        (std::size_t{all[at]} << 24) | (all[at + 1] << 16) | (all[at + 2] << 8) | all[at + 3];
    at += 4;
    // Must come before subspan, which has undefined behaviour when the range runs past the end of
    // the data.
    ASSERT_LE(at + len, all.size());
    auto f = decode_frame_message(std::span(all).subspan(at, len));
    ASSERT_TRUE(f) << "frame " << frames << ": " << f.error().text();
    const auto* e = f->frame.get<ServerFrameType::ChannelEvent>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->event.value.index(), 0u)
        << "frame " << frames << " read as " << channel_event_kind(e->event);
    at += len;
    ++frames;
  }
  // The loop stops when fewer than four bytes remain, so this catches a cut-off length at the end
  // of the output.
  EXPECT_EQ(at, all.size());
  // Keeps the test from passing on a dump that holds just a handful of frames.
  EXPECT_GT(frames, 30u);
}

}  // namespace
}  // namespace tressavo::core::protocol
