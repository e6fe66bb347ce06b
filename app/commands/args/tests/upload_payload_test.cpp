// Upload data is read as it arrives: its byte values are packed into one block, never one node
// each, and never kept past the limit; what the reader reports for a bad element is what the
// record reader reports for it.
#include <gtest/gtest.h>

#include <string>

#include "tressavo/app/commands/detail/payload.hpp"

namespace tressavo::app::commands {
namespace {

// Holds the four keys before the data, with no braces and no comma at the end, so that
// upload_object can append the data as the last key.
constexpr std::string_view kIdsHead =
    R"("accountId": "0190a3b4-5c6d-7e8f-9012-3456789abcde", )"
    R"("channelId": "0190a3b4-5c6d-7e8f-9012-3456789abcdf", "name": "n", "mime": "m")";

std::string upload_object(std::string_view data) {
  return std::string("{\"args\": {") + std::string(kIdsHead) + ", \"data\": " + std::string(data) +
         "}}";
}

// Values wrap after 255, so each fits a byte: element 256 is 0 again.
std::string byte_array(std::size_t n) {
  std::string s = "[";
  for (std::size_t k = 0; k < n; ++k) {
    if (k) s += ',';
    s += std::to_string(k % 256);
  }
  return s + "]";
}

// Takes `args` from the top level and decodes it as the record reader does, for a packed and an
// unpacked payload alike.
wire::Result<UploadArgs> upload_from(const detail::Payload& p) {
  for (const auto& e : p.content.root().entries())
    if (e.key.bytes() == "args") return detail::decode_record_value<UploadArgs>(e.value);
  return wire::fail("no args");
}

// The array form has the data at index 4. One node per element would give over 100000 nodes, so a
// bound of 16 proves the packing without fixing the exact count.
TEST(UploadPayload, ByteValuesArePackedInBothForms) {
  const std::size_t n = 100'000;
  const std::string array_form =
      std::string(R"({"args": ["0190a3b4-5c6d-7e8f-9012-3456789abcde", )"
                  R"("0190a3b4-5c6d-7e8f-9012-3456789abcdf", "n", "m", )") +
      byte_array(n) + "]}";
  for (const std::string& text : {upload_object(byte_array(n)), array_form}) {
    auto p = detail::read_payload(text, true);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_LT(p->content.nodes.size(), 16u);  // the data is one node, not a hundred thousand
    EXPECT_FALSE(p->bytes_too_large);
    auto u = upload_from(*p);
    ASSERT_TRUE(u.has_value()) << u.error();
    ASSERT_EQ(u->data.data.size(), n);
    // Looks past the first wrap, where the expected byte is 44.
    EXPECT_EQ(u->data.data[300], 300 % 256);
  }
}

// An equal node count with packing on and off shows that nothing was packed. The texts put the
// array one level too deep, outside `args`, and at index 3 instead of 4.
TEST(UploadPayload, OnlyTheUploadsDataIsPacked) {
  // Elsewhere an array of small integers stays an array (args[4] is the data's place).
  for (const std::string& text :
       {std::string(R"({"args": {"other": {"data": [1, 2, 3]}}})"),
        std::string(R"({"data": [1, 2, 3]})"), std::string(R"({"args": [1, 2, 3, [5], 6]})")}) {
    auto packed = detail::read_payload(text, true);
    auto plain = detail::read_payload(text, false);
    ASSERT_TRUE(packed && plain);
    EXPECT_EQ(packed->content.nodes.size(), plain->content.nodes.size()) << text;
  }
}

// The same text is read with packing and without, and the two messages must agree. The cases cover
// a bad element first, last and between good ones, nested values, and data that is no array.
TEST(UploadPayload, BadElementsAreReportedAsTheRecordReaderDoes) {
  for (std::string_view data :
       {"[256]", "[1, -1]", "[1, 1.5]", R"([1, "x"])", "[1, [2, 3], 4]", R"([1, {"a": [1]}, 2])",
        "[0, null]", "[true, 1]", "[1, 2, 300, 4, 5]", "[[]]", "5", "null", "{}"}) {
    SCOPED_TRACE(data);
    const std::string text = upload_object(data);
    auto packed = detail::read_payload(text, true);
    auto plain = detail::read_payload(text, false);
    // The payload itself must read in both modes: these faults are valid JSON and show up when the
    // record is decoded.
    ASSERT_TRUE(packed && plain);
    auto a = upload_from(*packed);
    auto b = upload_from(*plain);
    ASSERT_FALSE(a.has_value());
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(a.error().message(), b.error().message());
  }
}

// The limit of 4 is inclusive: four elements are kept, and the fifth sets the flag.
TEST(UploadPayload, DataPastTheLimitIsNotKept) {
  struct LimitCase {
    std::size_t elements;
    bool too_large;
  };
  for (const LimitCase& c :
       {LimitCase{0, false}, LimitCase{4, false}, LimitCase{5, true}, LimitCase{1000, true}}) {
    SCOPED_TRACE(c.elements);
    auto p = detail::read_payload(upload_object(byte_array(c.elements)), true, 4);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->bytes_too_large, c.too_large);
    auto u = upload_from(*p);
    ASSERT_TRUE(u.has_value());
    // Past the limit the record still decodes, with empty data. The flag is then what tells this
    // from a real empty upload, so a caller has to check it.
    EXPECT_EQ(u->data.data.size(), c.too_large ? 0u : c.elements);
  }
}

// Covers an unfinished array, a doubled comma, an empty text and a second value after the first.
TEST(UploadPayload, SyntaxAndNestingFaultsAreRefused) {
  for (std::string_view text :
       {R"({"args": {"data": [1, 2)", R"({"args": {"data": [1,, 2]}})", "", "{} {}"}) {
    EXPECT_FALSE(detail::read_payload(text, true).has_value()) << text;
  }
  // The 200 nested arrays sit inside the data after a valid byte, so the nesting limit must hold
  // there as well.
  std::string deep =
      R"({"args": {"data": [1, )" + std::string(200, '[') + std::string(200, ']') + "]}}";
  EXPECT_FALSE(detail::read_payload(deep, true).has_value());
}

}  // namespace
}  // namespace tressavo::app::commands
