// Local search over in-memory stores of two accounts.
#include <gtest/gtest.h>

#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/core/views/local_search.hpp"

namespace tressavo::core::views {
namespace {

using store::StoreWrite;

// The second byte tells apart the messages of one account, while the first holds the account's
// tag.
Uuid tagged_id(std::uint8_t a, std::uint8_t b = 0) {
  Uuid u;
  u.bytes[0] = a;
  u.bytes[1] = b;
  u.bytes[6] = 0x70;
  return u;
}

const Uuid CHANNEL = tagged_id(0xC0);
const Uuid ANNA = tagged_id(0xA0);
const Uuid BOB = tagged_id(0xB0);

// One account with its own in-memory store. The search member points to the store inside this
// object, so the object must stay alive and in place while copies of search are used.
struct StoredAccount {
  std::optional<store::SqliteStore> store;
  SearchAccount search;

  // `n` messages with the word "report", the i-th created at base + i seconds, by Anna when
  // i is even, by Bob otherwise.
  StoredAccount(std::uint8_t tag, int n, std::int64_t base_seconds) {
    store.emplace(std::move(*store::open_store_memory()));
    model::User anna{ANNA, "Anna Smith", "anna@x", model::Role::member, {}, {}, {}, true};
    model::User bob{BOB, "Bob", "bob@x", model::Role::member, {}, {}, {}, true};
    std::vector<StoreWrite> writes;
    writes.push_back(StoreWrite::PutUsers{{anna, bob}});
    for (int i = 0; i < n; ++i) {
      model::Message m;
      m.channel = CHANNEL;
      m.seq = static_cast<std::uint64_t>(i + 1);
      m.id = tagged_id(tag, static_cast<std::uint8_t>(i));
      m.author_id = i % 2 == 0 ? ANNA : BOB;
      m.body = "weekly report " + std::to_string(i);
      // Timestamps count microseconds, so the seconds are multiplied by a million.
      m.created_at = {(base_seconds + i) * 1'000'000};
      writes.push_back(StoreWrite::PutMessage{m});
    }
    // A message without the word "report", which must never be a hit. Its sequence number and id
    // lie beyond those the loop gives out in these tests.
    writes.push_back(StoreWrite::PutMessage{[&] {
      model::Message other;
      other.channel = CHANNEL;
      other.seq = 1000;
      other.id = tagged_id(tag, 0xFF);
      other.author_id = ANNA;
      other.body = "lunch";
      other.created_at = {base_seconds * 1'000'000};
      return other;
    }()});
    EXPECT_TRUE(store->write_batch(writes));
    search.account_id = tagged_id(tag);
    search.store = &*store;
    search.find_channel = [](const Uuid&) -> std::optional<ChannelMatchInfo> {
      return ChannelMatchInfo{"general", true, "general"};
    };
    search.label_of = [](const Uuid&) { return std::string("general"); };
    search.build_context = [](std::span<const Uuid>) { return RenderContext{}; };
  }
};

SearchQuery q(const char* box) { return parse_search_query(box, {0}, 0); }

// The first account covers seconds 1000 to 1039 and the second 1010 to 1049, so 80 messages match
// and 50 are shown. The newest is number 39 of the second account, and an odd number means Bob
// wrote it.
TEST(LocalSearch, NewestFiftyOfAllAccounts) {
  StoredAccount a(1, 40, 1000);
  StoredAccount b(2, 40, 1010);
  const std::vector<SearchAccount> accounts = {a.search, b.search};
  auto r = local_search(accounts, q("report"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->hits.size(), 50u);
  EXPECT_TRUE(r->has_more);
  EXPECT_EQ(r->hits.front().account_id, tagged_id(2));
  EXPECT_EQ(r->hits.front().at.micros, 1049 * 1'000'000);
  // Both accounts have messages at seconds 1010 to 1039, so neighbouring hits may share a time and
  // the check allows equality.
  for (std::size_t k = 1; k < r->hits.size(); ++k) EXPECT_GE(r->hits[k - 1].at, r->hits[k].at);
  EXPECT_EQ(r->hits.front().author.name, "Bob");  // the context's users come from the store
  EXPECT_EQ(r->hits.front().channel_label, "general");
  // The body "weekly report 39" splits into the text before the match, the match itself and the
  // text after it.
  ASSERT_EQ(r->hits.front().snippet.size(), 3u);
  EXPECT_EQ(r->hits.front().snippet[1].text, "report");
  EXPECT_TRUE(r->hits.front().snippet[1].highlight);
}

// Exactly 50 matches fill the list without more to come, while the 51st sets has_more and is not
// shown.
TEST(LocalSearch, HasMoreAtTheLimit) {
  for (auto [n, shown, more] : {std::tuple{50, 50u, false}, {51, 50u, true}, {3, 3u, false}}) {
    StoredAccount a(1, n, 1000);
    const std::vector<SearchAccount> accounts = {a.search};
    auto r = local_search(accounts, q("report"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hits.size(), shown) << n;
    EXPECT_EQ(r->has_more, more) << n;
  }
}

TEST(LocalSearch, FiltersAndEmptyQueries) {
  StoredAccount a(1, 10, 1000);
  const std::vector<SearchAccount> accounts = {a.search};
  // The last two queries hold nothing but filters, and without a plain word the search returns
  // before it asks a store.
  for (const char* box : {"", "   ", "from:anna", "in:general has:link"}) {
    auto r = local_search(accounts, q(box));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->hits.empty()) << box;
    EXPECT_FALSE(r->has_more) << box;
  }
  // Of ten messages Anna wrote numbers 0, 2, 4, 6 and 8, hence five hits. The filter finds her by
  // the start of her second name.
  auto anna = local_search(accounts, q("report from:smi"));
  ASSERT_TRUE(anna);
  EXPECT_EQ(anna->hits.size(), 5u);
  for (const auto& h : anna->hits) EXPECT_EQ(h.author.id, ANNA);
  // The lookup names every channel "general", so this filter drops all the messages the store
  // found.
  auto none = local_search(accounts, q("report in:random"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->hits.empty());
  auto dated = local_search(accounts, q("report after:1970-01-01 before:today"));
  ASSERT_TRUE(dated);
  EXPECT_TRUE(dated->hits.empty());  // "today" is the day of instant 0, before every message
}

}  // namespace
}  // namespace tressavo::core::views
