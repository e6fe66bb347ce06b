/*
 * Builds an account's sidebar from its channel records and writes it as JSON, and holds helpers
 * for quick switching, missing users and message pictures. Each visible channel becomes a row with
 * its sort data; rows are grouped, ordered and then moved into sections, so a group must be sorted
 * before its section is made. The helpers for users and pictures fill the shared RenderContext,
 * which has to happen before messages are rendered with it.
 */
#include "tressavo/core/views/sidebar.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "stable_order.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/views/channel_view.hpp"
#include "tressavo/core/views/message_view_json.hpp"
#include "tressavo/core/views/text.hpp"
#include "tressavo/core/views/unread_badge.hpp"
#include "velmora/account/encoding.hpp"

namespace tressavo::core::views {

namespace {

// Keeps sort data beside the item, so a label is lowered once instead of at every comparison and
// the key stays out of the result.
struct Row {
  SidebarItem item;
  std::string key;  // the lower-cased label
  std::optional<Timestamp> last_activity;
};

SidebarItem item_of(const store::ChannelRecord& c, const SidebarSource& source) {
  SidebarItem item;
  item.channel_id = c.id;
  item.kind = c.kind;
  item.label = channel_label({c.name, c.members}, source.own, [&](const Uuid& id) {
    // The lookup function itself may be unset; channel_label then gets a null user for every id.
    return source.find_user ? source.find_user(id) : nullptr;
  });
  // Muting suppresses the unread flag but leaves the mention count as it is, so a muted channel
  // can still show mentions.
  item.unread = c.last_read_seq < c.last_seq && !c.muted;
  item.mentions = c.mention_count;
  item.muted = c.muted;
  item.archived = c.archived;
  item.selected = source.selected && *source.selected == c.id;
  item.draft = c.draft.has_value();
  // A direct message shows the presence of its first member other than the own user. When the own
  // user is the sole member, no person is set.
  if (c.kind == model::ChannelKind::dm && source.presence) {
    const Uuid* other = nullptr;
    for (const Uuid& m : c.members) {
      if (source.own && m == source.own->id) continue;
      other = &m;
      break;
    }
    if (other) item.person = source.presence(*other);
  }
  return item;
}

// Channels with equal labels keep the order in which the store listed them.
void sort_by_label(std::vector<Row>& rows) {
  stable_order(rows, [](const Row& a, const Row& b) { return a.key < b.key; });
}

// Moves the items out of the rows, so a row's item must not be used afterwards.
SidebarSection section(SectionKind kind, std::optional<std::string> title, std::vector<Row>& rows) {
  SidebarSection s{kind, std::move(title), {}};
  s.items.reserve(rows.size());
  for (Row& r : rows) s.items.push_back(std::move(r.item));
  return s;
}

std::string_view section_kind_text(SectionKind k) {
  switch (k) {
    case SectionKind::unread:
      return "unread";
    case SectionKind::saved:
      return "saved";
    case SectionKind::channels:
      return "channels";
    case SectionKind::direct_messages:
      return "directMessages";
    case SectionKind::shared:
      return "shared";
    case SectionKind::custom:
      return "custom";
  }
  // Reached only for a value outside the enumerators; each named kind returns above.
  return "channels";
}

}  // namespace

// Sections come out in a fixed order: unread, saved, channels, direct messages, then custom ones.
// Unread appears only when it has rows, whereas the next three are present even when empty.
Sidebar build_sidebar(const SidebarSource& source) {
  Sidebar sidebar;
  sidebar.account_id = source.account_id;
  sidebar.company_name = source.company_name;
  sidebar.next_event = source.next_event;
  // Limits the count before narrowing, so a value above 4,294,967,295 stays at the maximum instead
  // of wrapping to a small number.
  sidebar.saved_count = static_cast<std::uint32_t>(
      std::min<std::size_t>(source.saved_messages, std::numeric_limits<std::uint32_t>::max()));

  std::vector<Row> unread, channels, direct;
  std::map<std::string, std::vector<Row>> custom;  // by name, byte for byte
  source.channels.for_each([&](const store::ChannelRecord& c) {
    const bool selected = source.selected && *source.selected == c.id;
    // A hidden channel comes back while it has mentions or is selected, so neither a mention nor
    // the open channel drops out of the list.
    if (!c.known || (c.hidden && c.mention_count == 0 && !selected)) return;
    Row row{item_of(c, source), {}, c.last_activity};
    row.key = lower_case(row.item.label);
    // The row is copied here because the channel is listed both under unread and in its own
    // section. This must stay ahead of the branches below, which move the row away.
    if ((c.last_read_seq < c.last_seq && !c.muted) || c.mention_count > 0) unread.push_back(row);
    // A section assigned to the channel takes precedence over its kind, so direct messages can be
    // in custom sections too.
    if (c.section)
      custom[*c.section].push_back(std::move(row));
    else if (c.kind == model::ChannelKind::public_ || c.kind == model::ChannelKind::private_)
      channels.push_back(std::move(row));
    else
      direct.push_back(std::move(row));
  });
  sort_by_label(unread);
  sort_by_label(channels);
  // Newest activity comes first, and conversations without any go last. Equal times, or two
  // without a time, are ordered by label.
  stable_order(direct, [](const Row& a, const Row& b) {
    if (a.last_activity != b.last_activity) {
      if (!a.last_activity || !b.last_activity) return a.last_activity.has_value();
      return *a.last_activity > *b.last_activity;
    }
    return a.key < b.key;
  });
  if (!unread.empty())
    sidebar.sections.push_back(section(SectionKind::unread, std::nullopt, unread));
  // The saved section carries no rows; its number travels in saved_count.
  std::vector<Row> none;
  sidebar.sections.push_back(section(SectionKind::saved, std::nullopt, none));
  sidebar.sections.push_back(section(SectionKind::channels, std::nullopt, channels));
  sidebar.sections.push_back(section(SectionKind::direct_messages, std::nullopt, direct));
  // "Team" and "team" are two sections with the same sort key. The stable sort then keeps the byte
  // order of the map, which puts "Team" first.
  std::vector<std::pair<std::string, std::string>> names;  // (lower-cased, name)
  for (const auto& [name, rows] : custom) names.emplace_back(lower_case(name), name);
  stable_order(names, [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [lower, name] : names) {
    // Each name was taken from this map, so the lookup finds an existing entry and inserts
    // nothing.
    std::vector<Row>& rows = custom[name];
    sort_by_label(rows);
    sidebar.sections.push_back(section(SectionKind::custom, name, rows));
  }
  return sidebar;
}

// Values that are not set lose their key altogether. A draft is written only when there is one,
// while muted, archived and selected are written for every item.
void write_sidebar(const Sidebar& s, wire::JsonTextWriter& out) {
  out.map(0);
  out.key("accountId");
  write_uuid(s.account_id, out);
  out.key("companyName");
  out.str(s.company_name);
  if (s.next_event) {
    out.key("nextEvent");
    out.map(0);
    out.key("title");
    out.str(s.next_event->title);
    out.key("startsAt");
    write_timestamp(s.next_event->starts_at, out);
    if (s.next_event->meet_url) {
      out.key("meetUrl");
      out.str(*s.next_event->meet_url);
    }
    out.end_map();
  }
  out.key("savedCount");
  out.uint(s.saved_count);
  out.key("sections");
  out.array(s.sections.size());
  for (const SidebarSection& section : s.sections) {
    out.map(0);
    out.key("kind");
    out.str(section_kind_text(section.kind));
    if (section.title) {
      out.key("title");
      out.str(*section.title);
    }
    out.key("items");
    out.array(section.items.size());
    for (const SidebarItem& i : section.items) {
      out.map(0);
      out.key("channelId");
      write_uuid(i.channel_id, out);
      out.key("kind");
      out.str(channel_kind_text(i.kind));
      out.key("label");
      out.str(i.label);
      out.key("badge");
      write_unread_badge(i.unread, i.mentions, out);
      out.key("muted");
      out.boolean(i.muted);
      out.key("archived");
      out.boolean(i.archived);
      out.key("selected");
      out.boolean(i.selected);
      if (i.person) {
        out.key("presence");
        out.str(presence_state_text(i.person->state));
        out.key("person");
        presence_view_to_json(*i.person, out);
      }
      if (i.draft) {
        out.key("draft");
        out.boolean(true);
      }
      out.end_map();
    }
    out.end_array();
    out.end_map();
  }
  out.end_array();
  out.end_map();
}

// The query must already be lower case. For "Design Team", "des" gives 0 as a start of the name,
// "tea" gives 1 as a start of a later word and "sig" gives 2 as text elsewhere; an empty query
// matches with 3. A miss also carries 2, so the number means something only after the match flag
// is checked.
QuickSwitchMatch match_quick_switch(std::string_view name, std::string_view query) {
  if (query.empty()) return {true, 3};
  const std::string lower = lower_case(name);
  if (lower.starts_with(query)) return {true, 0};
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const Scalar s = next_scalar(lower, pos);
    // Any character that is not alphanumeric ends a word, so "ops" is a word start in "team-ops".
    if (!is_alphanumeric(s.value)) {
      pos = s.next;
      continue;
    }
    const std::size_t start = pos;
    while (pos < lower.size()) {
      const Scalar c = next_scalar(lower, pos);
      if (!is_alphanumeric(c.value)) break;
      pos = c.next;
    }
    const std::string_view word = std::string_view(lower).substr(start, pos - start);
    if (query.size() <= word.size() && word.starts_with(query)) return {true, 1};
  }
  // A query that spans two words, such as "n t" in "Design Team", can match only here or at the
  // start of the name.
  return {lower.find(query) != std::string::npos, 2};
}

// Asks for all missing users in one call and makes no call when none are missing. If the fetch
// fails, the error is returned before the context is touched. Users the fetch does not return stay
// absent and are shown by short id.
common::Result<void, model::CoreError> fill_unknown_users(RenderContext& context,
                                                          std::span<const Uuid> ids,
                                                          const FetchUsers& fetch) {
  std::vector<Uuid> missing;
  for (const Uuid& id : ids)
    if (!context.users.contains(id)) missing.push_back(id);
  if (missing.empty()) return {};
  auto users = TRY(fetch(missing));
  for (model::User& u : users) {
    // The id is copied out first so that the key does not depend on the record being moved.
    const Uuid id = u.id;
    context.users.insert_or_assign(id, std::move(u));
  }
  return {};
}

std::string data_url(std::string_view mime, std::span<const std::uint8_t> bytes) {
  std::string url = "data:";
  url += mime;
  url += ";base64,";
  url += velmora::account::base64_encode(std::span<const unsigned char>(bytes.data(), bytes.size()),
                                         velmora::account::base64_standard, true);
  return url;
}

// Cached pictures go into the context as data URLs, and the addresses not in the cache are
// returned, sorted and without repeats, for the caller to obtain.
std::vector<std::string> request_message_pictures(RenderContext& context, const LookupImage& lookup,
                                                  std::span<const model::Message> messages) {
  std::vector<std::string> urls;
  for (const model::Message& m : messages) {
    for (const model::Attachment& a : m.attachments) {
      if (const auto* p = std::get_if<model::LinkPreview>(&a.value)) {
        if (p->image) urls.push_back(*p->image);
      } else if (const auto* card = std::get_if<model::MessageCard>(&a.value)) {
        for (const model::CardBlock& b : card->blocks) {
          if (const auto* t = std::get_if<model::CardBlock::Text>(&b.value)) {
            if (t->image) urls.push_back(t->image->src);
          } else if (const auto* i = std::get_if<model::CardBlock::Image>(&b.value)) {
            urls.push_back(i->image.src);
          }
        }
      }
    }
  }
  // std::unique removes only neighbouring repeats, so the sort has to come first. A picture used
  // by several messages is then looked up once.
  std::sort(urls.begin(), urls.end());
  urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
  std::vector<std::string> missing;
  for (std::string& url : urls) {
    auto cached = lookup("picture:" + url);
    // Both levels are tested: a result that is there but holds no image counts as missing too.
    if (cached && *cached) {
      context.pictures.insert_or_assign(url, data_url((*cached)->mime, (*cached)->data));
    } else {
      // Moving is fine in this branch only, since the other one still needs the address as its
      // key.
      missing.push_back(std::move(url));
    }
  }
  return missing;
}

// The list must already be in byte order, the same order join_member_names sorts by. An equal name
// goes after the ones present.
void insert_by_name(std::vector<std::string>& names, std::string name) {
  const auto at = std::upper_bound(names.begin(), names.end(), name);
  names.insert(at, std::move(name));
}

// Both outcomes are JSON text; a failed command is written as an error object and returned on the
// error side.
common::Result<std::string, std::string> sidebar_reply(
    const common::Result<Sidebar, model::CommandError>& result) {
  if (!result) return std::unexpected(model::write_command_error_json(result.error()));
  wire::JsonTextWriter out;
  write_sidebar(*result, out);
  return out.take();
}

}  // namespace tressavo::core::views
