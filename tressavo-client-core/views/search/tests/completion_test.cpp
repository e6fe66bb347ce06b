// Completion for each trigger over a small account in an in-memory store.
#include <gtest/gtest.h>

#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/core/views/completion.hpp"

namespace tressavo::core::views {
namespace {

Uuid uuid(std::uint8_t a) {
  Uuid u;
  u.bytes[0] = a;
  u.bytes[6] = 0x70;
  return u;
}

// The address is built from the tag, as in p4@x, so a query of "p" can find people whose names do
// not begin with it.
model::User person(std::uint8_t tag, std::string name, bool enabled = true,
                   model::Role role = model::Role::member) {
  return {uuid(tag), std::move(name), "p" + std::to_string(tag) + "@x", role, {}, {}, {}, enabled};
}

store::ChannelRecord channel(std::uint8_t tag, model::ChannelKind kind,
                             std::optional<std::string> name, std::vector<Uuid> members = {}) {
  store::ChannelRecord c;
  c.id = uuid(tag);
  c.kind = kind;
  c.name = std::move(name);
  c.members = std::move(members);
  return c;
}

// A small account with one record for each completion rule. The source borrows the groups and the
// store, so the account must stay in place while a source is in use.
struct Account {
  std::optional<store::SqliteStore> store;
  std::vector<store::ChannelRecord> channels;
  std::vector<model::UserGroup> groups;
  CompletionSource source() { return {channels, groups, &*store}; }

