#pragma once
// The JSON request bodies the client writes: compact, members in declaration order, an absent
// member left out with its key (never null).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/rest/pipeline.hpp"

namespace tressavo::core::rest {

// PUT "/me/dnd": the end of do-not-disturb.
struct DndBody {
  common::Timestamp until;
  bool operator==(const DndBody&) const = default;
};

constexpr auto wire_schema(wire::Tag<DndBody>) {
  using namespace wire::fields;
  return wire::record("DndBody", req("until", &DndBody::until));
}

// POST "/channels/{id}/files/ticket": the file an upload ticket is asked for.
struct UploadBody {
  std::string name;
  std::uint64_t size = 0;
  std::string mime;  // written even when empty
  bool operator==(const UploadBody&) const = default;
};

constexpr auto wire_schema(wire::Tag<UploadBody>) {
  using namespace wire::fields;
  return wire::record("UploadBody", req("name", &UploadBody::name), req("size", &UploadBody::size),
                      req("mime", &UploadBody::mime));
}

// POST "/channels": a channel, conversation or guest project to create.
struct NewChannelBody {
  model::ChannelKind kind = model::ChannelKind::public_;
  std::optional<common::Uuid> source_group;
  std::optional<std::string> name;
  std::optional<std::string> topic;
  std::optional<std::vector<common::Uuid>> members;
  bool operator==(const NewChannelBody&) const = default;
};

constexpr auto wire_schema(wire::Tag<NewChannelBody>) {
  using namespace wire::fields;
  return wire::record("NewChannelBody", req("kind", &NewChannelBody::kind),
                      opt("source_group", &NewChannelBody::source_group),
                      opt("name", &NewChannelBody::name), opt("topic", &NewChannelBody::topic),
                      opt("members", &NewChannelBody::members));
}

// POST "/channels/{id}/commands": a slash command run in a channel or thread.
struct RunCommandBody {
  std::string command;
  std::string text;
  std::optional<std::uint64_t> thread_root_seq;
  bool operator==(const RunCommandBody&) const = default;
};

constexpr auto wire_schema(wire::Tag<RunCommandBody>) {
  using namespace wire::fields;
  return wire::record("RunCommandBody", req("command", &RunCommandBody::command),
                      req("text", &RunCommandBody::text),
                      opt("thread_root_seq", &RunCommandBody::thread_root_seq));
}

// POST "/channels/{id}/webhooks".
struct NewWebhookBody {
  std::string name;
  bool operator==(const NewWebhookBody&) const = default;
};

constexpr auto wire_schema(wire::Tag<NewWebhookBody>) {
  using namespace wire::fields;
  return wire::record("NewWebhookBody", req("name", &NewWebhookBody::name));
}

RestResult<std::string> serialize_dnd_body(common::Timestamp until);
RestResult<std::string> serialize_upload_request(const UploadBody& body);
RestResult<std::string> serialize_new_channel(NewChannelBody body);

// The JSON text of the two enumerations other writers put under their own keys.
std::string_view channel_kind_text(model::ChannelKind kind);
std::string_view notify_level_text(model::NotifyLevel level);

}  // namespace tressavo::core::rest
