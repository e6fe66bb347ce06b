/*
 * Exercises the known accounts index, a JSON text kept as one secret, through encoding, decoding,
 * remembering and forgetting. The remember and forget calls reach the secret through a pair of
 * read and write functions and take a mutex; here FakeSecret supplies the functions and the
 * fixture the mutex. Warnings go through a log sink into one shared list, which SetUp empties
 * before each test, so a test can check the returned error, the stored text and the log together.
 */
#include "tressavo/core/manager/known_accounts.hpp"

#include <gtest/gtest.h>

#include "tressavo/common/log.hpp"

namespace tressavo::core::manager {
namespace {

using velmora::account::AccountError;

// The one secret, in memory, with failures on demand.
struct FakeSecret {
  // Nothing here means that no index was ever saved, which differs from a saved index with an
  // empty list.
  std::optional<std::string> stored;
  bool get_fails = false;
  bool set_fails = false;
  // Counts successful saves only, as a failing set returns before it gets here.
  int writes = 0;

  // Both functions hold a pointer to this object, so it must stay in place for as long as the view
  // is used.
  IndexSecret view() {
    return {[this]() -> common::Result<std::optional<std::string>, AccountError> {
              if (get_fails) return std::unexpected(AccountError::secret_store("locked"));
              return stored;
            },
            [this](const std::string& text) -> common::Result<void, AccountError> {
              if (set_fails) return std::unexpected(AccountError::secret_store("read-only"));
              stored = text;
              ++writes;
              return {};
            }};
  }
};

// Lives at namespace scope because capture is a plain function and has no fixture to write to.
std::vector<std::string> warnings;
void capture(common::LogLevel level, std::string_view message,
             std::span<const common::LogField> fields) {
  if (level != common::LogLevel::warn) return;
  std::string line(message);
  // Appends each field as " name=value", so a field called error ends the line as "error=store:
  // ...", the form the full index test compares.
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
  warnings.push_back(line);
}

class KnownAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    warnings.clear();
    common::set_log_sink(capture);
  }
  // Takes capture out again so that later tests do not log into the list.
  void TearDown() override { common::set_log_sink(nullptr); }
  std::mutex lock;
};

