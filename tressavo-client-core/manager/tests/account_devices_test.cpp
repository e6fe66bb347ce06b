// The devices answer the page reads.
#include "tressavo/core/manager/account_devices.hpp"

#include <gtest/gtest.h>

namespace tressavo::core::manager {
namespace {

common::Uuid device_uuid(std::uint8_t n) {
  common::Uuid u;
  u.bytes[15] = n;
  return u;
}

TEST(WriteDevicesJson, MembersInOrderAndAbsentValuesLeftOut) {
  const auto account = *common::Uuid::parse("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
  rest::DeviceList list;
  rest::Device full;
  full.id = device_uuid(1);
  full.name = "Laptop \"work\"";
  full.platform = model::Platform::macos;
  full.client_version = "0.1.11";
  full.created_at = *common::parse_rfc3339_micros("2026-01-02T03:04:05Z");
  full.last_seen_at = *common::parse_rfc3339_micros("2026-02-03T04:05:06Z");
  full.current = true;
  rest::Device bare;
  bare.id = device_uuid(2);
  bare.name = "Phone";
  bare.platform = model::Platform::android;
  bare.created_at = *common::parse_rfc3339_micros("2026-01-02T03:04:05Z");
  list.devices = {full, bare};

  struct Case {
    const char* name;
    rest::DeviceList list;
    std::string want;
  };
  const Case cases[] = {
      {"empty", {}, R"({"accountId":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","devices":[]})"},
      {"two, in the server's order", list,
       R"({"accountId":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","devices":[)"
       R"({"id":"00000000-0000-0000-0000-000000000001","name":"Laptop \"work\"",)"
       R"("platform":"macos","clientVersion":"0.1.11","createdAt":"2026-01-02T03:04:05Z",)"
       R"("lastSeenAt":"2026-02-03T04:05:06Z","current":true},)"
       R"({"id":"00000000-0000-0000-0000-000000000002","name":"Phone","platform":"android",)"
       R"("createdAt":"2026-01-02T03:04:05Z","current":false}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_devices_json(account, c.list), c.want) << c.name;
}

}  // namespace
}  // namespace tressavo::core::manager
