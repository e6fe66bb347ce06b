/*
 * Exercises the image cache of an in-memory store: which rows put_image evicts to fit a byte cap,
 * what counts as a hit, and which pictures retention removes. Age decides eviction, so the fixture
 * replaces the store's clock with a counter, and the order of the put calls in a test is the order
 * of age. Results are read back as the sorted list of keys left in the table.
 */
#include <gtest/gtest.h>

#include <string>

#include "tressavo/core/store/sqlite_store.hpp"

namespace tressavo::core::store {
namespace {

constexpr std::uint64_t MIB = 1024 * 1024;

class ImageCache : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_store_memory();
    ASSERT_TRUE(s.has_value());
    store_.emplace(std::move(*s));
    // The clock moves by one on each call, so no two puts share a time and the oldest row is never
    // a tie.
    store_->set_clock([this] { return common::Timestamp{++clock_}; });
  }
  void put(const std::string& key, std::uint64_t size, std::uint64_t cap = IMAGE_CACHE_CAP,
           const std::string& mime = "image/png") {
    ASSERT_TRUE(store_->put_image(key, mime, Bytes(size, 0x5a), cap).has_value());
  }
  // The keys come back in alphabetical order, not by age.
  std::vector<std::string> keys() {
    return *store_->read([](Connection& c) -> Result<std::vector<std::string>> {
      auto st = TRY(c.prepare("SELECT k FROM images ORDER BY k"));
      std::vector<std::string> out;
      while (TRY(st.step())) out.push_back(TRY(st.column_text(0)));
      return out;
    });
  }
  std::optional<SqliteStore> store_;
  std::int64_t clock_ = 0;
};

// Together the two take 5 MiB, which is over the default cap, so the older one goes.
TEST_F(ImageCache, EvictsTheOldestUntilTheCacheFits) {
  put("picture:a", 3 * MIB);
  put("avatar:b", 2 * MIB);
  EXPECT_EQ(keys(), std::vector<std::string>{"avatar:b"});
}

// The row just stored is not evicted, even when it alone breaks the cap. On the next put it is the
// oldest, so it goes and ten bytes remain.
TEST_F(ImageCache, AnImageAboveTheCapStaysAloneUntilTheNextPut) {
  put("avatar:1", 10);
  put("avatar:2", 10);
  put("logo:3", 10);
  put("picture:big", 5 * MIB);
  EXPECT_EQ(keys(), std::vector<std::string>{"picture:big"});
  put("avatar:4", 10);
  EXPECT_EQ(keys(), std::vector<std::string>{"avatar:4"});
}

// The second put of "a" makes "b" the oldest. Adding "c" brings the sum to 2 + 1 + 2 = 5 MiB;
// dropping "b" leaves 4, which fits.
TEST_F(ImageCache, StoringAKeyAgainRenewsItButReadingDoesNot) {
  put("a", 2 * MIB);
  put("b", MIB);
  put("a", 2 * MIB, IMAGE_CACHE_CAP, "image/jpeg");  // a is now the newest
  ASSERT_TRUE(store_->image("b").has_value());       // reading b does not protect it
  put("c", 2 * MIB);
  EXPECT_EQ(keys(), (std::vector<std::string>{"a", "c"}));
  auto a = store_->image("a");
  ASSERT_TRUE(a.has_value() && a->has_value());
  EXPECT_EQ((*a)->mime, "image/jpeg");
  EXPECT_EQ((*a)->data.size(), 2 * MIB);
}

// 100 + 100 equals the cap of 200 and stays. One byte more makes 201, so "a" goes and 101 remain.
TEST_F(ImageCache, CapBoundaryIsInclusive) {
  put("a", 100, 200);
  put("b", 100, 200);
  EXPECT_EQ(keys(), (std::vector<std::string>{"a", "b"}));
  put("c", 1, 200);
  EXPECT_EQ(keys(), (std::vector<std::string>{"b", "c"}));
}

TEST_F(ImageCache, UnknownKeyAndUnreadableRowsAreMisses) {
  EXPECT_FALSE(store_->image("nope")->has_value());
  ASSERT_TRUE(store_->writer_connection()->conn->exec(
      "INSERT INTO images (k, mime, data, used_at) VALUES ('bad', x'00', 'text', 1)"));
  // The row has a blob as mime and text as data. The lookup must succeed with no value, so a
  // caller sees a miss and not an error.
  auto r = store_->image("bad");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(keys(), (std::vector<std::string>{"bad"}));  // left in place
}

TEST_F(ImageCache, RetentionRemovesOnlyPicturesNotStoredSinceTheCutoff) {
  put("picture:old", 1);   // used_at 1
  put("PICTURE:old2", 1);  // 2; the prefix matches in any case of its letters
  put("avatar:old", 1);    // 3
  put("logo:old", 1);      // 4
  put("picture:new", 1);   // 5
  auto n = store_->apply_retention({5});
  ASSERT_TRUE(n.has_value());
  // Two pictures were removed, yet the count is 0: images are not part of what apply_retention
  // returns.
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(keys(), (std::vector<std::string>{"avatar:old", "logo:old", "picture:new"}));
}

}  // namespace
}  // namespace tressavo::core::store
