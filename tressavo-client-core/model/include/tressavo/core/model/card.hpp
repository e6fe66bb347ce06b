/*
 * Pairs each payload struct with a wire_schema overload, selected by its Tag type, that ties wire
 * keys to members and says which keys must be present. Record reading and writing work from that
 * list, so a new member needs an entry in it to travel. The order of entries matters too: the
 * reader in canonical.hpp walks the fields as declared and leaves a map in another order to the
 * general codec.
 */
#pragma once
// The payloads of the attachment kinds other than files: calls, calendar events, mails, link
// previews and the interactive cards of apps. Links in them are unchecked text.
#include <optional>
#include <string>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/core/model/card_block.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/drive_file.hpp"

namespace tressavo::core::model {

struct CallCard {
  std::string url;
  std::optional<common::Timestamp> started_at;
  bool operator==(const CallCard&) const = default;
};

constexpr auto wire_schema(wire::Tag<CallCard>) {
  using namespace wire::fields;
  // With `url` alone the map has 1 entry, with both fields 2. If `started_at` comes first, the
  // canonical reader finds a required `url` missing at the first key and gives up.
  return wire::record("CallCard", req("url", &CallCard::url),
                      opt("started_at", &CallCard::started_at));
}

struct EventCard {
  std::string uid;
  std::string title;
  common::Timestamp starts_at;
  common::Timestamp ends_at;
  bool all_day = false;  // required on the wire: no default
  std::optional<std::string> location;
  std::optional<std::string> meet_url;
  std::optional<std::string> organizer;
  bool operator==(const EventCard&) const = default;
};

constexpr auto wire_schema(wire::Tag<EventCard>) {
  using namespace wire::fields;
  // `all_day` is req, not flag, so a map without it does not pass; the member's initializer only
  // serves events built in code.
  return wire::record("EventCard", req("uid", &EventCard::uid), req("title", &EventCard::title),
                      req("starts_at", &EventCard::starts_at), req("ends_at", &EventCard::ends_at),
                      req("all_day", &EventCard::all_day), opt("location", &EventCard::location),
                      opt("meet_url", &EventCard::meet_url),
                      opt("organizer", &EventCard::organizer));
}

struct MailCard {
  std::string from;
  std::optional<std::string> from_name;
  std::string subject;
  std::string snippet;
  common::Timestamp sent_at;
  std::optional<DriveFile> eml;  // the mail itself, kept on a team drive
  bool operator==(const MailCard&) const = default;
};

constexpr auto wire_schema(wire::Tag<MailCard>) {
  using namespace wire::fields;
  // An absent optional is stepped over: without `from_name`, the key after `from` is matched
  // against `subject`. The map has 4 entries at least and 6 at most.
  return wire::record("MailCard", req("from", &MailCard::from),
                      opt("from_name", &MailCard::from_name), req("subject", &MailCard::subject),
                      req("snippet", &MailCard::snippet), req("sent_at", &MailCard::sent_at),
                      opt("eml", &MailCard::eml));
}

struct LinkPreview {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> site_name;
  std::optional<std::string> image;
  bool operator==(const LinkPreview&) const = default;
};

constexpr auto wire_schema(wire::Tag<LinkPreview>) {
  using namespace wire::fields;
  return wire::record("LinkPreview", req("url", &LinkPreview::url),
                      opt("title", &LinkPreview::title),
                      opt("description", &LinkPreview::description),
                      opt("site_name", &LinkPreview::site_name), opt("image", &LinkPreview::image));
}

struct MessageCard {
  std::optional<std::string> stripe;    // accent colour, any text
  std::optional<std::string> fallback;  // plain text standing for the card
  // The key is required but the list may be empty. One block that fails to read fails the list,
  // and the attachment holding the card is then kept as UnknownKind without its data.
  std::vector<CardBlock> blocks;
  bool operator==(const MessageCard&) const = default;
};

constexpr auto wire_schema(wire::Tag<MessageCard>) {
  using namespace wire::fields;
  return wire::record("MessageCard", opt("stripe", &MessageCard::stripe),
                      opt("fallback", &MessageCard::fallback), req("blocks", &MessageCard::blocks));
}

}  // namespace tressavo::core::model
