/*
 * Turns the text typed after a trigger into a list of suggestions and writes that list as JSON. A
 * query starting with "#" is answered from the channel records alone. Any other query collects
 * special targets, then groups, then people, and each part has its own limit, so a long part
 * cannot push out the next. The people come from the store, and the channel records only decide
 * who counts as a member.
 */
#include "tressavo/core/views/completion.hpp"

#include <algorithm>

#include "tressavo/common/result.hpp"
#include "tressavo/core/views/message_view_json.hpp"
#include "tressavo/core/views/text.hpp"

namespace tressavo::core::views {

namespace {

std::string token(std::string_view open, const Uuid& id) {
  std::string t(open);
  t += to_string(id);
  t += '>';
  return t;
}

// Sorting comes before cutting, so the items kept are the first by label and not the first found.
// Labels compare by byte, which puts capitals before small letters.
void sort_by_label(std::vector<CompletionItem>& items, std::size_t keep) {
  std::stable_sort(
      items.begin(), items.end(),
      [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
  if (items.size() > keep) items.resize(keep);
}

bool begins(std::string_view word, std::string_view q) { return word.starts_with(q); }

}  // namespace

store::Result<std::vector<CompletionItem>> complete_mentions(const CompletionSource& source,
                                                             std::string_view query,
                                                             const Uuid& channel_id) {
  std::vector<CompletionItem> items;
  if (query.starts_with('#')) {
    const std::string q = lower_case(query.substr(1));
    source.channels.for_each([&](const store::ChannelRecord& c) {
      if (c.kind != model::ChannelKind::public_ && c.kind != model::ChannelKind::private_) return;
      if (!c.name || !c.name->starts_with(q)) return;
      items.push_back({{MentionType::channel, c.id}, *c.name, c.topic, token("<#", c.id), false});
    });
    sort_by_label(items, max_channel_items);
    return items;
  }
  std::string_view rest = query;
  while (rest.starts_with('@')) rest.remove_prefix(1);
  const std::string q = lower_case(rest);

  // A bare "@" offers people only. The words "hier" and "kanaal" match as well, but label and
  // token stay the same, so "@ka" gives channel.
  if (!q.empty()) {
    if (begins("here", q) || begins("hier", q))
      items.push_back({{MentionType::here, std::nullopt}, "here", std::nullopt, "<!here>", false});
    if (begins("channel", q) || begins("kanaal", q))
      items.push_back(
          {{MentionType::everyone, std::nullopt}, "channel", std::nullopt, "<!channel>", false});
  }

  // This points into the channel records without copying, so they must stay unchanged until the
  // call ends. An unknown conversation leaves it empty.
  std::span<const Uuid> members;
  source.channels.for_each([&](const store::ChannelRecord& c) {
    if (c.id == channel_id) members = c.members;
  });

  if (!q.empty()) {
    std::vector<CompletionItem> groups;
    for (const model::UserGroup& g : source.groups) {
      if (!g.handle.starts_with(q) && !lower_case(g.name).starts_with(q)) continue;
      groups.push_back(
          {{MentionType::group, g.id}, g.handle, g.name, token("<!group:", g.id), false});
    }
    sort_by_label(groups, max_group_items);
    items.insert(items.end(), groups.begin(), groups.end());
  }

  std::vector<model::User> people = q.empty()
                                        ? TRY(source.store->users(members))
                                        : TRY(source.store->search_users(q, max_person_items));
  // Disabled users go before the cut, so they take no places: 32 members with one disabled leave
  // 31, and 20 are shown.
  std::erase_if(people, [](const model::User& u) { return !u.enabled; });
  auto is_member = [&](const model::User& u) {
    return std::find(members.begin(), members.end(), u.id) != members.end();
  };
  // The stable partition moves members to the front and keeps the store's order within both parts.
  std::stable_partition(people.begin(), people.end(), is_member);
  if (people.size() > max_person_items) people.resize(max_person_items);
  for (const model::User& u : people)
    items.push_back({{MentionType::user, u.id},
                     u.display_name,
                     u.email,
                     token("<@", u.id),
                     u.role == model::Role::guest});
  return items;
}

void write_completion_items(std::span<const CompletionItem> items, wire::JsonTextWriter& out) {
  out.array(items.size());
  for (const CompletionItem& item : items) {
    out.map(0);
    out.key("target");
    write_mention_target(item.target, out);
    out.key("label");
    out.str(item.label);
    if (item.detail) {
      out.key("detail");
      out.str(*item.detail);
    }
    out.key("insert");
    out.str(item.insert);
    if (item.guest) {
      out.key("guest");
      out.boolean(true);
    }
    out.end_map();
  }
  out.end_array();
}

// Only the names are lower-cased here, so the caller must pass the query in lower case. An empty
// query matches every candidate.
std::vector<std::pair<std::string, Uuid>> next_completion_match(
    std::span<const std::pair<std::string, Uuid>> candidates, std::string_view lower_query) {
  std::vector<std::pair<std::string, Uuid>> out;
  for (const auto& c : candidates)
    if (lower_case(c.first).find(lower_query) != std::string::npos) out.push_back(c);
  return out;
}

}  // namespace tressavo::core::views
