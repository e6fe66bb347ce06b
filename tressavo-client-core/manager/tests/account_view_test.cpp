/*
 * Checks the functions that work out what an account's entry and the account list show: the status
 * line, the way files can be shared, the server preferences, the order and the unread total. Each
 * call gets its inputs as arguments, the current time included, so a row can place an end time
 * exactly on the boundary.
 */
#include "tressavo/core/manager/account_view.hpp"

#include <gtest/gtest.h>

namespace tressavo::core::manager {
namespace {

using model::Role;
using K = FileSharing::Kind;

// A status shows while its end lies strictly after now: ending at now hides it, one microsecond
// later shows it. It also needs a text or an emoji.
TEST(AccountEntry, StatusLine) {
  const common::Timestamp now{1'000'000};
  auto me_with = [](std::optional<model::UserStatus> s) {
    model::Me me;
    me.user.status = std::move(s);
    return std::optional<model::Me>(me);
  };
  const model::UserStatus busy{"Busy", std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    std::optional<model::Me> me;
    bool shown;
  };
  const Case cases[] = {
      {"no signed-in user", std::nullopt, false},
      {"no status", me_with(std::nullopt), false},
      {"text only", me_with(busy), true},
      {"emoji only", me_with(model::UserStatus{std::nullopt, "🌴", std::nullopt}), true},
      {"neither text nor emoji", me_with(model::UserStatus{}), false},
      {"ends now", me_with(model::UserStatus{"x", std::nullopt, now}), false},
      {"ends later",
       me_with(model::UserStatus{"x", std::nullopt, common::Timestamp{now.micros + 1}}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_status(c.me, now).has_value(), c.shown) << c.name;
}

// The last flag, guest, wins over everything and gives server_upload. Otherwise, without a team
// drive the result is unavailable whatever drive_ready says, with true added for owner and admin.
// With a drive that is not ready it is server_upload.
TEST(AccountEntry, FileSharingTable) {
  struct Case {
    std::optional<Role> role;
    bool team_drive, drive_ready, guest;
    FileSharing expected;
  };
  const Case cases[] = {
      {Role::guest, true, true, false, {K::ticket, false}},
      {Role::member, true, true, false, {K::own_drive, false}},
      {Role::member, true, false, false, {K::server_upload, false}},
      {std::nullopt, true, false, false, {K::server_upload, false}},
      {Role::owner, false, true, false, {K::unavailable, true}},
      {Role::admin, false, false, false, {K::unavailable, true}},
      {Role::member, false, false, false, {K::unavailable, false}},
      {std::nullopt, false, false, false, {K::unavailable, false}},
      {Role::guest, true, true, true, {K::server_upload, false}},
      {Role::owner, false, false, true, {K::server_upload, false}},
  };
  int row = 0;
  for (const auto& c : cases)
    EXPECT_EQ(file_sharing(c.role, c.team_drive, c.drive_ready, c.guest), c.expected)
        << "row " << row++;
}

TEST(AccountEntry, ServerPrefsOnlyOnceTheUserIsKnown) {
  common::Uuid id;
  id.bytes[15] = 3;
  EXPECT_EQ(account_server_prefs(id, std::nullopt), std::nullopt);
  model::Me me;
  me.prefs.keywords = {"deploy"};
  me.prefs.mail_digest = true;
  me.prefs.timezone = "Europe/Oslo";
  // The do-not-disturb time sits on the user, not in prefs, yet ends up in the same result.
  me.dnd_until = common::Timestamp{5};
  EXPECT_EQ(account_server_prefs(id, me),
            (AccountServerPrefs{id, {"deploy"}, true, "Europe/Oslo", common::Timestamp{5}}));
}

// The tag plays no part in the order or the total; it tells apart rows with equal positions.
struct Row {
  std::uint32_t position;
  UnreadCounts badge;
  int tag;
};

// The two rows at position 3 keep their input order, tags 0 then 2. The counts add up to
// 4294967298, which stops at the 32-bit maximum instead of wrapping to 2, and one true flag makes
// the total's flag true.
TEST(AccountList, OrderAndTotal) {
  std::vector<Row> rows{
      {3, {true, 1}, 0}, {1, {false, 4294967295u}, 1}, {3, {false, 2}, 2}, {0, {false, 0}, 3}};
  order_by_position(rows);
  std::vector<int> tags;
  for (const auto& r : rows) tags.push_back(r.tag);
  EXPECT_EQ(tags, (std::vector<int>{3, 1, 0, 2}));
  EXPECT_EQ(badge_total<Row>(rows), (UnreadCounts{true, 4294967295u}));
  std::vector<Row> none;
  EXPECT_EQ(badge_total<Row>(none), (UnreadCounts{false, 0}));
}

}  // namespace
}  // namespace tressavo::core::manager
