/*
 * Plain value records for server replies, paired with the descriptions the codec reads them by:
 * wire_schema for records, wire_enum for the one enumeration, and a separate wire_read and
 * wire_write for the highlight pair. The readers and senders name these records as the result of
 * their calls, and nested records are reached through the member pointers in the outer schema. The
 * members own their data, so a decoded reply does not depend on the response text staying alive.
 * Nothing here checks ranges or formats beyond the member types, so code that uses a value applies
 * its own rules.
 */
#pragma once
// The reply records that only the REST API carries: a channel's apps, the organisation's apps
// and the user's devices, channel browsing, slash commands, webhooks, server search, pins and
// uploads. They are read with the codec's rules (object or array form, unknown keys skipped,
// a repeated key or a missing required field failing, one bad element failing the reply).
//
// The credentials among them (an app's key and signing secret, a webhook's two addresses, an
// upload ticket) are Secrets: they reach the caller as they arrived and never a log or a text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/common/secret.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/attachment.hpp"
#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/device.hpp"
#include "tressavo/core/model/message.hpp"

namespace tressavo::core::rest {

using common::Secret;
using common::Timestamp;
using common::Uuid;

// ---- A channel's apps ----

struct ChannelBot {
  Uuid id;
  std::string name;
  bool operator==(const ChannelBot&) const = default;
};

// The unnamed parameter carries no data; it only selects the overload by type. Because the record
// is the tag's template argument, argument-dependent lookup also searches this namespace, so a
// schema has to stay in the same namespace as its record. The deduced return type needs the body
// visible to callers, which keeps it in the header.
constexpr auto wire_schema(wire::Tag<ChannelBot>) {
  using namespace wire::fields;
  // The quoted keys are the protocol and the member pointers say where each value lands, so a
  // member can be renamed freely but a key cannot. The array form has no keys, so the order of the
  // entries matters too: here the id comes first, then the name.
  return wire::record("ChannelBot", req("id", &ChannelBot::id), req("name", &ChannelBot::name));
}

struct ChannelBotList {
  std::vector<ChannelBot> bots;
  bool operator==(const ChannelBotList&) const = default;
};

constexpr auto wire_schema(wire::Tag<ChannelBotList>) {
  using namespace wire::fields;
  // One element without an id or a name fails the whole list, so a caller never sees a shortened
  // one.
  return wire::record("ChannelBotList", req("bots", &ChannelBotList::bots));
}

// ---- Apps ----

enum class BotEvent { message, app_mention, reaction_added, member_joined_channel };

constexpr auto wire_enum(wire::Tag<BotEvent>) {
  // The wire text is given apart from the enumerator, so renaming an enumerator leaves the
  // protocol as it is. A new event needs both an enumerator and a row here.
  return wire::enum_spec<BotEvent>("BotEvent",
                                   {{BotEvent::message, "message"},
                                    {BotEvent::app_mention, "app_mention"},
                                    {BotEvent::reaction_added, "reaction_added"},
                                    {BotEvent::member_joined_channel, "member_joined_channel"}});
}

struct BotCommand {
  std::string command;
  // Optional keeps an absent hint apart from one sent as empty text.
  std::optional<std::string> usage_hint;
  std::optional<std::string> description;
  bool operator==(const BotCommand&) const = default;
};

constexpr auto wire_schema(wire::Tag<BotCommand>) {
  using namespace wire::fields;
  return wire::record("BotCommand", req("command", &BotCommand::command),
                      opt("usage_hint", &BotCommand::usage_hint),
                      opt("description", &BotCommand::description));
}

struct Bot {
  Uuid id;
  std::string name;
  std::vector<Uuid> channels;
  // May be absent, so test it before use; an app without it still reads.
  std::optional<std::string> request_url;
  std::vector<BotCommand> commands;  // missing reads as empty, null fails
  std::vector<BotEvent> events;      // missing reads as empty, null fails
  // Three states: no value when the reply does not say, otherwise the true or false that was sent.
  // Testing only whether the optional is set would take a sent false for true.
  std::optional<bool> socket_mode;
  Uuid created_by;
  Timestamp created_at;
  bool operator==(const Bot&) const = default;
};

constexpr auto wire_schema(wire::Tag<Bot>) {
  using namespace wire::fields;
  // The three kinds of entry differ when a key is absent: req fails the reply, opt leaves an empty
  // optional, and dflt leaves an empty vector that callers can loop over without a test. So an app
  // sent without "commands" still reads, while one sent without "channels" fails, and inside a
  // BotList it takes the whole list with it.
  return wire::record("Bot", req("id", &Bot::id), req("name", &Bot::name),
                      req("channels", &Bot::channels), opt("request_url", &Bot::request_url),
                      dflt("commands", &Bot::commands), dflt("events", &Bot::events),
                      opt("socket_mode", &Bot::socket_mode), req("created_by", &Bot::created_by),
                      req("created_at", &Bot::created_at));
}

struct BotList {
  std::vector<Bot> bots;
  bool operator==(const BotList&) const = default;
};

constexpr auto wire_schema(wire::Tag<BotList>) {
  using namespace wire::fields;
  return wire::record("BotList", req("bots", &BotList::bots));
}

// The only reply that carries the new app's credentials.
struct BotCreated {
  // The app is nested under its own key and not flattened, so it is read by the same schema as in
  // a listing. The credentials sit beside it, which leaves the replies of get_bots and update_bot
  // with no member that could hold them.
  Bot bot;
  Secret key;
  Secret signing_secret;
  bool operator==(const BotCreated&) const = default;
};

constexpr auto wire_schema(wire::Tag<BotCreated>) {
  using namespace wire::fields;
  // All three are required: a creation reply that lacks a credential fails instead of handing the
  // caller an app whose key is blank.
  return wire::record("BotCreated", req("bot", &BotCreated::bot), req("key", &BotCreated::key),
                      req("signing_secret", &BotCreated::signing_secret));
}

// ---- Devices ----

struct Device {
  Uuid id;
  std::string name;
  // The initialiser only gives a default-built record a defined value. The schema requires the
  // field, so a decoded device holds the platform that was sent.
  model::Platform platform = model::Platform::linux;
  std::optional<std::string> client_version;
  Timestamp created_at;
  // No value means the reply gave no time, which is not the same as a very old one; handle it
  // before comparing or sorting.
  std::optional<Timestamp> last_seen_at;
  // Required in the schema, so a false in a decoded device was really sent and is not this
  // default.
  bool current = false;
  bool operator==(const Device&) const = default;
};

constexpr auto wire_schema(wire::Tag<Device>) {
  using namespace wire::fields;
  return wire::record("Device", req("id", &Device::id), req("name", &Device::name),
                      req("platform", &Device::platform),
                      opt("client_version", &Device::client_version),
                      req("created_at", &Device::created_at),
                      opt("last_seen_at", &Device::last_seen_at), req("current", &Device::current));
}

struct DeviceList {
  std::vector<Device> devices;
  bool operator==(const DeviceList&) const = default;
};

constexpr auto wire_schema(wire::Tag<DeviceList>) {
  using namespace wire::fields;
  return wire::record("DeviceList", req("devices", &DeviceList::devices));
}

// ---- Channel browsing ----

struct ChannelList {
  std::vector<model::Channel> channels;
  // Absence is not an error, so a reply holding only "channels" reads and leaves this without a
  // value.
  std::optional<std::string> next_cursor;
  bool operator==(const ChannelList&) const = default;
};

constexpr auto wire_schema(wire::Tag<ChannelList>) {
  using namespace wire::fields;
  return wire::record("ChannelList", req("channels", &ChannelList::channels),
                      opt("next_cursor", &ChannelList::next_cursor));
}

// ---- Slash commands ----

struct CommandInfo {
  std::string command;  // leading "/" included
  std::optional<std::string> usage_hint;
  std::optional<std::string> description;
  Uuid bot;
  // Sent along with the id, so a command can be shown with its app's name without a second
  // request.
  std::string bot_name;
  // Required, unlike the hint and the description: an empty list must be sent as such, and a
  // missing key fails the reply.
  std::vector<Uuid> channels;
  bool operator==(const CommandInfo&) const = default;
};

constexpr auto wire_schema(wire::Tag<CommandInfo>) {
  using namespace wire::fields;
  return wire::record("CommandInfo", req("command", &CommandInfo::command),
                      opt("usage_hint", &CommandInfo::usage_hint),
                      opt("description", &CommandInfo::description), req("bot", &CommandInfo::bot),
                      req("bot_name", &CommandInfo::bot_name),
                      req("channels", &CommandInfo::channels));
}

struct CommandList {
  std::vector<CommandInfo> commands;
  bool operator==(const CommandList&) const = default;
};

constexpr auto wire_schema(wire::Tag<CommandList>) {
  using namespace wire::fields;
  return wire::record("CommandList", req("commands", &CommandList::commands));
}

// An app's answer; its body and attachments come from a third party.
struct CommandResult {
  std::string body;
  std::vector<model::Attachment> attachments;
  bool in_channel = false;
  bool operator==(const CommandResult&) const = default;
};

constexpr auto wire_schema(wire::Tag<CommandResult>) {
  using namespace wire::fields;
  // The attachments are required here, unlike the commands of a Bot: an answer without any must
  // still send an empty array, or the whole result fails to read.
  return wire::record("CommandResult", req("body", &CommandResult::body),
                      req("attachments", &CommandResult::attachments),
                      req("in_channel", &CommandResult::in_channel));
}

// ---- Webhooks ----

struct Webhook {
  Uuid id;
  Uuid channel;
  std::string name;
  Uuid created_by;
  Timestamp created_at;
  bool operator==(const Webhook&) const = default;
};

constexpr auto wire_schema(wire::Tag<Webhook>) {
  using namespace wire::fields;
  return wire::record("Webhook", req("id", &Webhook::id), req("channel", &Webhook::channel),
                      req("name", &Webhook::name), req("created_by", &Webhook::created_by),
                      req("created_at", &Webhook::created_at));
}

struct WebhookList {
  std::vector<Webhook> webhooks;
  bool operator==(const WebhookList&) const = default;
};

constexpr auto wire_schema(wire::Tag<WebhookList>) {
  using namespace wire::fields;
  return wire::record("WebhookList", req("webhooks", &WebhookList::webhooks));
}

// The two posting addresses are capabilities: whoever holds one can post to the channel.
struct WebhookCreated {
  // The same record that a WebhookList holds. The addresses are kept outside it, so a webhook
  // taken from a listing or passed around on its own does not carry the right to post.
  Webhook webhook;
  Secret url;
  Secret slack_url;
  bool operator==(const WebhookCreated&) const = default;
};

constexpr auto wire_schema(wire::Tag<WebhookCreated>) {
  using namespace wire::fields;
  return wire::record("WebhookCreated", req("webhook", &WebhookCreated::webhook),
                      req("url", &WebhookCreated::url),
                      req("slack_url", &WebhookCreated::slack_url));
}

// ---- Server search ----

// The server's highlight range; always an array of exactly two unsigned 32-bit integers.
struct HighlightPair {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const HighlightPair&) const = default;
};

