#pragma once
// The sidebar of one account (sections of channels and conversations with labels, badges and
// flags), its JSON, and small helpers several views share.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/model/message.hpp"
#include "tressavo/core/store/channel_record.hpp"
#include "tressavo/core/views/channel_records.hpp"
#include "tressavo/core/views/payloads.hpp"
#include "tressavo/core/views/render_context.hpp"

namespace tressavo::core::views {

enum class SectionKind { unread, saved, channels, direct_messages, shared, custom };

struct NextEvent {
  std::string title;
  Timestamp starts_at;
  std::optional<std::string> meet_url;
  bool operator==(const NextEvent&) const = default;
};

struct SidebarItem {
  Uuid channel_id;
  model::ChannelKind kind = model::ChannelKind::public_;
  std::string label;
  bool unread = false;
  std::uint32_t mentions = 0;
  bool muted = false;
  bool archived = false;
  bool selected = false;
  std::optional<PresenceView> person;  // the other member of a direct conversation
  bool draft = false;
  bool operator==(const SidebarItem&) const = default;
};

struct SidebarSection {
  SectionKind kind = SectionKind::channels;
  std::optional<std::string> title;
  std::vector<SidebarItem> items;
  bool operator==(const SidebarSection&) const = default;
};

struct Sidebar {
  Uuid account_id;
  std::string company_name;
  std::optional<NextEvent> next_event;
  std::uint32_t saved_count = 0;
  std::vector<SidebarSection> sections;
  bool operator==(const Sidebar&) const = default;
};

// What the sidebar reads of one account; the caller holds its engine read lock (or a copy).
struct SidebarSource {
  Uuid account_id;
  ChannelRecords channels;  // in the state's order
  std::optional<OwnUser> own;
  std::string company_name;
  std::size_t saved_messages = 0;
  std::optional<Uuid> selected;
  std::function<const model::User*(const Uuid&)> find_user;
  // The user's presence as seen now, when known.
  std::function<std::optional<PresenceView>(const Uuid&)> presence;
  std::optional<NextEvent> next_event;
};

Sidebar build_sidebar(const SidebarSource& source);
void write_sidebar(const Sidebar& sidebar, wire::JsonTextWriter& out);

// The sidebar command's answer as JSON text: the sidebar, or the command's error object.
common::Result<std::string, std::string> sidebar_reply(
    const common::Result<Sidebar, model::CommandError>& result);

// Kind 0: the name starts with the query; 1: a word of it does; 2: it contains the query
// (`matched` says whether); 3: the query is empty.
struct QuickSwitchMatch {
  bool matched = false;
  std::uint8_t kind = 2;
  bool operator==(const QuickSwitchMatch&) const = default;
};
QuickSwitchMatch match_quick_switch(std::string_view name, std::string_view lower_query);

using FetchUsers = std::function<common::Result<std::vector<model::User>, model::CoreError>(
    std::span<const Uuid>)>;
// Adds the users the context lacks; one fetch for all of them, none when nothing is missing.
common::Result<void, model::CoreError> fill_unknown_users(RenderContext& context,
                                                          std::span<const Uuid> ids,
                                                          const FetchUsers& fetch);

struct CachedPicture {
  std::string mime;
  std::vector<std::uint8_t> data;
};
using LookupImage = std::function<common::Result<std::optional<CachedPicture>, model::CoreError>(
    std::string_view key)>;
// Fills `pictures` from the image cache ("picture:" + URL); returns the URLs not cached, sorted.
std::vector<std::string> request_message_pictures(RenderContext& context, const LookupImage& lookup,
                                                  std::span<const model::Message> messages);

// "data:{mime};base64,{standard base64}".
std::string data_url(std::string_view mime, std::span<const std::uint8_t> bytes);

// Inserts `name` after every name not greater than it (byte order), keeping equal names stable.
void insert_by_name(std::vector<std::string>& names, std::string name);

}  // namespace tressavo::core::views
