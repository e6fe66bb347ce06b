/*
 * Checks how a drive file record is read from JSON and which entries it is written with. The
 * reading test runs a table of JSON texts, built mostly by file_json, and looks at the error for a
 * missing field. The writing test starts from a record that was read, changes its fields in place
 * and encodes it to MessagePack and JSON, so its steps depend on the ones before. Each full
 * encoding is read back and compared with the record.
 */
#include "tressavo/core/model/drive_file.hpp"

#include <gtest/gtest.h>

#include "message_test_support.hpp"

namespace tressavo::core::model {
namespace {

using common::Timestamp;
using testing::expect_json_cases;
using testing::msgpack_keys;
using testing::read_json;

using testing::kId;

// Both arguments are pasted in as raw JSON members and must bring their own leading comma; an
// empty `mime` drops that key altogether. kId is inserted without quotes here, so it has to carry
// its own.
std::string file_json(const std::string& extra,
                      const std::string& mime = ",\"mime\":\"application/pdf\"") {
  return "{\"drive\":\"https://drive.example.test\",\"node_id\":" + kId + ",\"version\":" + kId +
         ",\"name\":\"plan.pdf\",\"size\":1024" + mime + extra + "}";
}

TEST(DriveFile, ReadsAndRefuses) {
  // The "negative size" text holds size twice, 1024 and then -1, so "size -1 alone" tests the sign
  // by itself. Arrays go by position: six required fields, then up to three optional ones, which
  // is why 6 and 9 elements read while 5 and 10 do not.
  expect_json_cases<DriveFile>({
      {"required only", file_json(""), true},
      {"received false", file_json(",\"received\":false"), true},
      {"delete_after null", file_json(",\"delete_after\":null"), true},
      {"received null", file_json(",\"received\":null"), false},
      {"negative size", file_json(",\"size\":-1"), false, true},
      {"size -1 alone",
       "{\"drive\":\"d\",\"node_id\":" + kId + ",\"version\":" + kId +
           ",\"name\":\"n\",\"size\":-1,\"mime\":\"m\"}",
       false},
      {"size 1.0",
       "{\"drive\":\"d\",\"node_id\":" + kId + ",\"version\":" + kId +
           ",\"name\":\"n\",\"size\":1.0,\"mime\":\"m\"}",
       false},
      {"size 0",
       "{\"drive\":\"d\",\"node_id\":" + kId + ",\"version\":" + kId +
           ",\"name\":\"n\",\"size\":0,\"mime\":\"m\"}",
       true},
      {"mime missing", file_json("", ""), false},
      {"extra key", file_json(",\"preview_url\":\"https://x.test/p\""), true},
      {"array of 6", "[\"d\"," + kId + "," + kId + ",\"n\",1,\"m\"]", true},
      {"array of 9", "[\"d\"," + kId + "," + kId + ",\"n\",1,\"m\",null,true,0]", true},
      {"array of 5", "[\"d\"," + kId + "," + kId + ",\"n\",1]", false},
      {"array of 10", "[\"d\"," + kId + "," + kId + ",\"n\",1,\"m\",null,true,0,1]", false},
  });
  // The first missing required field is named, in declaration order.
  auto r = decode_json_text<DriveFile>("{\"drive\":\"d\",\"version\":" + kId +
                                       ",\"size\":1,\"mime\":\"m\"}");
  ASSERT_FALSE(r);
  // Both node_id and name are absent from this text; node_id is declared first, so it is the one
  // to look for.
  EXPECT_NE(r.error().message().find("node_id"), std::string::npos) << r.error();
}

TEST(DriveFile, WrittenEntries) {
  auto f = read_json<DriveFile>(file_json(",\"received\":false"));
  // Zero is still a value of a required field, so size must stay among the written keys below.
  f.size = 0;
  EXPECT_FALSE(f.received);
  // A false received is left out even though the input spelled it out, and so are the unset thumb
  // and delete_after.
  EXPECT_EQ(msgpack_keys(encode_msgpack(f)),
            (std::vector<std::string>{"drive", "node_id", "version", "name", "size", "mime"}));
  f.thumb = "data:image/png;base64,AAAA";
  f.received = true;
  // The count is in microseconds since the Unix epoch: 1,800,000,000 seconds, the
  // 2027-01-15T08:00:00Z expected in the JSON below.
  f.delete_after = Timestamp{1'800'000'000'000'000};
  auto bytes = encode_msgpack(f);
  EXPECT_EQ(msgpack_keys(bytes),
            (std::vector<std::string>{"drive", "node_id", "version", "name", "size", "mime",
                                      "thumb", "received", "delete_after"}));
  auto back = decode_msgpack<DriveFile>(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, f);
  // The export: same keys, ids as text and the time as RFC 3339.
  auto json = encode_json_text(f);
  EXPECT_NE(json.find("\"node_id\":\"0190b6a2-1c3d-7e4f-8a9b-0c1d2e3f4a5b\""), std::string::npos);
  EXPECT_NE(json.find("\"delete_after\":\"2027-01-15T08:00:00Z\""), std::string::npos) << json;
  EXPECT_EQ(read_json<DriveFile>(json), f);
}

}  // namespace
}  // namespace tressavo::core::model
