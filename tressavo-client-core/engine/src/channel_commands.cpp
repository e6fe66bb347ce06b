// Channel commands of the engine. Where the server is involved the command layer has already
// made the REST call; these handlers bring the local state, the store and the views in line.
// Each writes one batch; a failed write is returned, and the view events are then not emitted.
#include <algorithm>
#include <cctype>

#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "view_events.hpp"

namespace tressavo::core::engine {

namespace {

// SetThreadDraft drops the front entry before it appends to a full list, so a twenty-first draft
// pushes out the oldest of that channel.
inline constexpr std::size_t thread_drafts_max = 20;

// An empty or all-blank text counts as no draft.
std::optional<std::string> draft_value(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // all_of holds for an empty range, so "" and " \n" both become no draft, while " hi " is kept
  // with its spaces. The unsigned char parameter matters because isspace is undefined for negative
  // values.
  const bool blank = std::all_of(text->begin(), text->end(),
                                 [](unsigned char ch) { return std::isspace(ch) != 0; });
  if (blank) return std::nullopt;
  return text;
}

// Turns a store result into a handler's result: an error is passed on, success becomes the empty
// answer.
SyncCommandResult written(store::Result<void> r) {
  TRY_VOID(r);
  return std::nullopt;
}

// Changes the record of a known channel under the write lock and returns a copy of it; none
// for an unknown channel or when `change` says nothing changed.
template <class F>
std::optional<store::ChannelRecord> change_channel(Engine& engine, const Uuid& channel,
                                                   F&& change) {
  // The caller gets a copy so that it can write the row to the store after the lock is released.
  // `change` runs under the lock and must report whether it altered the record; on false the
  // caller has nothing to store.
  return engine.state().with_write([&](RuntimeStateData& d) {
    std::optional<store::ChannelRecord> copy;
    auto it = d.channels.find(channel);
    if (it == d.channels.end() || !change(it->second)) return copy;
    copy = it->second;
    return copy;
  });
}

SyncCommandResult put_channel_row(Engine& engine, store::ChannelRecord record) {
  // The span covers this one local write, which lives until write_batch has returned.
  const store::StoreWrite w = store::StoreWrite::PutChannel{std::move(record)};
  return written(engine.store().write_batch(std::span(&w, 1)));
}

}  // namespace

// Marks the channel as open, stamps and stores its record, and then asks for what the view needs:
// missed messages, and for personal conversations the members' user records. A failed store write
// returns before any of these requests, though the state in memory has changed by then.
SyncCommandResult handle_command(Engine& engine, C::OpenChannel& c, Instant now,
                                 common::Timestamp wall_now) {
  std::optional<store::ChannelRecord> record = engine.state().with_write([&](RuntimeStateData& d) {
    // Set before the lookup, so it also takes effect for a channel without a record; an empty
    // value means that no channel is open.
    d.open_channel = c.channel;
    std::optional<store::ChannelRecord> copy;
    if (!c.channel) return copy;
    auto it = d.channels.find(*c.channel);
    if (it == d.channels.end()) return copy;
    it->second.last_opened = wall_now;
    copy = it->second;
    return copy;
  });
  if (record) {
    // The id, the guest flag and the members are taken out first because the record is moved into
    // the store write below.
    const Uuid id = record->id;
    const bool guest = record->guest_project.has_value();
    const bool personal =
        record->kind == model::ChannelKind::dm || record->kind == model::ChannelKind::group;
    std::vector<Uuid> members = personal ? record->members : std::vector<Uuid>{};
    if (auto w = put_channel_row(engine, std::move(*record)); !w) return w;
    // A guest channel's lease and members may have changed since it was listed.
    if (guest) engine.request_fetch(FetchRequest{FetchRequest::Channels{{id}}});
    engine.catch_up_channel(id, now);
    if (personal) engine.ensure_users(std::move(members));
  }
  // Reached with a known, an unknown or no open channel alike, since the list of recently opened
  // channels is worth warming in each case.
  engine.warm_channels(now);
  return std::nullopt;
}

SyncCommandResult handle_command(Engine& engine, C::MembershipChanged& c, Instant,
                                 common::Timestamp) {
  // The four settings are overwritten without a comparison, so a known channel is stored and
  // announced even if they were the same. For an unknown channel the command succeeds without a
  // write or an event.
  auto record = change_channel(engine, c.channel, [&](store::ChannelRecord& r) {
    r.notify = c.settings.notify;
    r.muted = c.settings.muted;
    r.hidden = c.settings.hidden;
    r.section = c.settings.section;
    return true;
  });
  if (!record) return std::nullopt;
  if (auto w = put_channel_row(engine, std::move(*record)); !w) return w;
  engine.push_event(account_event(EventKind::SidebarChanged, engine.account_id()));
  engine.push_event(channel_event(EventKind::ChannelChanged, engine.account_id(), c.channel));
  return std::nullopt;
}

// Creates the record or merges into the one already held, then stores it and announces it to the
// sidebar and the channel view.
SyncCommandResult handle_command(Engine& engine, C::PutChannel& c, Instant, common::Timestamp) {
  // A record without an id would be stored as a channel no server message can ever name.
  if (!c.record || c.record->channel.id == Uuid{})
    return std::unexpected(model::CoreError::invalid("channel without an id"));
  const model::Channel& channel = c.record->channel;
  store::ChannelRecord record = engine.state().with_write([&](RuntimeStateData& d) {
    // try_emplace leaves an existing record in place, so what merge_channel does not touch, such
    // as the drafts and the last-opened time, survives. A new record needs its id set here because
    // merge_channel does not copy it.
    auto [it, inserted] = d.channels.try_emplace(channel.id);
    if (inserted) it->second.id = channel.id;
    merge_channel(it->second, channel, &c.record->membership);
    return it->second;
  });
  if (auto w = put_channel_row(engine, std::move(record)); !w) return w;
  engine.push_event(account_event(EventKind::SidebarChanged, engine.account_id()));
  engine.push_event(channel_event(EventKind::ChannelChanged, engine.account_id(), channel.id));
  return std::nullopt;
}

// Stores the channel's draft. The sidebar is told just when a draft appears or goes: from none to
// "hi" sends the event, from "hi" to "hi there" writes the row without one.
SyncCommandResult handle_command(Engine& engine, C::SetDraft& c, Instant, common::Timestamp) {
  const std::optional<std::string> next = draft_value(c.text);
  bool appeared_or_gone = false;
  auto record = change_channel(engine, c.channel, [&](store::ChannelRecord& r) {
    if (r.draft == next) return false;
    // Has to be compared before the assignment below replaces the old draft.
    appeared_or_gone = r.draft.has_value() != next.has_value();
    r.draft = next;
    return true;
  });
  if (!record) return std::nullopt;
  if (auto w = put_channel_row(engine, std::move(*record)); !w) return w;
  if (appeared_or_gone)
    engine.push_event(account_event(EventKind::SidebarChanged, engine.account_id()));
  return std::nullopt;
}

// Keeps one draft per thread root, ordered from oldest to newest change. Setting, replacing and
// clearing all go through the same list; an unchanged text, or clearing a draft that does not
// exist, writes nothing. No view event is sent for thread drafts.
SyncCommandResult handle_command(Engine& engine, C::SetThreadDraft& c, Instant, common::Timestamp) {
  const std::optional<std::string> next = draft_value(c.text);
  auto record = change_channel(engine, c.channel, [&](store::ChannelRecord& r) {
    auto& drafts = r.thread_drafts;
    auto it = std::find_if(drafts.begin(), drafts.end(),
                           [&](const store::ThreadDraft& d) { return d.root == c.root; });
    if (it != drafts.end()) {
      if (next && it->text == *next) return false;
      // The old entry goes in both cases: a cleared draft is finished here, a replaced one is
      // appended again below. With drafts for roots 5, 8 and 9, a new text for 5 gives the order
      // 8, 9, 5.
      drafts.erase(it);
      if (!next) return true;
    } else if (!next) {
      return false;
    }
    // The oldest draft makes room; a replaced one moves to the end as the newest.
    if (drafts.size() >= thread_drafts_max) drafts.erase(drafts.begin());
    drafts.push_back(store::ThreadDraft{c.root, *next});
    return true;
  });
  if (!record) return std::nullopt;
  return put_channel_row(engine, std::move(*record));
}

SyncCommandResult handle_command(Engine& engine, C::SavedChanged& c, Instant,
                                 common::Timestamp wall_now) {
  // Read before anything changes, so a store error leaves the saved list as it was. The message
  // itself is kept inside the saved entry.
  auto message = engine.store().message(c.channel, c.seq);
  TRY_VOID(message);
  const auto* reminder = std::get_if<SavedWithReminder>(&c.saved);
  // Anything but NotSaved counts as saved; the reminder time is filled in just for the alternative
  // that carries one.
  const bool saved = !std::holds_alternative<NotSaved>(c.saved);
  // The lambda returns the whole new list, which keeps the copy in meta equal to the one in the
  // shared state. This must happen before account_meta() builds the row to store.
  engine.meta.saved = engine.state().with_write([&](RuntimeStateData& d) {
    Timestamp created_at = wall_now;
    auto it = std::find_if(d.saved.begin(), d.saved.end(), [&](const store::SavedEntry& s) {
      return s.channel == c.channel && s.seq == c.seq;
    });
    if (it != d.saved.end()) {
      // An entry saved earlier keeps its creation time when, say, just its reminder changes, but
      // it still moves to the front of the list.
      created_at = it->created_at;
      d.saved.erase(it);
    }
    if (saved) {
      d.saved.insert(d.saved.begin(),
                     store::SavedEntry{c.channel, c.seq,
                                       reminder ? std::optional(reminder->remind_at) : std::nullopt,
                                       created_at, std::move(*message)});
    }
    return d.saved;
  });
  const store::StoreWrite w = store::StoreWrite::PutMeta{engine.account_meta()};
  TRY_VOID(engine.store().write_batch(std::span(&w, 1)));
  engine.push_event(account_event(EventKind::SavedChanged, engine.account_id()));
  engine.push_event(account_event(EventKind::SidebarChanged, engine.account_id()));
  // The message view shows the saved mark.
  const std::uint64_t seq = c.seq;
  engine.emit_messages_changed(c.channel, std::span(&seq, 1));
  return std::nullopt;
}

// Removes the channel from memory and then from the store. Leaving a channel that is not held is a
// success without a write or events, so a repeated command does no harm.
SyncCommandResult handle_command(Engine& engine, C::Leave& c, Instant, common::Timestamp) {
  const bool known = engine.state().with_write(
      [&](RuntimeStateData& d) { return d.channels.erase(c.channel) != 0; });
  if (!known) return std::nullopt;
  const store::StoreWrite w = store::StoreWrite::DeleteChannel{c.channel};
  TRY_VOID(engine.store().write_batch(std::span(&w, 1)));
  engine.push_event(channel_event(EventKind::ChannelRemoved, engine.account_id(), c.channel));
  engine.push_event(account_event(EventKind::SidebarChanged, engine.account_id()));
  return std::nullopt;
}

// Removes what the account held through one guest channel, from memory and from the store in a
// single batch, and while connected asks again for what remains. A user known to have another role
// is left alone; when the own record is not known yet, the clean-up goes ahead.
SyncCommandResult handle_command(Engine& engine, C::GuestAccessEnded& c, Instant,
                                 common::Timestamp) {
  const auto& me = engine.meta.me;
  if (me && me->user.role != model::Role::guest) return std::nullopt;
  const Uuid channel = c.channel;

  // Fetches already running belong to the access that ended: their results are dropped.
  engine.session.generation->fetch_add(1);
  engine.queue.pending_fetches.clear();

  // The outbox is handed this list, and the writes added below go into the same batch, so the
  // store sees the whole removal at once.
  std::vector<store::StoreWrite> writes;
  engine.outbox.forget_channel(channel, writes);
  std::erase_if(engine.meta.pending_reads,
                [&](const store::PendingRead& p) { return p.receipt.channel == channel; });
  engine.read_marks.forget_channel(channel);

  // The last channel decides what is asked for later: the result tells whether other channels are
  // still held after this one is erased.
  const bool any_left = engine.state().with_write([&](RuntimeStateData& d) {
    d.channels.erase(channel);
    if (d.open_channel == channel) d.open_channel.reset();
    std::erase_if(d.saved, [&](const store::SavedEntry& s) { return s.channel == channel; });
    std::erase_if(d.threads, [&](const store::ThreadState& t) { return t.channel == channel; });
    std::erase_if(d.typing, [&](const TypingEntry& t) { return t.channel == channel; });
    // What the guest saw of other people goes with the access.
    d.users.clear();
    d.avatars.clear();
    d.avatar_urls.clear();
    d.presences.clear();
    d.groups.clear();
    return !d.channels.empty();
  });
  // meta holds its own copies of the saved and thread lists, so they are trimmed as well before
  // account_meta() is called for the batch.
  std::erase_if(engine.meta.saved,
                [&](const store::SavedEntry& s) { return s.channel == channel; });
  std::erase_if(engine.meta.threads,
                [&](const store::ThreadState& t) { return t.channel == channel; });
  std::erase_if(engine.meta.reminded,
                [&](const store::ReminderTriple& t) { return t.channel == channel; });
  engine.meta.directory_at.reset();

  writes.push_back(store::StoreWrite::DeleteChannel{channel});
  writes.push_back(store::StoreWrite::ClearCaches{});
  writes.push_back(store::StoreWrite::PutMeta{engine.account_meta()});
  TRY_VOID(engine.store().write_batch(writes));

  if (engine.session.connection_phase == 2 || engine.session.connection_phase == 3) {
    if (!engine.meta.me) engine.request_fetch(FetchRequest{FetchRequest::Me{}});
    if (any_left) {
      // The ids are copied under the read lock and requested after it. The remaining channels need
      // their records again because the users and groups were emptied and the pending fetches were
      // dropped.
      std::vector<Uuid> ids = engine.state().with_read([](const RuntimeStateData& d) {
        std::vector<Uuid> out;
        out.reserve(d.channels.size());
        for (const auto& [id, record] : d.channels) out.push_back(id);
        return out;
      });
      engine.request_fetch(FetchRequest{FetchRequest::Channels{std::move(ids)}});
    }
  }
  return std::nullopt;
}

}  // namespace tressavo::core::engine