// Takes the place of a schema, because a record would also be accepted in object form while this
// pair is an array only. The result type lets a value of another shape be reported as an error.
wire::Result<HighlightPair> wire_read(wire::Tag<HighlightPair>, wire::ContentRef value);

template <class Out>
void wire_write(const HighlightPair& p, Out& out) {
  // The length is announced before the values, so exactly two writes must follow before the array
  // is closed. A pair with start 3 and end 8 comes out as the array 3, 8 in that order; swapping
  // the writes would turn the range round for the reader.
  out.array(2);
  wire::write_value(p.start, out);
  wire::write_value(p.end, out);
  out.end_array();
}

struct SearchHit {
  model::Message message;
  // Required but may be empty, so do not assume a first element.
  std::vector<HighlightPair> highlights;
  bool operator==(const SearchHit&) const = default;
};

constexpr auto wire_schema(wire::Tag<SearchHit>) {
  using namespace wire::fields;
  return wire::record("SearchHit", req("message", &SearchHit::message),
                      req("highlights", &SearchHit::highlights));
}

struct SearchResults {
  std::vector<SearchHit> hits;
  std::optional<std::string> next_cursor;
  bool operator==(const SearchResults&) const = default;
};

constexpr auto wire_schema(wire::Tag<SearchResults>) {
  using namespace wire::fields;
  // A search that finds nothing must still send an empty "hits" array; only the cursor may be left
  // out.
  return wire::record("SearchResults", req("hits", &SearchResults::hits),
                      opt("next_cursor", &SearchResults::next_cursor));
}

