#pragma once
// The server's answer to a session request, and the page size of guest request bodies.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tressavo/common/secret.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/device.hpp"
#include "tressavo/core/model/user_profile.hpp"

namespace tressavo::core::model {

struct SessionCreated {
  common::Secret session;  // the bearer credential: to the secret store, never logged
  Uuid device_id;
  Uuid user_id;
  CompanySummary company;
  Timestamp refresh_deadline;
  bool operator==(const SessionCreated&) const = default;
};

constexpr auto wire_schema(wire::Tag<SessionCreated>) {
  using namespace wire::fields;
  return wire::record("SessionCreated", req("session", &SessionCreated::session),
                      req("device_id", &SessionCreated::device_id),
                      req("user_id", &SessionCreated::user_id),
                      req("company", &SessionCreated::company),
                      req("refresh_deadline", &SessionCreated::refresh_deadline));
}

// Reads the reply of a session request (a whole JSON body). A body that is not JSON at all is
// refused with a fixed text: the JSON parser's own error quotes the text it stopped in, which
// here may be the credential.
wire::Result<SessionCreated> decode_session_created(std::string_view body);
wire::Result<SessionCreated> decode_session_created_value(const nlohmann::json& document);

// Guest discovery asks for this many entries per page; guest linking sets none.
inline constexpr std::uint16_t GUEST_DISCOVERY_PAGE_SIZE = 5;

// Adds "page_size" to a request body built in memory, only when a count is set.
inline void put_page_size(nlohmann::json& body, std::optional<std::uint16_t> page_size) {
  if (page_size) body["page_size"] = *page_size;
}

}  // namespace tressavo::core::model