TEST_F(KnownAccounts, TheStoredText) {
  const std::vector<Hint> hints{{"https://id.test", "a", "a@x.test"},
                                {"https://id.test", "b", "b@x.test"}};
  const std::string text =
      R"({"accounts":[{"issuer":"https://id.test","sub":"a","email":"a@x.test"},)"
      R"({"issuer":"https://id.test","sub":"b","email":"b@x.test"}]})";
  EXPECT_EQ(encode_account_index(hints), text);
  EXPECT_EQ(encode_account_index({}), R"({"accounts":[]})");
  EXPECT_EQ(*decode_account_index(text), hints);
  // Another writer's forms: other key order, unknown keys, the array form.
  EXPECT_EQ(
      *decode_account_index(
          R"({"v":2,"accounts":[{"email":"a@x.test","x":1,"sub":"a","issuer":"https://id.test"}]})"),
      (std::vector<Hint>{hints[0]}));
  // In the array form the outer array stands for the object and its first element is the list of
  // accounts.
  EXPECT_EQ(
      *decode_account_index(R"([[{"issuer":"https://id.test","sub":"a","email":"a@x.test"}]])"),
      (std::vector<Hint>{hints[0]}));

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"not json",
       "store: rAreda account index: parse error at line 1, column 2: syntax error while parsing "
       "value - invalid literal; last read: 'no'"},
      {"{}", "store: rAreda account index: missing field `accounts`"},
      {R"({"accounts":[{"issuer":"i","sub":"s"}]})",
       "store: rAreda account index: missing field `email`"},
      {R"({"accounts":[{"issuer":"i","sub":"s","sub":"t","email":"e"}]})",
       "store: rAreda account index: duplicate field `sub`"},
  };
  for (const auto& c : cases) {
    auto r = decode_account_index(c.text);
    // Must stop the test on a success, since a result that holds a value has no error to read
    // below.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

TEST_F(KnownAccounts, RememberAddsOrUpdates) {
  FakeSecret s;
  ASSERT_TRUE(remember_known_account(s.view(), lock, {"i", "a", "a@x"}));
  ASSERT_TRUE(remember_known_account(s.view(), lock, {"i", "b", "b@x"}));
  ASSERT_TRUE(remember_known_account(s.view(), lock, {"i", "a", "a@x"}));
  EXPECT_EQ(s.writes, 2) << "an unchanged entry is not written again";
  // Issuer and sub match the first entry, so only its email changes and it keeps its place before
  // b.
  ASSERT_TRUE(remember_known_account(s.view(), lock, {"i", "a", "new@x"}));
  EXPECT_EQ(*decode_account_index(*s.stored),
            (std::vector<Hint>{{"i", "a", "new@x"}, {"i", "b", "b@x"}}));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(KnownAccounts, AFullIndexTakesNoNewIdentityButStillUpdates) {
  FakeSecret s;
  std::vector<Hint> full;
  // The subs run from "0" to "99", so position and sub agree and the entry at 7 below is the one
  // with sub "7".
  for (int i = 0; i < 100; ++i) full.push_back({"i", std::to_string(i), "e"});
  s.stored = encode_account_index(full);
  auto r = remember_known_account(s.view(), lock, {"i", "new", "e"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "store: rAreda account index is full");
  EXPECT_EQ(warnings, (std::vector<std::string>{"rAreda account suggestion unavailable "
                                                "error=store: rAreda account index is full"}));
  EXPECT_EQ(s.writes, 0);
  // Changing a known identity keeps the count at 100, so the limit does not stop it.
  ASSERT_TRUE(remember_known_account(s.view(), lock, {"i", "7", "changed"}));
  EXPECT_EQ(decode_account_index(*s.stored)->at(7).email, "changed");
}

TEST_F(KnownAccounts, FailuresAreLoggedAndNothingIsWritten) {
  FakeSecret unreadable;
  unreadable.get_fails = true;
  EXPECT_EQ(remember_known_account(unreadable.view(), lock, {"i", "a", "e"}).error().text(),
            "secret store: locked");
  FakeSecret garbage;
  garbage.stored = "not json";
  EXPECT_FALSE(remember_known_account(garbage.view(), lock, {"i", "a", "e"}));
  EXPECT_EQ(garbage.stored, "not json") << "an undecodable index stays as it is";
  // The read succeeds with nothing stored, which counts as an empty index, so the failure comes
  // from the save.
  FakeSecret readonly;
  readonly.set_fails = true;
  EXPECT_FALSE(remember_known_account(readonly.view(), lock, {"i", "a", "e"}));
  // One warning for each failed call: the read, the decode and the write.
  EXPECT_EQ(warnings.size(), 3u);
}

TEST_F(KnownAccounts, ForgetRemovesEveryCopy) {
  FakeSecret s;
  // An entry goes only if issuer and sub both match: both copies of i and a are removed despite
  // their different emails, while j with the same sub stays.
  s.stored =
      encode_account_index({{"i", "a", "1"}, {"i", "b", "2"}, {"i", "a", "3"}, {"j", "a", "4"}});
  ASSERT_TRUE(forget_known_account(s.view(), lock, "i", "a"));
  EXPECT_EQ(*decode_account_index(*s.stored),
            (std::vector<Hint>{{"i", "b", "2"}, {"j", "a", "4"}}));
  ASSERT_TRUE(forget_known_account(s.view(), lock, "x", "y"));
  EXPECT_EQ(s.writes, 2) << "saved also when nothing was removed";
  // With no secret at all, forgetting still succeeds and saves an empty list.
  FakeSecret empty;
  ASSERT_TRUE(forget_known_account(empty.view(), lock, "i", "a"));
  EXPECT_EQ(empty.stored, R"({"accounts":[]})");
  FakeSecret garbage;
  garbage.stored = "[";
  EXPECT_FALSE(forget_known_account(garbage.view(), lock, "i", "a"));
}

}  // namespace
}  // namespace tressavo::core::manager
