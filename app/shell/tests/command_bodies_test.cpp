/*
 * Checks how the page's command records become the core's front records, how a core error becomes
 * a command error, and what the shell's command bodies answer while no core is held. The
 * conversion tests fill an input by hand, convert it once and compare the result with the values
 * put in. The tests without a core build ShellBodies over a HeldCore that was never bound to an
 * app, so they need neither a server nor a data folder. Some bodies return their answer directly,
 * while the saves hand it to a Completion, which needs an executor and a reply to write to.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "tressavo/app/shell/command_bodies.hpp"

namespace tressavo::app::shell {
namespace {

// Sets the account alone, so the other fields keep the record's own defaults, which the
// notifications test relies on. The parse result is dereferenced unchecked: `id` must be valid
// UUID text.
commands::AccountNotifyPrefs page_notify_prefs(std::string_view id) {
  commands::AccountNotifyPrefs n;
  n.account_id = *common::Uuid::parse(id);
  return n;
}

TEST(ToFrontPreferences, EveryEnumValueAndField) {
  struct Case {
    commands::Theme theme;
    commands::Density density;
    core::front::Theme want_theme;
    core::front::Density want_density;
  };
  const Case cases[] = {
      {commands::Theme::system, commands::Density::comfortable, core::front::Theme::System,
       core::front::Density::Comfortable},
      {commands::Theme::light, commands::Density::compact, core::front::Theme::Light,
       core::front::Density::Compact},
      {commands::Theme::dark, commands::Density::comfortable, core::front::Theme::Dark,
       core::front::Density::Comfortable},
  };
  for (const auto& c : cases) {
    // A fresh record for each row, with no notifications added, so the list must come out empty.
    commands::Preferences in;
    in.theme = c.theme;
    in.density = c.density;
    const auto out = to_front_preferences(in);
    EXPECT_EQ(out.theme, c.want_theme);
    EXPECT_EQ(out.density, c.want_density);
    EXPECT_TRUE(out.notifications.empty());
  }
}

TEST(ToFrontPreferences, NotificationsKeepOrderAndEveryValue) {
  commands::Preferences in;
  in.start_at_login = true;
  // The page's record defaults to false where the core's defaults to true: what the page sent is
  // what is stored, not the core's defaults.
  auto quiet = page_notify_prefs("00000000-0000-4000-8000-000000000002");
  quiet.level = commands::NotifyLevel::none;
  auto busy = page_notify_prefs("00000000-0000-4000-8000-000000000001");
  busy.enabled = true;
  busy.sound = true;
  busy.calendar_status = true;
  busy.dnd_schedule = true;
  busy.level = commands::NotifyLevel::mentions;
  busy.work_hours = commands::WorkHours{{1, 2, 5}, 540, 1020};
  busy.muted_until = common::Timestamp{1'700'000'000'000};
  // The account ending in 2 goes before the one ending in 1, so a conversion that sorted by
  // account would swap them and fail below.
  in.notifications = {quiet, busy};

  const auto out = to_front_preferences(in);
  EXPECT_TRUE(out.start_at_login);
  // Fatal on a mismatch, because the lines below index both entries.
  ASSERT_EQ(out.notifications.size(), 2u);
  const auto& q = out.notifications[0];
  EXPECT_EQ(q.account_id, quiet.account_id);
  EXPECT_FALSE(q.enabled);
  EXPECT_FALSE(q.sound);
  EXPECT_FALSE(q.calendar_status);
  EXPECT_EQ(q.level, core::front::NotifyLevel::None);
  // What the page left unset must stay unset, not turn into an empty schedule or a zero time.
  EXPECT_FALSE(q.work_hours);
  EXPECT_FALSE(q.muted_until);
  const auto& b = out.notifications[1];
  EXPECT_EQ(b.account_id, busy.account_id);
  EXPECT_TRUE(b.enabled && b.sound && b.calendar_status && b.dnd_schedule);
  EXPECT_EQ(b.level, core::front::NotifyLevel::Mentions);
  // Stops here when the schedule was lost, since the next lines dereference it.
  ASSERT_TRUE(b.work_hours);
  EXPECT_EQ(b.work_hours->days, (std::vector<std::uint8_t>{1, 2, 5}));
  EXPECT_EQ(b.work_hours->start_minute, 540);
  EXPECT_EQ(b.work_hours->end_minute, 1020);
  EXPECT_EQ(b.muted_until, busy.muted_until);
}

TEST(CommandErrorFromCore, KeepsCodeMessageAndReason) {
  // The third and fourth texts differ ("revoked" against "token revoked"), so taking one for the
  // other would fail the reason check.
  const core::front::Error e{"SESSION_EXPIRED", "Sign in again.", "revoked", "token revoked"};
  const auto c = command_error(e);
  EXPECT_EQ(c.code, "SESSION_EXPIRED");
  EXPECT_EQ(c.message, "Sign in again.");
  EXPECT_EQ(c.reason, std::optional<std::string>("revoked"));
}

// Before the program has seen its app (or when the core did not start) every core body answers
// the core's own "not started" error, never a crash on an empty holder.
TEST(ShellBodiesWithoutCore, CoreBodiesAnswerNotStarted) {
  // Declared before `bodies`, which is built over it, so it is destroyed after them.
  HeldCore held;
  ShellBodies bodies(held);
  EXPECT_FALSE(held.started());
  const commands::CallContext ctx{};
  const commands::AccountArgs account{*common::Uuid::parse("00000000-0000-4000-8000-000000000001")};
  const commands::CommandResult results[] = {
      bodies.core_accounts(ctx, {}),
      bodies.core_sidebar(ctx, account),
      bodies.core_set_active(ctx, account),
      bodies.core_preferences(ctx, {}),
      bodies.core_set_utc_offset(ctx, {60}),
      bodies.core_network_changed(ctx, {}),
      bodies.core_search(ctx, {"report"}),
      bodies.core_message_source(ctx, {account.account_id, account.account_id, 1, {}}),
      bodies.core_message_link(ctx, {account.account_id, account.account_id, 1}),
      bodies.core_resolve_link(ctx, {"https://chat.example.test/m/x/1"}),
  };
  for (const auto& r : results) {
    // Must hold before error() is read; the first body that returns a value ends the test.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "INTERNAL");
    EXPECT_EQ(r.error().message, "the core did not start");
  }
}

// The three saves answer through their completion; without a core nothing is asked or saved.
TEST(ShellBodiesWithoutCore, SavesAnswerNotStarted) {
  // Runs the work inside post(), so each answer is already in its string when the body returns.
  // With a queued executor the comparisons at the end would read empty strings.
  struct InlineExecutor final : commands::Executor {
    void post(std::move_only_function<void()> work) override { work(); }
  } main;
  // The Completion takes ownership of the reply, so the text goes to a string the test keeps,
  // which must outlive the reply. The prefix tells a resolve from a reject.
  struct Kept final : platform::IpcReply {
    std::string* out;
    explicit Kept(std::string* o) : out(o) {}
    void resolve(std::string json) override { *out = "resolved " + json; }
    void reject(std::string json) override { *out = "rejected " + json; }
  };
  HeldCore held;
  ShellBodies bodies(held);
  const commands::CallContext ctx{};
  const auto id = *common::Uuid::parse("00000000-0000-4000-8000-000000000001");
  std::string exported, downloaded;
  bodies.core_export_channel(
      ctx, {id, id},
      commands::Completion(std::make_unique<Kept>(&exported), main, "core_export_channel"));
  commands::DownloadArgs download;
  download.file.name = "report.pdf";
  bodies.core_download_file(
      ctx, download,
      commands::Completion(std::make_unique<Kept>(&downloaded), main, "core_download_file"));
  std::string preferences;
  bodies.core_set_preferences(
      ctx, {},
      commands::Completion(std::make_unique<Kept>(&preferences), main, "core_set_preferences"));
  // The whole text is compared, so an extra key such as a reason fails too, as does a string left
  // empty because no answer came.
  for (const std::string* answer : {&exported, &downloaded, &preferences})
    EXPECT_EQ(*answer, R"(rejected {"code":"INTERNAL","message":"the core did not start"})");
}

}  // namespace
}  // namespace tressavo::app::shell

namespace tressavo::app::shell {
namespace {

TEST(OutgoingDraft, FilesAndCardsKeepTheirOrderAndEveryField) {
  commands::Draft in;
  in.body = "agenda";
  in.thread_root_seq = 12;
  in.send_at = common::Timestamp{1'800'000'000'000'000};
  // The node and version ids end in 1 and 2, so swapping the two fields would show.
  commands::FileRef f;
  f.drive = "https://drive.example";
  f.node_id = *common::Uuid::parse("00000000-0000-4000-8000-000000000001");
  f.version = *common::Uuid::parse("00000000-0000-4000-8000-000000000002");
  f.name = "plan.pdf";
  f.size = 42;
  f.mime = "application/pdf";
  f.thumb = "data:image/png;base64,AA==";
  f.received = true;
  f.delete_after = common::Timestamp{5};
  in.files = {f};
  commands::DraftCard::Event ev;
  ev.uid = "uid-1";
  ev.title = "Review";
  ev.starts_at = common::Timestamp{10};
  ev.ends_at = common::Timestamp{20};
  ev.all_day = true;
  ev.location = "Room 4";
  ev.meet_url = "https://meet.example/r";
  ev.organizer = "ada@example.test";
  // One card of each kind, event first, so both the order and the kind have to survive the
  // conversion.
  in.cards = {commands::DraftCard{ev}, commands::DraftCard{commands::DraftCard::Call{
                                           "https://meet.example/c", common::Timestamp{7}}}};

  const auto out = outgoing_draft(in);
  EXPECT_EQ(out.body, "agenda");
  EXPECT_EQ(out.thread_root_seq, 12u);
  EXPECT_EQ(out.send_at, in.send_at);
  ASSERT_EQ(out.files.size(), 1u);
  const auto& file = out.files[0];
  // std::tie compares the fields pairwise by position through references, so both lists must name
  // the same fields in the same order.
  EXPECT_EQ(std::tie(file.drive, file.node_id, file.version, file.name, file.size, file.mime,
                     file.thumb, file.received, file.delete_after),
            std::tie(f.drive, f.node_id, f.version, f.name, f.size, f.mime, f.thumb, f.received,
                     f.delete_after));
  ASSERT_EQ(out.cards.size(), 2u);
  // std::get throws when the card holds the other kind, which fails the test.
  const auto& event = std::get<core::front::OutgoingEvent>(out.cards[0]);
  EXPECT_EQ(std::tie(event.uid, event.title, event.starts_at, event.ends_at, event.all_day,
                     event.location, event.meet_url, event.organizer),
            std::tie(ev.uid, ev.title, ev.starts_at, ev.ends_at, ev.all_day, ev.location,
                     ev.meet_url, ev.organizer));
  const auto& call = std::get<core::front::OutgoingCall>(out.cards[1]);
  EXPECT_EQ(call.url, "https://meet.example/c");
  EXPECT_EQ(call.started_at, common::Timestamp{7});
}

}  // namespace
}  // namespace tressavo::app::shell
