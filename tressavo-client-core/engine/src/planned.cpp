// Planned messages, reminders and retention.
#include <algorithm>

#include "outbox_support.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/views/context_source.hpp"
#include "tressavo/core/views/message_view_json.hpp"

namespace tressavo::core::engine {

namespace {
using namespace outbox_support;
// Runs the account's time-driven work: deleting messages past the retention age at most once a
// day, passing planned messages to the outbox, and raising alerts for due reminders. Wall time
// decides what is too old or due, while the Instant spaces the retention runs. The account's meta
// holds the working lists; a changed saved list is copied to the runtime state and then written to
// the store. Failures here are logged rather than returned, except for what the outbox reports.
constexpr auto retention_interval = std::chrono::seconds(86400);
}  // namespace

// Returns at once when no retention period is set or the last finished run is less than 86400
// seconds old. An Instant earlier than the last run also counts as not due.
EngineResult Engine::apply_retention(common::Timestamp wall_now, Instant now) {
  if (!meta.retention_months) return {};
  if (retention_ran_at && (now < *retention_ran_at || now - *retention_ran_at < retention_interval))
    return {};
  const std::uint8_t months = *meta.retention_months;
  const common::Timestamp cutoff = common::months_before(wall_now, months);
  auto deleted = store().apply_retention(cutoff);
  if (!deleted) {
    common::log_warn("retention could not be applied", {{"error", deleted.error().text()}});
    return {};
  }
  const auto before = meta.saved.size();
  // Saved entries carry their own copy of the message, so the store's deletion does not reach them
  // and they are pruned here by the same cutoff. A message created exactly at the cutoff stays,
  // and so does an entry without a message, since its age is unknown.
  std::erase_if(meta.saved, [&](const store::SavedEntry& s) {
    return s.message && s.message->created_at < cutoff;
  });
  // The state copy and the stored meta are touched only when an entry was really dropped, which
  // spares a write on a run that changes nothing.
  if (meta.saved.size() != before) {
    state().with_write([&](RuntimeStateData& d) { d.saved = meta.saved; });
    std::vector<store::StoreWrite> writes;
    writes.emplace_back(store::StoreWrite::PutMeta{account_meta()});
    if (auto r = write_all(store(), std::move(writes)); !r) {
      common::log_warn("retention could not be applied", {{"error", r.error().text()}});
      return {};
    }
  }
  if (*deleted > 0) {
    common::log_info("retention deleted local messages",
                     {{"deleted", std::to_string(*deleted)}, {"months", std::to_string(months)}});
    // The open timeline may be showing messages that were just deleted, so it is told to reset;
    // without an open channel the sidebar event is enough.
    const auto open = state().with_read([](const RuntimeStateData& d) { return d.open_channel; });
    if (open) push_event(channel_event(EventKind::TimelineReset, account_id(), *open));
    push_event(account_event(EventKind::SidebarChanged, account_id()));
  }
  // Reached only when the run finished. The returns after a failure skip it, so the next call runs
  // the deletion again instead of waiting a day.
  retention_ran_at = now;
  return {};
}

// The outbox does the work; this adds the account's context and the current outbox conditions, and
// passes its result back unchanged.
EngineResult Engine::release_planned_messages(common::Timestamp wall_now, Instant now,
                                              std::optional<Uuid> only) {
  return outbox.release_planned(context(), wall_now, only, outbox_conditions(), now);
}

void Engine::fire_due_reminders(common::Timestamp wall_now, Instant) {
  // Matches on the time as well as the message. A reminder shown for 09:00 and then moved to 10:00
  // differs in remind_at, so it fires again at 10:00. The entry must have a remind_at, which the
  // caller tests before calling this.
  const auto is_shown = [&](const store::SavedEntry& s) {
    return std::any_of(meta.reminded.begin(), meta.reminded.end(), [&](const auto& r) {
      return r.channel == s.channel && r.seq == s.seq && r.remind_at == *s.remind_at;
    });
  };
  // Due entries are copied out so that the lock is released before the store is read and alerts
  // are pushed. A reminder set for exactly wall_now is due.
  auto due = state().with_read([&](const RuntimeStateData& d) {
    std::vector<store::SavedEntry> out;
    for (const auto& s : d.saved)
      if (s.remind_at && *s.remind_at <= wall_now && !is_shown(s)) out.push_back(s);
    return out;
  });
  // Also skips the pruning and the meta write below, so a pass with nothing due costs one read of
  // the state.
  if (due.empty()) return;
  for (const auto& entry : due) {
    std::optional<model::Message> message = entry.message;
    // The copy kept in the saved entry comes first, then the stored message. If neither exists the
    // reminder still fires, with an empty body, no thread root and an author resolved from an
    // empty id.
    if (!message) {
      auto stored = store().message(entry.channel, entry.seq);
      if (stored && *stored) message = **stored;
    }
    struct Shown {
      views::Participant author;
      std::string body;
      std::string label;
      std::string company;
    };
    // Everything the alert shows is gathered under one read lock, which render_context requires,
    // and returned as plain values so that nothing refers to the state afterwards.
    auto shown = state().with_read([&](const RuntimeStateData& d) {
      std::vector<Uuid> ids;
      if (message) views::message_user_ids(*message, ids);
      const auto c = d.channels.find(entry.channel);
      const store::ChannelRecord* record = c == d.channels.end() ? nullptr : &c->second;
      auto context = render_context(d, record, ids, wall_now);
      Shown s;
      s.author =
          message ? views::resolve_author(context, message->author_id, message->author_kind,
                                          message->author_name)
                  : views::resolve_author(context, Uuid{}, model::AuthorKind::user, std::nullopt);
      s.body = message ? views::message_preview(message->body, context) : std::string();
      // A channel no longer in the state leaves the label empty; the alert is raised all the same.
      if (record) {
        std::optional<views::OwnUser> own;
        if (d.me) own = views::OwnUser{d.me->user.id, d.me->user.display_name};
        s.label = views::channel_label(views::LabelSource{record->name, record->members}, own,
                                       [&](const Uuid& id) -> const model::User* {
                                         auto u = d.users.find(id);
                                         return u == d.users.end() ? nullptr : &u->second;
                                       });
      }
      if (d.me) s.company = d.me->company.name;
      return s;
    });
    std::optional<std::uint64_t> root;
    if (message) root = message->thread_root_seq;
    EventWriter w;
    w.out().key("notification");
    w.out().map(0);
    w.id("accountId", account_id());
    w.text("companyName", shown.company).text("channelLabel", shown.label);
    w.id("channelId", entry.channel).number("seq", entry.seq);
    if (root) w.number("threadRootSeq", *root);
    w.value("author", [&](views::JsonWriter& out) { views::write_participant(shown.author, out); });
    w.text("body", shown.body).flag("mentionsMe", true).flag("sound", true).flag("reminder", true);
    w.out().end_map();
    CoreEvent alert = w.event(EventKind::Notify);
    alert.mentions_me = true;
    // Carries the same facts as the JSON above in typed form, so a change to one has to be made to
    // the other as well.
    alert.note = AlertNote{account_id(),         shown.company,  shown.label,
                           entry.channel,        entry.seq,      root,
                           shown.author.name,    shown.body,
                           /*mentions_me=*/true, /*sound=*/true, /*reminder=*/true};
    push_alert(std::move(alert));
    if (entry.remind_at)
      meta.reminded.push_back(store::ReminderTriple{entry.channel, entry.seq, *entry.remind_at});
  }
  state().with_read([&](const RuntimeStateData& d) {
    // Forgets shown reminders whose message is no longer saved, so the list cannot grow without
    // end. The time is not compared here: while the message stays saved, a triple with an older
    // time is kept.
    std::erase_if(meta.reminded, [&](const store::ReminderTriple& r) {
      return std::none_of(d.saved.begin(), d.saved.end(), [&](const store::SavedEntry& s) {
        return s.channel == r.channel && s.seq == r.seq;
      });
    });
  });
  // Stores the shown list so that it outlives this run of the program. If that fails, the list in
  // memory still prevents a repeat for now.
  if (auto r = put_meta(); !r)
    common::log_warn("could not keep the shown reminders", {{"error", r.error().text()}});
}

}  // namespace tressavo::core::engine
