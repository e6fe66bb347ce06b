/*
 * Converts between the manager's values and the front's, and writes preferences as JSON. Errors,
 * account summaries and preferences are copied field by field, so the shell sees no manager type.
 * Preferences go both ways: preferences_of reads the stored ones and apply_preferences overwrites
 * them. The JSON form joins the local settings with what each live account's state holds from the
 * server, using one list of account ids for both parts.
 */
#include "front_values.hpp"

#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/notify_filter.hpp"

namespace tressavo::core::front {

namespace {

// System shares the final return, so a value outside the enumerators also reads as "system".
std::string_view theme_text(Theme t) {
  switch (t) {
    case Theme::Light:
      return "light";
    case Theme::Dark:
      return "dark";
    case Theme::System:
      break;
  }
  return "system";
}

std::string_view level_text(NotifyLevel l) {
  switch (l) {
    case NotifyLevel::Mentions:
      return "mentions";
    case NotifyLevel::None:
      return "none";
    case NotifyLevel::All:
      break;
  }
  return "all";
}

AccountNotifyPrefs notify_of(const manager::AccountNotifyPrefs& p) {
  AccountNotifyPrefs out;
  out.account_id = p.account_id;
  out.enabled = p.enabled;
  out.sound = p.sound;
  // Whatever is neither mentions nor none becomes All.
  out.level = p.level == manager::NotifyLevel::mentions ? NotifyLevel::Mentions
              : p.level == manager::NotifyLevel::none   ? NotifyLevel::None
                                                        : NotifyLevel::All;
  if (p.work_hours)
    out.work_hours =
        WorkHours{p.work_hours->days, p.work_hours->start_minute, p.work_hours->end_minute};
  out.muted_until = p.muted_until;
  out.calendar_status = p.calendar_status;
  out.dnd_schedule = p.dnd_schedule;
  return out;
}

// Mirrors notify_of. A field added to one must be added to the other, or reading preferences and
// setting them again would reset it.
manager::AccountNotifyPrefs stored_of(const AccountNotifyPrefs& p) {
  manager::AccountNotifyPrefs out;
  out.account_id = p.account_id;
  out.enabled = p.enabled;
  out.sound = p.sound;
  out.level = p.level == NotifyLevel::Mentions ? manager::NotifyLevel::mentions
              : p.level == NotifyLevel::None   ? manager::NotifyLevel::none
                                               : manager::NotifyLevel::all;
  if (p.work_hours)
    out.work_hours = manager::WorkHours{p.work_hours->days, p.work_hours->start_minute,
                                        p.work_hours->end_minute};
  out.muted_until = p.muted_until;
  out.calendar_status = p.calendar_status;
  out.dnd_schedule = p.dnd_schedule;
  return out;
}

void write_time(wire::JsonTextWriter& out, std::string_view key, common::Timestamp t) {
  out.key(key);
  out.str(common::format_rfc3339(t));
}

void write_notify(wire::JsonTextWriter& out, const AccountNotifyPrefs& p) {
  out.map(0);
  out.key("accountId");
  out.str(common::to_string(p.account_id));
  out.key("enabled");
  out.boolean(p.enabled);
  out.key("sound");
  out.boolean(p.sound);
  out.key("level");
  out.str(level_text(p.level));
  // This key is written even without work hours, with null as its value; mutedUntil below is left
  // out entirely when unset, so readers must handle both forms.
  out.key("workHours");
  if (p.work_hours) {
    out.map(0);
    out.key("days");
    out.array(p.work_hours->days.size());
    for (auto d : p.work_hours->days) out.uint(d);
    out.end_array();
    out.key("startMinute");
    out.uint(p.work_hours->start_minute);
    out.key("endMinute");
    out.uint(p.work_hours->end_minute);
    out.end_map();
  } else {
    out.nil();
  }
  if (p.muted_until) write_time(out, "mutedUntil", *p.muted_until);
  out.key("calendarStatus");
  out.boolean(p.calendar_status);
  out.key("dndSchedule");
  out.boolean(p.dnd_schedule);
  out.end_map();
}

void write_server(wire::JsonTextWriter& out, const manager::AccountServerPrefs& p) {
  out.map(0);
  out.key("accountId");
  out.str(common::to_string(p.account_id));
  out.key("keywords");
  out.array(p.keywords.size());
  for (const auto& k : p.keywords) out.str(k);
  out.end_array();
  out.key("mailDigest");
  out.boolean(p.mail_digest);
  if (p.timezone) {
    out.key("timezone");
    out.str(*p.timezone);
  }
  if (p.dnd_until) write_time(out, "dndUntil", *p.dnd_until);
  out.end_map();
}

}  // namespace

Result<std::string> json_answer(common::Result<std::string, model::CoreError> built) {
  if (!built) return std::unexpected(front_error(built.error()));
  // The parameter is taken by value, so the text can be moved out instead of copied.
  return std::move(*built);
}

Error front_error(const model::CoreError& error) {
  // Code, message and reason come from the command form of the error; the core error's own text
  // goes into the fourth field, which error_json does not write.
  auto command = model::CommandError::from_core_error(error);
  return Error{std::move(command.code), std::move(command.message), std::move(command.reason),
               error.text()};
}

AccountSummary summary_of(const manager::AccountEntry& e) {
  AccountSummary out;
  out.id = e.id;
  out.guest = e.guest;
  out.email = e.email;
  out.display_name = e.display_name;
  out.company_name = e.company_name;
  out.company_color = e.company_color;
  out.position = e.position;
  // The cast copies the number, so both enums must give the same value to the same state;
  // reordering one would mislabel connections without a compile error.
  out.connection = static_cast<ConnectionState>(e.connection);
  out.badge = {e.badge.unread, e.badge.mentions};
  return out;
}

Preferences preferences_of(const manager::LocalPrefs& p) {
  Preferences out;
  out.theme = p.theme == manager::Theme::light  ? Theme::Light
              : p.theme == manager::Theme::dark ? Theme::Dark
                                                : Theme::System;
  out.density = p.density == manager::Density::compact ? Density::Compact : Density::Comfortable;
  out.start_at_login = p.start_at_login;
  for (const auto& n : p.notifications) out.notifications.push_back(notify_of(n));
  return out;
}

void apply_preferences(manager::LocalPrefs& prefs, const Preferences& p) {
  prefs.theme = p.theme == Theme::Light  ? manager::Theme::light
                : p.theme == Theme::Dark ? manager::Theme::dark
                                         : manager::Theme::system;
  prefs.density =
      p.density == Density::Compact ? manager::Density::compact : manager::Density::comfortable;
  prefs.start_at_login = p.start_at_login;
  // The given list replaces the stored one: with entries for two accounts stored and one passed
  // in, only that one remains.
  prefs.notifications.clear();
  for (const auto& n : p.notifications) prefs.notifications.push_back(stored_of(n));
}

std::string write_preferences_json(manager::Manager& manager) {
  // Taken once, so both lists below follow the same accounts in the same order.
  const auto ids = manager.account_ids();
  struct Local {
    Preferences base;
    std::vector<AccountNotifyPrefs> per_account;
  };
  // The callback only copies the settings out; the JSON is written later from the copy, outside
  // with_prefs.
  auto local = manager.with_prefs([&](const manager::LocalPrefs& p) {
    Local l{preferences_of(p), {}};
    for (const auto& id : ids) {
      if (auto stored = manager::preferences_snapshot(p, id))
        l.per_account.push_back(notify_of(*stored));
      else {
        // An account with nothing stored still gets an entry, made of the front's default values
        // plus its id, so "notifications" has one per account id.
        AccountNotifyPrefs defaults;
        defaults.account_id = id;
        l.per_account.push_back(std::move(defaults));
      }
    }
    return l;
  });
  std::vector<manager::AccountServerPrefs> server;
  for (const auto& id : ids) {
    auto prefs = manager.with_live_account(id, [](const manager::Account& a) {
      return a.state->with_read([&](const engine::RuntimeStateData& d) {
        return manager::account_server_prefs(a.record.id, d.me);
      });
    });
    // Either level may be empty: the outer when the account could not be reached, the inner when
    // there were no server preferences to give. Such accounts are skipped, so three ids can give
    // three "notifications" entries but two under "server"; match them by accountId, not by
    // position.
    if (prefs && *prefs) server.push_back(std::move(**prefs));
  }

  wire::JsonTextWriter out;
  out.map(0);
  out.key("theme");
  out.str(theme_text(local.base.theme));
  out.key("density");
  out.str(local.base.density == Density::Compact ? "compact" : "comfortable");
  out.key("startAtLogin");
  out.boolean(local.base.start_at_login);
  out.key("notifications");
  out.array(local.per_account.size());
  for (const auto& n : local.per_account) write_notify(out, n);
  out.end_array();
  out.key("server");
  out.array(server.size());
  for (const auto& s : server) write_server(out, s);
  out.end_array();
  out.end_map();
  return out.take();
}

}  // namespace tressavo::core::front