  Account() {
    store.emplace(std::move(*store::open_store_memory()));
    std::vector<model::User> users = {person(1, "Aaron"), person(2, "Zoe"),
                                      person(3, "Dis Abled", false),
                                      person(4, "Gwen Guest", true, model::Role::guest)};
    // Thirty more users, tags 10 to 39, exceed the limit of 20 people, so the cut can be seen.
    for (std::uint8_t k = 10; k < 40; ++k)
      users.push_back(person(k, "Member " + std::to_string(k)));
    EXPECT_TRUE(
        store->write_batch(std::vector<store::StoreWrite>{store::StoreWrite::PutUsers{users}}));
    // Zoe and the disabled user come first, followed by the thirty. Aaron and Gwen are left out,
    // so they can be found by a query but not by a bare "@".
    std::vector<Uuid> conversation = {uuid(2), uuid(3)};
    for (std::uint8_t k = 10; k < 40; ++k) conversation.push_back(uuid(k));
    channels.push_back(channel(0xC1, model::ChannelKind::private_, "general"));
    channels.push_back(channel(0xC2, model::ChannelKind::public_, "General"));
    channels.push_back(channel(0xC3, model::ChannelKind::public_, "gen-z"));
    // This name begins with "gen", but the kind is not a channel kind, so "#" never offers it. The
    // public channel without a name is passed over too.
    channels.push_back(channel(0xC4, model::ChannelKind::dm, "general-dm", {uuid(2), uuid(3)}));
    channels.push_back(channel(0xC5, model::ChannelKind::group, std::nullopt, conversation));
    channels.push_back(channel(0xC6, model::ChannelKind::public_, std::nullopt));
    channels[1].topic = "big";
    // The groups differ in what matches "all": the first by its handle, the second and third by
    // their names, and the fourth not at all.
    groups.push_back({uuid(0x61), "all", "Everybody", {}});
    groups.push_back({uuid(0x62), "All", "Alliance", {}});
    groups.push_back({uuid(0x63), "Ops", "Allstars", {}});
    groups.push_back({uuid(0x64), "hr", "Human resources", {}});
  }
};

std::vector<std::string> labels(const std::vector<CompletionItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.label);
  return out;
}

using Labels = std::vector<std::string>;

// Labels sort by byte, so "General" comes first for its capital, and "gen-z" precedes "general"
// because the hyphen sorts before "e".
TEST(Completion, Channels) {
  Account a;
  auto all = complete_mentions(a.source(), "#", uuid(0xC5));
  ASSERT_TRUE(all);
  EXPECT_EQ(labels(*all), (Labels{"General", "gen-z", "general"}));
  EXPECT_EQ((*all)[0].detail, "big");
  EXPECT_EQ((*all)[0].insert, "<#" + to_string(uuid(0xC2)) + ">");
  // The query is lowered to "gen" and compared with the names as stored, so "General" is not among
  // the results.
  auto gen = complete_mentions(a.source(), "#Gen", uuid(0xC5));
  ASSERT_TRUE(gen);
  EXPECT_EQ(labels(*gen), (Labels{"gen-z", "general"}));
}

TEST(Completion, SpecialTargetsGroupsAndPeople) {
  Account a;
  struct Case {
    const char* query;
    Labels expected;
  };
  // Special targets come before groups, so "@h" gives here and then hr. For "@ALL" the groups sort
  // by handle, with capitals first. Repeated "@" signs are skipped, and "@dis" finds nobody
  // because that user is disabled.
  const Case cases[] = {
      {"@h", {"here", "hr"}},
      {"@hi", {"here"}},
      {"@ka", {"channel"}},
      {"@c", {"channel"}},
      {"@ALL", {"All", "Ops", "all"}},
      {"@@zo", {"Zoe"}},
      {"@dis", {}},
      {"@gwen", {"Gwen Guest"}},
  };
  for (const Case& c : cases) {
    auto items = complete_mentions(a.source(), c.query, uuid(0xC5));
    ASSERT_TRUE(items) << c.query;
    EXPECT_EQ(labels(*items), c.expected) << c.query;
  }
  auto gwen = complete_mentions(a.source(), "@gwen", uuid(0xC5));
  EXPECT_TRUE((*gwen)[0].guest);
  EXPECT_EQ((*gwen)[0].insert, "<@" + to_string(uuid(4)) + ">");
  EXPECT_EQ((*gwen)[0].detail, "p4@x");
}

TEST(Completion, MembersComeFirst) {
  Account a;
  // "@" alone: the enabled members of the conversation in member order, at most 20.
  auto bare = complete_mentions(a.source(), "@", uuid(0xC5));
  ASSERT_TRUE(bare);
  // The conversation has 32 members, of whom 31 are enabled, and the list is cut to 20.
  ASSERT_EQ(bare->size(), 20u);
  // Zoe leads because she is the first member, although her name sorts last. The disabled second
  // member is skipped, so Member 10 follows.
  EXPECT_EQ((*bare)[0].label, "Zoe");
  EXPECT_EQ((*bare)[1].label, "Member 10");
  // Member 15 is in the direct conversation; Aaron and the others sort first but are not.
  const std::vector<Uuid> two = {uuid(15)};
  a.channels.push_back(channel(0xC7, model::ChannelKind::dm, std::nullopt, two));
  // Neither expected name begins with "p", so both are found through their addresses. Member 15
  // moves ahead of Aaron only because of membership.
  auto preferred = complete_mentions(a.source(), "@p", uuid(0xC7));
  ASSERT_TRUE(preferred);
  ASSERT_FALSE(preferred->empty());
  EXPECT_EQ((*preferred)[0].label, "Member 15");
  EXPECT_EQ((*preferred)[1].label, "Aaron");
  // An unknown conversation has no members, and a bare "@" adds no special targets or groups, so
  // the list is empty and no error is returned.
  auto unknown_channel = complete_mentions(a.source(), "@", uuid(0x99));
  ASSERT_TRUE(unknown_channel);
  EXPECT_TRUE(unknown_channel->empty());
}

// Optional keys are left out rather than written as null or false: the first item has no id,
// detail or guest key.
TEST(Completion, ItemJson) {
  const std::vector<CompletionItem> items = {
      {{MentionType::here, std::nullopt}, "here", std::nullopt, "<!here>", false},
      {{MentionType::user, uuid(4)}, "Gwen", "g@x", "<@x>", true}};
  wire::JsonTextWriter out;
  write_completion_items(items, out);
  EXPECT_EQ(out.text(), R"([{"target":{"type":"here"},"label":"here","insert":"<!here>"},)"
                        R"({"target":{"type":"user","id":")" +
                            to_string(uuid(4)) +
                            R"("},"label":"Gwen","detail":"g@x","insert":"<@x>","guest":true}])");
}

// The query may match inside a word, as in "Deploy", and the candidates keep their order. Names
// are lowered before the search, so the capitals in the third one match.
TEST(Completion, NextCompletionMatch) {
  const std::vector<std::pair<std::string, Uuid>> candidates = {
      {"Deploy Bot", uuid(1)}, {"Reminder", uuid(2)}, {"ÉPLOY", uuid(3)}};
  const auto found = next_completion_match(candidates, "ploy");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].second, uuid(1));
  EXPECT_EQ(found[1].second, uuid(3));
}

}  // namespace
}  // namespace tressavo::core::views
