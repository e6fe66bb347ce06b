// User events and the account meta record.
#include <algorithm>
#include <limits>

#include "outbox_support.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"

namespace tressavo::core::engine {

namespace {

using namespace outbox_support;
using store::StoreWrite;

// The meta record wins over the shared state, and the result is empty when neither knows the
// account's user. It is a copy: a caller that changes it has to hand it back through set_me.
std::optional<model::Me> current_me(Engine& engine) {
  if (engine.meta.me) return engine.meta.me;
  return engine.state().with_read([](const RuntimeStateData& d) { return d.me; });
}

// What one event changes besides the meta record: its writes and, after they are stored, its
// events.
struct Applied {
  // Only collected here; apply_user_event adds the meta record and hands them to write_all
  // together.
  std::vector<StoreWrite> writes;
  std::vector<CoreEvent> events;
};

void apply_joined(Engine& engine, const protocol::ChannelMembershipData& data, Applied& out) {
  auto record = engine.state().with_write([&](RuntimeStateData& d) {
    // A channel that is already known keeps its record and has the new data merged into it, so a
    // repeated join does not reset it. Only a new record needs its id set.
    auto [it, added] = d.channels.try_emplace(data.channel.id);
    if (added) it->second.id = data.channel.id;
    merge_channel(it->second, data.channel, &data.membership);
    return it->second;
  });
  out.writes.emplace_back(StoreWrite::PutChannel{std::move(record)});
  out.events.push_back(account_event(EventKind::SidebarChanged, engine.account_id()));
  out.events.push_back(
      channel_event(EventKind::ChannelChanged, engine.account_id(), data.channel.id));
}

// Takes the channel out of the shared state and the store for every role. The wider clearing for
// guests needs the account's user to be known; without it only the common part below runs.
void apply_left(Engine& engine, const protocol::ChannelLeftData& data, Applied& out) {
  const Uuid& channel = data.channel;
  const auto me = current_me(engine);
  if (me && me->user.role == model::Role::guest) {
    // A guest keeps nothing of a channel it has left: what it knew of its people came with it.
    engine.session.generation->fetch_add(1);
    // With the set emptied, own_record_missed no longer takes an earlier request for one still
    // under way and can ask again.
    engine.queue.pending_fetches.clear();
    std::erase_if(engine.meta.saved, [&](const auto& s) { return s.channel == channel; });
    std::erase_if(engine.meta.threads, [&](const auto& t) { return t.channel == channel; });
    std::erase_if(engine.meta.reminded, [&](const auto& r) { return r.channel == channel; });
    engine.meta.directory_at.reset();
    engine.state().with_write([&](RuntimeStateData& d) {
      std::erase_if(d.saved, [&](const auto& s) { return s.channel == channel; });
      std::erase_if(d.threads, [&](const auto& t) { return t.channel == channel; });
      // The people are dropped whole, not by channel: users are keyed by user id alone, so an
      // entry does not tell which channel it came from.
      d.users.clear();
      d.avatars.clear();
      d.presences.clear();
      d.groups.clear();
    });
    engine.outbox.forget_channel(channel, out.writes);
    out.writes.emplace_back(StoreWrite::ClearCaches{});
  }
  // A read mark still waiting for a channel that is gone has nothing left to confirm, whatever the
  // role.
  std::erase_if(engine.meta.pending_reads,
                [&](const store::PendingRead& p) { return p.receipt.channel == channel; });
  engine.state().with_write([&](RuntimeStateData& d) { d.channels.erase(channel); });
  out.writes.emplace_back(StoreWrite::DeleteChannel{channel});
  out.events.push_back(channel_event(EventKind::ChannelRemoved, engine.account_id(), channel));
  out.events.push_back(account_event(EventKind::SidebarChanged, engine.account_id()));
}

void apply_read(Engine& engine, const protocol::ReadData& data, Applied& out) {
  // Drops the waiting marks that this event already covers. A read up to 12 removes waiting reads
  // at 10 and 12 but keeps one at 15; an unread mark goes only on the exact same number. Thread
  // marks are left to apply_thread_read.
  std::erase_if(engine.meta.pending_reads, [&](const store::PendingRead& p) {
    const auto& r = p.receipt;
    return r.channel == data.channel && !r.thread_root_seq && r.unread == data.unread &&
           (data.unread ? r.seq == data.seq : r.seq <= data.seq);
  });
  auto record =
      engine.state().with_write([&](RuntimeStateData& d) -> std::optional<store::ChannelRecord> {
        auto it = d.channels.find(data.channel);
        if (it == d.channels.end()) return std::nullopt;
        auto& c = it->second;
        // A read only moves forward: with 12 stored, a late read of 8 leaves 12. Marking unread is
        // the one case that may move it back, so the same 8 is then taken as it is.
        c.last_read_seq = data.unread ? data.seq : std::max(c.last_read_seq, data.seq);
        c.mention_count = data.mention_count;
        return c;
      });
  // For an unknown channel nothing is stored and no channel event is sent, but the sidebar event
  // still goes out.
  if (record) out.writes.emplace_back(StoreWrite::PutChannel{std::move(*record)});
  out.events.push_back(account_event(EventKind::SidebarChanged, engine.account_id()));
  if (record)
    out.events.push_back(
        channel_event(EventKind::ChannelChanged, engine.account_id(), data.channel));
}

void apply_thread_read(Engine& engine, const protocol::ThreadReadData& data, Applied& out) {
  std::erase_if(engine.meta.pending_reads, [&](const store::PendingRead& p) {
    const auto& r = p.receipt;
    return r.channel == data.channel && r.thread_root_seq == data.root_seq && r.seq <= data.seq;
  });
  // The whole updated list is copied back into meta, so the meta record that apply_user_event
  // stores afterwards includes this change.
  engine.meta.threads = engine.state().with_write([&](RuntimeStateData& d) {
    auto it = std::find_if(d.threads.begin(), d.threads.end(), [&](const store::ThreadState& t) {
      return t.channel == data.channel && t.root == data.root_seq;
    });
    if (it == d.threads.end()) {
      // A thread not seen before starts at zero, and the two maxima below then lift it to the
      // event's number.
      d.threads.push_back(store::ThreadState{data.channel, data.root_seq, 0, 0});
      it = std::prev(d.threads.end());
    }
    it->last_read = std::max(it->last_read, data.seq);
    // What has been read must exist, so the last reply is never left behind the last read: reading
    // up to 9 with 7 as the last known reply raises both to 9.
    it->last_reply = std::max(it->last_reply, data.seq);
    return d.threads;
  });
  out.events.push_back(event_writer(engine.account_id(), data.channel)
                           .number("rootSeq", data.root_seq)
                           .event(EventKind::ThreadChanged));
}

void apply_mention(Engine& engine, const protocol::MentionNewData& data, Applied& out) {
  auto record =
      engine.state().with_write([&](RuntimeStateData& d) -> std::optional<store::ChannelRecord> {
        auto it = d.channels.find(data.channel);
        // A mention at or below the read position is not counted: with 20 read, 18 changes nothing
        // and 21 adds one. An unknown channel is skipped the same way, and neither sends an event.
        if (it == d.channels.end() || it->second.last_read_seq >= data.seq) return std::nullopt;
        auto& c = it->second;
        // The count stops at its maximum, since one more would wrap it to zero.
        if (c.mention_count < std::numeric_limits<std::uint32_t>::max()) ++c.mention_count;
        return c;
      });
  if (!record) return;
  out.writes.emplace_back(StoreWrite::PutChannel{std::move(*record)});
  out.events.push_back(account_event(EventKind::SidebarChanged, engine.account_id()));
}

// Keeps the two copies of the user equal; current_me reads either, so changing just one would let
// them drift apart.
void set_me(Engine& engine, std::optional<model::Me> me) {
  engine.meta.me = me;
  engine.state().with_write([&](RuntimeStateData& d) { d.me = std::move(me); });
}

// Preferences cannot be placed without a user record, so in that case the whole record is
// requested instead. The event is sent either way.
void apply_prefs(Engine& engine, const protocol::PrefsChangedData& data, Applied& out) {
  if (auto me = current_me(engine)) {
    me->prefs = data.prefs;
    set_me(engine, std::move(me));
  } else {
    engine.own_record_missed();
  }
  out.events.push_back(account_event(EventKind::PreferencesChanged, engine.account_id()));
}

void apply_saved(Engine& engine, const protocol::SavedChangedData& data, Applied& out) {
  const common::Timestamp wall = engine.wall_clock();
  engine.meta.saved = engine.state().with_write([&](RuntimeStateData& d) {
    // Removing the old entry first keeps one entry per message. Saving again therefore moves it to
    // the front with a new time and reminder, and an event with saved unset ends here as a plain
    // removal.
    std::erase_if(d.saved, [&](const store::SavedEntry& s) {
      return s.channel == data.channel && s.seq == data.seq;
    });
    if (data.saved)
      d.saved.insert(d.saved.begin(),
                     store::SavedEntry{data.channel, data.seq, data.remind_at, wall, std::nullopt});
    return d.saved;
  });
  out.events.push_back(account_event(EventKind::SavedChanged, engine.account_id()));
}

void apply_profile(Engine& engine, const protocol::ProfileChangedData& data, Applied& out) {
  auto me = current_me(engine);
  // The do-not-disturb end is also one of the server-side preferences the page shows.
  bool dnd_changed = false;
  if (me) {
    // Only the user and the do-not-disturb end are replaced; the rest of the record, such as the
    // preferences, stays. The comparison has to come before the assignment, or no change would
    // ever be seen.
    me->user = data.user;
    dnd_changed = me->dnd_until != data.dnd_until;
    me->dnd_until = data.dnd_until;
  } else {
    engine.own_record_missed();
  }
  // When current_me found nothing both copies were already empty, so passing the empty value on
  // loses nothing.
  set_me(engine, std::move(me));
  engine.state().with_write([&](RuntimeStateData& d) { d.users[data.user.id] = data.user; });
  out.writes.emplace_back(StoreWrite::PutUsers{{data.user}});
  out.events.push_back(account_event(EventKind::ProfileChanged, engine.account_id()));
  if (dnd_changed)
    out.events.push_back(account_event(EventKind::PreferencesChanged, engine.account_id()));
}

}  // namespace

store::AccountMeta Engine::account_meta() const { return meta; }

// A request already under way may have been answered before the change that led here, so the flag
// records that another is wanted rather than starting a second one alongside it.
void Engine::own_record_missed() {
  const FetchRequest me{FetchRequest::Me{}};
  if (queue.pending_fetches.contains(me))
    own_record_asked_again = true;
  else
    request_fetch(me);
}

EngineResult Engine::put_meta() {
  std::vector<store::StoreWrite> writes;
  writes.emplace_back(store::StoreWrite::PutMeta{account_meta()});
  return write_all(store(), std::move(writes));
}

// Applies one event in sequence. True means the caller may go on, also after a skipped duplicate;
// false means a hole was found and the close is queued; an error means the write failed.
common::Result<bool, model::CoreError> Engine::apply_user_event(const protocol::UserEvent& event,
                                                                Instant) {
  const std::uint64_t u = meta.user_seq;
  const std::uint64_t s = event.user_seq;
  if (s <= u) return true;
  // With u at 5, event 5 is skipped above, 6 is applied and 8 is a hole. A u of zero means there
  // is no position yet to measure from, so any first number is accepted, even 40.
  if (u != 0 && s > u + 1) {
    // A hole: the next connection's hello asks for the events from u on.
    push_close(protocol::ws_close_normal);
    return false;
  }
  Applied applied;
  std::visit(
      [&](const auto& body) {
        using B = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<B, protocol::ChannelMembershipData>) {
          apply_joined(*this, body, applied);
        } else if constexpr (std::is_same_v<B, protocol::ChannelLeftData>) {
          apply_left(*this, body, applied);
        } else if constexpr (std::is_same_v<B, protocol::ReadData>) {
          apply_read(*this, body, applied);
        } else if constexpr (std::is_same_v<B, protocol::ThreadReadData>) {
          apply_thread_read(*this, body, applied);
        } else if constexpr (std::is_same_v<B, protocol::MentionNewData>) {
          apply_mention(*this, body, applied);
        } else if constexpr (std::is_same_v<B, protocol::PrefsChangedData>) {
          apply_prefs(*this, body, applied);
        } else if constexpr (std::is_same_v<B, protocol::SavedChangedData>) {
          apply_saved(*this, body, applied);
        } else if constexpr (std::is_same_v<B, protocol::ProfileChangedData>) {
          apply_profile(*this, body, applied);
        }
      },
      event.event.value);
  // The sequence number moves only once the event is stored: after a failed write the next
  // hello asks for this event again instead of skipping it.
  store::AccountMeta next = account_meta();
  // The copy is taken after the handler has run, so that it carries the handler's changes to meta
  // along with the new number. A body that matches no handler still moves the number on, and so
  // leaves no hole behind.
  next.user_seq = s;
  applied.writes.emplace_back(store::StoreWrite::PutMeta{std::move(next)});
  TRY_VOID(write_all(store(), std::move(applied.writes)));
  meta.user_seq = s;
  // Events go out last, so whoever reacts to one finds the change already stored.
  for (auto& e : applied.events) push_event(std::move(e));
  return true;
}

}  // namespace tressavo::core::engine