// ---- Pins ----

struct Pin {
  // The whole message travels with the pin, so a pin can be shown even when its message is not
  // among those already loaded.
  model::Message message;
  Uuid pinned_by;
  Timestamp pinned_at;
  bool operator==(const Pin&) const = default;
};

constexpr auto wire_schema(wire::Tag<Pin>) {
  using namespace wire::fields;
  return wire::record("Pin", req("message", &Pin::message), req("pinned_by", &Pin::pinned_by),
                      req("pinned_at", &Pin::pinned_at));
}

struct PinList {
  std::vector<Pin> pins;
  bool operator==(const PinList&) const = default;
};

constexpr auto wire_schema(wire::Tag<PinList>) {
  using namespace wire::fields;
  return wire::record("PinList", req("pins", &PinList::pins));
}

// ---- Uploads ----

// Permission to put one file straight on the drive; `ticket` is the bearer credential of
// that upload.
struct UploadTicket {
  std::string drive;
  // Plain text as received, not yet checked: upload_to_drive applies the URL rule before it sends
  // the bytes and the ticket there.
  std::string upload_url;
  Secret ticket;
  Timestamp expires_at;
  // Optional, unlike the expiry of the ticket, so an upload without a deletion time reads
  // normally.
  std::optional<Timestamp> delete_after;
  bool operator==(const UploadTicket&) const = default;
};

constexpr auto wire_schema(wire::Tag<UploadTicket>) {
  using namespace wire::fields;
  return wire::record("UploadTicket", req("drive", &UploadTicket::drive),
                      req("upload_url", &UploadTicket::upload_url),
                      req("ticket", &UploadTicket::ticket),
                      req("expires_at", &UploadTicket::expires_at),
                      opt("delete_after", &UploadTicket::delete_after));
}

// The drive's answer to an upload.
struct DriveUploaded {
  Uuid node_id;
  Uuid version_id;
  std::string name;
  // 64 bits wide, so sizes of 4 GiB and more are held without wrapping.
  std::uint64_t size = 0;
  std::string mime;
  bool operator==(const DriveUploaded&) const = default;
};

constexpr auto wire_schema(wire::Tag<DriveUploaded>) {
  using namespace wire::fields;
  return wire::record("DriveUploaded", req("node_id", &DriveUploaded::node_id),
                      req("version_id", &DriveUploaded::version_id),
                      req("name", &DriveUploaded::name), req("size", &DriveUploaded::size),
                      req("mime", &DriveUploaded::mime));
}

}  // namespace tressavo::core::rest
