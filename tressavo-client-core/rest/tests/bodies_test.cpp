// Request bodies byte for byte.
#include <gtest/gtest.h>

#include "tressavo/core/rest/bodies.hpp"
#include "tressavo/testing/ids.hpp"

namespace tressavo::core::rest {
namespace {

using model::ChannelKind;

using ::tressavo::testing::uuid;

// The fraction takes as many digits as the time needs, in groups of three: none for a whole
// second, ".250" for 250000 microseconds and ".250001" for 250001.
TEST(RestBodies, DndBodyFractionDigits) {
  const std::int64_t at = 1714582800000000;  // 2024-05-01T17:00:00Z
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {at, R"({"until":"2024-05-01T17:00:00Z"})"},
      {at + 250000, R"({"until":"2024-05-01T17:00:00.250Z"})"},
      {at + 250001, R"({"until":"2024-05-01T17:00:00.250001Z"})"},
  };
  for (const auto& [micros, text] : cases) {
    auto body = serialize_dnd_body(common::Timestamp{micros});
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, text);
  }
}

// Fixes the member order name, size, mime, and shows that a zero size and an empty type are still
// written out.
TEST(RestBodies, UploadBodyOrderAndEscapes) {
  auto plain = serialize_upload_request({"report.pdf", 1048576, "application/pdf"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, R"({"name":"report.pdf","size":1048576,"mime":"application/pdf"})");
  auto odd = serialize_upload_request({"a\"b\\c\n\x01\xc3\xa9.txt", 0, ""});
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, "{\"name\":\"a\\\"b\\\\c\\n\\u0001\xc3\xa9.txt\",\"size\":0,\"mime\":\"\"}");
}

// The initialisers fill the body by position: kind, source group, name, topic, members. An empty
// {} leaves a member unset.
TEST(RestBodies, NewChannelBodyLeavesAbsentMembersOut) {
  const auto bob = uuid("0190a4f2-0000-7000-8000-0000000000b0");
  const auto carol = uuid("0190a4f2-0000-7000-8000-0000000000c0");
  const auto group = uuid("0190a4f2-0000-7000-8000-0000000000f0");
  struct Case {
    NewChannelBody body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{ChannelKind::dm, {}, {}, {}, std::vector{bob}},
       R"({"kind":"dm","members":["0190a4f2-0000-7000-8000-0000000000b0"]})"},
      {{ChannelKind::group, {}, {}, {}, std::vector{bob, carol}},
       R"({"kind":"group","members":["0190a4f2-0000-7000-8000-0000000000b0",)"
       R"("0190a4f2-0000-7000-8000-0000000000c0"]})"},
      {{ChannelKind::public_, {}, "design", {}, {}}, R"({"kind":"public","name":"design"})"},
      {{ChannelKind::private_, group, "proj", "the \"plan\"", std::vector{carol}},
       R"({"kind":"private","source_group":"0190a4f2-0000-7000-8000-0000000000f0",)"
       R"("name":"proj","topic":"the \"plan\"","members":["0190a4f2-0000-7000-8000-0000000000c0"]})"},
  };
  for (const auto& c : cases) {
    auto text = serialize_new_channel(c.body);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
    // None of the sample values contains "null", so a match could only come from an unset member
    // written as null instead of being left out.
    EXPECT_EQ(text->find("null"), std::string::npos);
  }
}

// These texts go over the wire, so renaming an enumerator must not change them. The trailing
// underscore in public_ and private_ only avoids the C++ keywords and must not show in the text.
TEST(RestBodies, EnumerationTexts) {
  EXPECT_EQ(channel_kind_text(ChannelKind::public_), "public");
  EXPECT_EQ(channel_kind_text(ChannelKind::private_), "private");
  EXPECT_EQ(channel_kind_text(ChannelKind::dm), "dm");
  EXPECT_EQ(channel_kind_text(ChannelKind::group), "group");
  EXPECT_EQ(notify_level_text(model::NotifyLevel::all), "all");
  EXPECT_EQ(notify_level_text(model::NotifyLevel::mentions), "mentions");
  EXPECT_EQ(notify_level_text(model::NotifyLevel::none), "none");
}

}  // namespace
}  // namespace tressavo::core::rest
