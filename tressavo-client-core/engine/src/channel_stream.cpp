// The channel event stream: sequence bookkeeping, repairs, catch-up and warm-up.
#include <algorithm>
#include <deque>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "render_source.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/common/markdown.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/channel_seqs.hpp"
#include "tressavo/core/engine/channel_stream.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/event_writer.hpp"
#include "tressavo/core/views/message_view_json.hpp"
#include "tressavo/core/views/render.hpp"

namespace tressavo::core::engine {

namespace {

using store::StoreWrite;

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t recent_catch_up = 10;

// The counters stop at their ends instead of wrapping: one taken from 0 would otherwise show as
// 4294967295.
void add_one(std::uint32_t& n) {
  if (n != u32_max) ++n;
}
void take_one(std::uint32_t& n) {
  if (n != 0) --n;
}

bool is_conversation(model::ChannelKind k) {
  return k == model::ChannelKind::dm || k == model::ChannelKind::group;
}

// Until the own user record is known there is no own id, and callers then treat no message as the
// user's own.
std::optional<Uuid> own_user(const store::AccountMeta& meta) {
  if (meta.me) return meta.me->user.id;
  return std::nullopt;
}

bool has_card(const model::Message& m) {
  return std::any_of(m.attachments.begin(), m.attachments.end(), [](const model::Attachment& a) {
    return std::holds_alternative<model::MessageCard>(a.value);
  });
}

// The channels with a last-opened time, most recently opened first, without `skip`.
std::vector<Uuid> recently_opened(const RuntimeStateData& d, const std::optional<Uuid>& skip) {
  // The pointers lead into the map, so the caller must hold the state lock; what is returned are
  // copies of the ids. Channels opened at the same instant keep the map's order.
  std::vector<const store::ChannelRecord*> opened;
  for (const auto& [id, r] : d.channels) {
    if (r.last_opened && (!skip || id != *skip)) opened.push_back(&r);
  }
  std::stable_sort(opened.begin(), opened.end(), [](const auto* a, const auto* b) {
    return a->last_opened->micros > b->last_opened->micros;
  });
  std::vector<Uuid> ids;
  ids.reserve(opened.size());
  for (const auto* r : opened) ids.push_back(r->id);
  return ids;
}

// The message an edit, deletion, reaction or pin changes; none for other kinds.
std::optional<std::uint64_t> changed_message(const protocol::ChannelEventBody::Value& body) {
  // The cases follow the order of the variant's alternatives, the same numbering as in
  // ChannelEventBatch::apply; the two switches have to change together.
  switch (body.index()) {
    case 1:
      return std::get<1>(body).msg_seq;
    case 2:
      return std::get<2>(body).msg_seq;
    case 3:
      return std::get<3>(body).msg_seq;
    case 4:
      return std::get<4>(body).msg_seq;
    case 5:
      return std::get<5>(body).msg_seq;
    case 6:
      return std::get<6>(body).msg_seq;
    default:
      return std::nullopt;
  }
}

// Marks the operation as a repair of this channel, so that its answer can be matched to the
// channel.
PendingRequest repair_request(const Uuid& channel) {
  PendingRequest p;
  p.kind = PendingRequest::Kind::ChannelRepair;
  p.channel = channel;
  return p;
}

}  // namespace

// Copies the server's description into the local record, and the user's own settings and read
// position when a membership comes with it. Fields the server does not describe, such as drafts
// and the last-opened time, are left as they are.
void merge_channel(store::ChannelRecord& record, const model::Channel& channel,
                   const model::Membership* membership) {
  record.kind = channel.kind;
  record.name = channel.name;
  record.topic = channel.topic;
  // A description without the member list (the channel list's) leaves the known members alone:
  // clearing them would name a conversation after nobody until its own record came again.
  if (channel.members) record.members = *channel.members;
  record.member_count = channel.member_count;
  record.has_guests = channel.has_guests;
  record.guest_project = channel.guest_project;
  record.archived = channel.archived_at.has_value();
  record.created_at = channel.created_at;
  // The description may be older than events already applied, so the last sequence number can rise
  // here but not fall.
  record.last_seq = std::max(record.last_seq, channel.last_seq);
  if (membership) {
    record.role = membership->role;
    record.notify = membership->notify;
    record.muted = membership->muted;
    record.hidden = membership->hidden;
    record.section = membership->sidebar_section;
    record.last_read_seq = membership->last_read_seq;
    record.mention_count = membership->mention_count;
    // Both at zero means that nothing of this channel was loaded yet. With last_seq 120 and
    // joined_seq 100, local and applied start at 100 and just the last 20 count as missing. The
    // smaller value is taken so that applied does not start beyond last_seq.
    if (record.seqs.applied == 0 && record.seqs.floor == 0) {
      // History from before the user joined is not missing.
      const std::uint64_t start = std::min(record.last_seq, membership->joined_seq);
      record.seqs.local = start;
      record.seqs.applied = start;
    }
  }
  record.known = true;
}

ChannelStream::ChannelStream(std::chrono::steady_clock::duration retry_base,
                             std::function<std::uint64_t()> random)
    : retry_base_(retry_base), random_(std::move(random)) {}
ChannelStream::ChannelStream(ChannelStream&&) noexcept = default;
ChannelStream& ChannelStream::operator=(ChannelStream&&) noexcept = default;
ChannelStream::~ChannelStream() = default;

// Collects the rows of a channel state that arrives in several frames and returns them with the
// last one. The exchange leaves the buffer empty for the next state; end_connection drops a
// half-received one.
std::optional<std::vector<protocol::ChannelStateRow>> ChannelStream::gather_state(
    const protocol::ChannelsState& frame) {
  state_rows_.insert(state_rows_.end(), frame.channels.begin(), frame.channels.end());
  if (frame.more) return std::nullopt;
  return std::exchange(state_rows_, {});
}

// Marks the channel as being repaired before the request goes out. catch_up skips a marked
// channel, so the mark must be taken off when the repair ends, as repair_page_applied,
// repair_refused, latest_page_done and end_connection do.
void ChannelStream::start_repair(EngineContext c, const Uuid& channel, std::uint64_t from,
                                 Instant now) {
  repairing_.insert(channel);
  c.out.send_op(protocol::ClientOp{protocol::ClientOp::ChannelEventsSince{channel, from, {}}},
                repair_request(channel), now);
}

// Picks the way to bring a channel up to date: a replay of events when little is missing, or a
// fetch of the newest page when the distance reaches replay_limit or nothing was loaded yet. It
// does nothing when offline, when a repair is running, for an unknown channel, or when no number
// is missing.
void ChannelStream::catch_up(EngineContext c, const Uuid& channel, bool live, Instant now) {
  if (!live || repairing_.contains(channel)) return;
  // The numbers are copied out under the read lock, so the request is made without holding it.
  auto seqs = c.state.with_read([&](const RuntimeStateData& d)
                                    -> std::optional<std::pair<store::ChannelSeqs, std::uint64_t>> {
    auto it = d.channels.find(channel);
    if (it == d.channels.end()) return std::nullopt;
    return std::pair{it->second.seqs, it->second.last_seq};
  });
  if (!seqs) return;
  const auto& [s, last_seq] = *seqs;
  const std::uint64_t missing = missing_count(s, last_seq);
  if (missing == 0) return;
  if (missing < replay_limit && (s.applied != 0 || s.floor != 0)) {
    // The replay starts at local, below the first gap, so it fills the holes as well as the tail.
    // Events above the gap that are already held come again and are turned away by
    // accept_sequence.
    start_repair(c, channel, s.local, now);
  } else {
    c.out.request_fetch(FetchRequest{FetchRequest::Latest{channel}});
  }
}

// Starts queued catch-ups while repair slots are free. A channel that needs nothing or takes the
// page fetch occupies no slot, so the loop goes straight on to the next one. Each end of a repair
// calls this again, which is how the rest of the queue gets its turn.
void ChannelStream::drain_queue(EngineContext c, bool live, Instant now) {
  while (repairing_.size() < max_repairs && !catch_up_queue_.empty()) {
    const Uuid next = catch_up_queue_.front();
    catch_up_queue_.pop_front();
    catch_up(c, next, live, now);
  }
}

// Goes on with a repair after its page was applied, or ends it and gives the slot to the queue. It
// must run after the page's events are in, because the next request continues from the page's last
// sequence number.
void ChannelStream::repair_page_applied(EngineContext c, const protocol::ChannelEvents& page,
                                        bool live, Instant now) {
  // An empty page ends the repair even if it claims more, as there is no last event to continue
  // from. A channel no longer marked gets no further request either.
  if (!page.events.empty() && page.more && repairing_.contains(page.channel)) {
    c.out.send_op(protocol::ClientOp{protocol::ClientOp::ChannelEventsSince{
                      page.channel, page.events.back().seq, {}}},
                  repair_request(page.channel), now);
    return;
  }
  repairing_.erase(page.channel);
  drain_queue(c, live, now);
}

// Ends a repair the server turned down. An unknown channel has its record fetched again, a needed
// resync loads the newest page instead of the events, and other errors just free the slot.
void ChannelStream::repair_refused(EngineContext c, const Uuid& channel, model::ErrorCode code,
                                   bool live, Instant now) {
  repairing_.erase(channel);
  if (code == model::ErrorCode::NotFound) {
    c.out.request_fetch(FetchRequest{FetchRequest::Channels{{channel}}});
  } else if (code == model::ErrorCode::ResyncRequired) {
    c.out.request_fetch(FetchRequest{FetchRequest::Latest{channel}});
  }
  drain_queue(c, live, now);
}

void ChannelStream::latest_page_done(EngineContext c, const Uuid& channel, bool stored, bool live,
                                     Instant now) {
  // A stored page ends the channel's back-off; after a failed one the entry stays for
  // retry_catch_ups.
  if (stored) catch_up_retries_.erase(channel);
  repairing_.erase(channel);
  drain_queue(c, live, now);
}

// Plans another try after a failed catch-up, but just while the channel still lacks messages. If
// live events or another page closed the distance meanwhile, or the channel is gone, the planned
// retry is dropped.
void ChannelStream::catch_up_failed(EngineContext c, const Uuid& channel, bool live, Instant now) {
  if (!live) return;
  const bool behind = c.state.with_read([&](const RuntimeStateData& d) {
    auto it = d.channels.find(channel);
    return it != d.channels.end() && missing_count(it->second.seqs, it->second.last_seq) > 0;
  });
  if (!behind) {
    catch_up_retries_.erase(channel);
    return;
  }
  // The first failure creates the channel's entry, later ones lengthen the same back-off.
  catch_up_retries_[channel].failed(retry_base_, random_, now);
}

// Called again and again while live. The due channels are gathered first, so the walk over the map
// is finished before catch_up starts new requests.
void ChannelStream::retry_catch_ups(EngineContext c, bool live, Instant now) {
  if (!live) return;
  std::vector<Uuid> due;
  for (auto& [channel, retry] : catch_up_retries_) {
    if (retry.take_due(now)) due.push_back(channel);
  }
  for (const Uuid& channel : due) catch_up(c, channel, live, now);
}

// All of this belongs to one connection. A repair mark left over would make catch_up skip the
// channel on the next connection, and half a channel state would mix with the new one.
void ChannelStream::end_connection() {
  repairing_.clear();
  catch_up_queue_.clear();
  catch_up_retries_.clear();
  state_rows_.clear();
}

namespace {

// One input of channel events, applied in order to a copy of the channel's record: what each
// kind of event changes, gathered for the input's one store batch and the events that follow it.
struct ChannelEventBatch {
  ChannelEventBatch(const Uuid& of, std::optional<Uuid> own, bool live_input, Outbox& entries,
                    store::ChannelRecord copy, std::vector<store::ThreadState> followed)
      : channel(of),
        me(own),
        live(live_input),
        outbox(entries),
        record(std::move(copy)),
        threads(std::move(followed)) {}

  // A reference to the caller's id, like the outbox below; the batch must not outlive either.
  const Uuid& channel;
  std::optional<Uuid> me;
  bool live;
  Outbox& outbox;
  store::ChannelRecord record;
  std::vector<store::ThreadState> threads;
  // Read once, so all outbox entries acknowledged by one input carry the same time.
  const common::Timestamp wall = common::now_micros();

  std::vector<StoreWrite> writes;
  // Sequence numbers whose view must be refreshed. A number may appear more than once, and
  // emit_messages_changed uses the repetition to tell that a message was touched again.
  std::vector<std::uint64_t> changed;
  std::vector<std::uint64_t> roots;
  // Points into the caller's events, which have to stay alive until the view events and alerts are
  // made.
  std::vector<const model::Message*> added;
  std::vector<store::OutboxRow> acked;  // outbox entries acknowledged by their message
  bool threads_changed = false;
  bool record_changed = false;
  bool membership_changed = false;

  void apply(const protocol::ChannelEventBody::Value& body) {
    switch (body.index()) {
      case 0:  // message.new
        message_new(std::get<0>(body).message);
        break;
      case 1:  // message.edit
        message_edit(std::get<1>(body));
        break;
      case 2:  // message.delete
        message_delete(std::get<2>(body));
        break;
      case 3:  // reaction.add
        reaction(std::get<3>(body), true);
        break;
      case 4:  // reaction.remove
        reaction(std::get<4>(body), false);
        break;
      case 5:  // pin.add
        pin(std::get<5>(body), true);
        break;
      case 6:  // pin.remove
        pin(std::get<6>(body), false);
        break;
      case 7:  // channel.update
        // The event speaks of the channel and not of this user, so no membership is passed and the
        // own settings and read position stay.
        merge_channel(record, std::get<7>(body).channel, nullptr);
        record_changed = true;
        break;
      case 8:  // member.join
        member_join(std::get<8>(body));
        break;
      case 9:  // member.update
        member_update(std::get<9>(body));
        break;
      case 10:  // member.leave
        member_leave(std::get<10>(body));
        break;
      default:  // a kind this client does not know: its number still counts as applied
        break;
    }
  }

  // Takes a posted message into the batch: thread, outbox entry, read position or mention count,
  // last activity, and the row to store.
  void message_new(const model::Message& m) {
    const bool mine = me && m.author_id == *me;
    if (m.thread_root_seq) thread_reply(m, mine);
    // The client's own id on the message ties it to the outbox entry it was sent from. The entry
    // found is stored together with the message, so both reach the store in one batch.
    if (m.client_msg_id) {
      if (const auto* entry = outbox.acknowledge_by_event(*m.client_msg_id, m.seq, wall))
        acked.push_back(*entry);
    }
    if (mine) {
      // Whoever posts a message has read up to it, so the own read position rises to its number.
      record.last_read_seq = std::max(record.last_read_seq, m.seq);
    } else if (live && is_conversation(record.kind) && m.author_kind == model::AuthorKind::user &&
               m.seq > record.last_read_seq) {
      add_one(record.mention_count);
    }
    if (!record.last_activity || record.last_activity->micros < m.created_at.micros) {
      record.last_activity = m.created_at;
    }
    changed.push_back(m.seq);
    writes.emplace_back(StoreWrite::PutMessage{m});
    added.push_back(&m);
  }

  // A reply in a thread: the thread is followed when it was, or when the reply is the user's.
  void thread_reply(const model::Message& m, bool mine) {
    const std::uint64_t root = *m.thread_root_seq;
    auto t = std::find_if(threads.begin(), threads.end(), [&](const store::ThreadState& s) {
      return s.channel == channel && s.root == root;
    });
    if (mine || t != threads.end()) {
      if (t == threads.end()) {
        threads.push_back(store::ThreadState{channel, root, 0, 0});
        // push_back may have moved the vector's contents, so the iterator is taken anew.
        t = threads.end() - 1;
      }
      t->last_reply = std::max(t->last_reply, m.seq);
      if (mine) t->last_read = std::max(t->last_read, m.seq);
      threads_changed = true;
    }
    writes.emplace_back(StoreWrite::ThreadReply{channel, root, m.created_at});
    // The root is shown again too, since its row changes with the reply.
    changed.push_back(root);
    roots.push_back(root);
  }

  void message_edit(const protocol::MessageEditData& e) {
    changed.push_back(e.msg_seq);
    writes.emplace_back(
        StoreWrite::EditMessage{channel, e.msg_seq, e.body, e.attachments, e.edited_at});
  }

  void message_delete(const protocol::MessageDeleteData& e) {
    changed.push_back(e.msg_seq);
    writes.emplace_back(StoreWrite::DeleteMessage{channel, e.msg_seq, e.deleted_at});
  }

  // Adding and removing share one write, told apart by `add`. The record itself does not change,
  // so no channel event follows from this.
  void reaction(const protocol::ReactionData& e, bool add) {
    changed.push_back(e.msg_seq);
    writes.emplace_back(StoreWrite::React{channel, e.msg_seq, e.emoji, e.user, add});
  }

  // The counter moves on its own without looking at the message, which relies on each event being
  // applied once, as accept_sequence ensures for numbers that count as held.
  void pin(const protocol::PinData& e, bool add) {
    if (add) {
      add_one(record.pinned_count);
    } else {
      take_one(record.pinned_count);
    }
    changed.push_back(e.msg_seq);
    writes.emplace_back(StoreWrite::SetPinned{channel, e.msg_seq, add});
    record_changed = true;
  }

  // The count is kept for each kind of channel, but the member list is extended just for dms and
  // groups, and without duplicates.
  void member_join(const protocol::MemberData& e) {
    add_one(record.member_count);
    if (is_conversation(record.kind) &&
        std::find(record.members.begin(), record.members.end(), e.user) == record.members.end()) {
      record.members.push_back(e.user);
    }
    membership_changed = true;
    record_changed = true;
  }

  void member_update(const protocol::MemberData& e) {
    // Another member's new role is not kept in the record; just the user's own is.
    if (me && e.user == *me) record.role = e.role;
    record_changed = true;
  }

  void member_leave(const protocol::MemberLeaveData& e) {
    take_one(record.member_count);
    // Does nothing when the user is not in the list, which is usual for channels whose members are
    // not kept here.
    std::erase(record.members, e.user);
    membership_changed = true;
    record_changed = true;
  }
};

}  // namespace

// Applies one input of events, live or replayed, to a copy of the channel's record and writes
// everything in one batch. The shared state and the views follow after the write has succeeded, so
// on a store error the copy is dropped, sequence numbers included, and the same events can be
// applied when they come again.
EngineResult Engine::apply_channel_events(const Uuid& channel,
                                          std::span<const protocol::ChannelEvent> events, bool live,
                                          Instant now) {
  auto found =
      state().with_read([&](const RuntimeStateData& d) -> std::optional<store::ChannelRecord> {
        auto it = d.channels.find(channel);
        if (it == d.channels.end()) return std::nullopt;
        return it->second;
      });
  if (!found) {
    // Events may arrive before the channel's record. They are applied to an empty one with `known`
    // unset, and the description is fetched to fill it in.
    found.emplace();
    found->id = channel;
    request_fetch(FetchRequest{FetchRequest::Channels{{channel}}});
  }
  ChannelEventBatch batch(channel, own_user(meta), live, outbox, std::move(*found), meta.threads);
  for (const protocol::ChannelEvent& ev : events) {
    // Zero is no valid sequence number, and an event of another channel would disturb this one's
    // numbering.
    if (ev.channel != channel || ev.seq == 0) continue;
    // A live change to a message inside a hole would find no row to change, and the repair
    // replays the message as it was posted: the change stays missing and is replayed after it.
    // A replay applies what it brings, so a message the server no longer has cannot hold the
    // hole open for good.
    if (live) {
      const auto target = changed_message(ev.event.value);
      // Suppose 11 is missing and an edit of 11 arrives as event 14. Number 14 is then left
      // missing as well, and a replay from 10 brings the message first and its edit after it.
      if (target && !holds_sequence(batch.record.seqs, *target)) {
        if (!holds_sequence(batch.record.seqs, ev.seq)) {
          leave_missing(batch.record.seqs, ev.seq);
          batch.record.last_seq = std::max(batch.record.last_seq, ev.seq);
        }
        continue;
      }
    }
    // Turns away duplicates, for example an event that came live and once more in a repair page;
    // counters such as pins and members would otherwise move twice.
    if (!accept_sequence(batch.record.seqs, ev.seq)) continue;
    batch.record.last_seq = std::max(batch.record.last_seq, ev.seq);
    batch.apply(ev.event.value);
  }

  // Written even if no event was applied, since a number left missing changes the record too.
  batch.writes.emplace_back(StoreWrite::PutChannel{batch.record});
  for (const auto& entry : batch.acked) batch.writes.emplace_back(StoreWrite::PutOutbox{entry});
  std::vector<store::ThreadState> old_threads;
  if (batch.threads_changed) {
    // The new threads must be in meta before account_meta() builds the row. The old ones are kept
    // aside to be put back if the batch fails.
    old_threads = std::exchange(meta.threads, batch.threads);
    batch.writes.emplace_back(StoreWrite::PutMeta{account_meta()});
  }
  if (auto w = store().write_batch(batch.writes); !w) {
    if (batch.threads_changed) meta.threads = std::move(old_threads);
    return std::unexpected(std::move(w).error());
  }

  // Installed now that the store holds the same record. The open channel is read under the same
  // lock for the decision about the event below.
  const auto open = state().with_write([&](RuntimeStateData& d) {
    d.channels[channel] = batch.record;
    if (batch.threads_changed) d.threads = meta.threads;
    return d.open_channel;
  });
  // The entries leave flight just after their acknowledged state is stored; pump_outbox at the end
  // can then send what waited behind them.
  for (const auto& entry : batch.acked) outbox.end_in_flight(entry.channel);
  // Each new message's markup is parsed here once; everything below reads that parse.
  std::vector<FreshMessage> fresh;
  fresh.reserve(batch.added.size());
  for (const model::Message* m : batch.added)
    fresh.push_back(FreshMessage{m, common::markdown::parse_markdown(m->body)});
  if (!batch.changed.empty()) emit_messages_changed(channel, batch.changed, fresh);
  // One event for each reply, so a thread that got two replies in this input is announced twice.
  for (std::uint64_t root : batch.roots) {
    push_event(EventWriter(account_id())
                   .id("channelId", channel)
                   .number("rootSeq", root)
                   .event(EventKind::ThreadChanged));
  }
  // The join and leave events carry just a user, so the full record is fetched to bring the member
  // data in line.
  if (batch.membership_changed) request_fetch(FetchRequest{FetchRequest::Channels{{channel}}});
  if (batch.record_changed || open == channel) {
    push_event(channel_event(EventKind::ChannelChanged, account_id(), channel));
  }
  push_event(account_event(EventKind::SidebarChanged, account_id()));

  // A mention of a group this client does not know asks for the groups once.
  for (const FreshMessage& f : fresh) {
    // A plain text search first, so that messages without a group mention skip the collecting and
    // the lock.
    if (f.message->body.find("<!group:") == std::string::npos) continue;
    const auto mentioned = common::markdown::collect_mentions(f.body);
    const bool unknown = state().with_read([&](const RuntimeStateData& d) {
      return std::any_of(
          mentioned.group_ids.begin(), mentioned.group_ids.end(), [&](const Uuid& g) {
            return std::none_of(d.groups.begin(), d.groups.end(),
                                [&](const model::UserGroup& u) { return u.id == g; });
          });
    });
    if (unknown) {
      request_fetch(FetchRequest{FetchRequest::Groups{}});
      // The request brings the groups as a whole, so one unknown group is enough and the other
      // messages need no look.
      break;
    }
  }
  raise_alerts(batch.record, fresh);

  // A hole remains and no repair is on its way, so one is started. During a running repair its own
  // pages close the hole.
  if (!batch.record.seqs.gaps.empty() && !stream.repairing().contains(channel))
    catch_up_channel(channel, now);
  if (!batch.acked.empty()) pump_outbox(now);
  return {};
}

// Decides which new messages deserve a notification and builds it. Names, label and previews are
// resolved in one pass under the read lock; the events are written and pushed after it is
// released.
void Engine::raise_alerts(const store::ChannelRecord& record,
                          std::span<const FreshMessage> messages) {
  if (messages.empty() || record.notify == model::NotifyLevel::none) return;
  const auto me = own_user(meta);
  std::vector<const FreshMessage*> candidates;
  for (const FreshMessage& f : messages) {
    // Own messages and ones already deleted raise no alert.
    if ((me && f.message->author_id == *me) || f.message->deleted_at) continue;
    candidates.push_back(&f);
  }
  if (candidates.empty()) return;
  std::vector<Uuid> ids;
  // The ids of the people involved are gathered before the lock, because the render context is
  // made for exactly this list.
  for (const FreshMessage* f : candidates) views::message_user_ids(*f->message, f->body, ids);
  const common::Timestamp wall = common::now_micros();
  struct Alert {
    const model::Message* message;
    bool mentioned;
    views::Participant author;
    std::string body;
  };
  std::vector<Alert> alerts;
  std::string label;
  std::string company;
  state().with_read([&](const RuntimeStateData& d) {
    const EngineContextSource source(d, &record, wall);
    const views::RenderContext context = source.context(ids);
    label = views::channel_label(record, source.source());
    if (d.me) company = d.me->company.name;
    for (const FreshMessage* f : candidates) {
      const model::Message* m = f->message;
      // A message with a card takes its mentions from the card as well as the body, hence the
      // separate path.
      const bool mentioned = has_card(*m) ? views::mentions_me(views::card_mentions(*m, f->body),
                                                               m->author_id, context)
                                          : views::mentions_me(f->body, m->author_id, context);
      // At level `all` a muted channel alerts just for mentions and an unmuted one for each
      // message. At the remaining level a channel needs a mention, while a dm or group alerts for
      // each message.
      const bool alert = record.notify == model::NotifyLevel::all
                             ? mentioned || !record.muted
                             : mentioned || is_conversation(record.kind);
      if (!alert) continue;
      // A message in a dm or group is flagged as a mention even if it names nobody, in line with
      // how message_new counts it.
      alerts.push_back(
          Alert{m, mentioned || is_conversation(record.kind),
                views::resolve_author(context, m->author_id, m->author_kind, m->author_name),
                views::message_preview(*m, f->body, context)});
    }
  });
  if (alerts.empty()) return;
  // The fields every alert of this input shares are written once and copied.
  EventWriter head;
  head.out().key("notification");
  head.out().map(0);
  head.id("accountId", account_id());
  head.text("companyName", company).text("channelLabel", label).id("channelId", record.id);
  views::ParticipantTexts people;
  for (auto& a : alerts) {
    // The copy carries the shared start with its map still open; end_map below closes it in this
    // copy, and `head` stays ready for the next alert.
    EventWriter w = head;
    // Literal keys straight to the writer: each goes out with its separator in one append.
    views::JsonWriter& out = w.out();
    out.key("seq");
    out.uint(a.message->seq);
    if (a.message->thread_root_seq) {
      out.key("threadRootSeq");
      out.uint(*a.message->thread_root_seq);
    }
    out.key("author");
    people.write(a.author, out);
    out.key("body");
    out.str(a.body);
    out.key("mentionsMe");
    out.boolean(a.mentioned);
    out.key("sound");
    out.boolean(true);
    out.end_map();
    CoreEvent alert = w.event(EventKind::Notify);
    alert.mentions_me = a.mentioned;
    // The same facts as plain fields beside the written event. The body is moved, so this has to
    // come after out.str(a.body).
    alert.note = AlertNote{account_id(),   company,           label,
                           record.id,      a.message->seq,    a.message->thread_root_seq,
                           a.author.name,  std::move(a.body), a.mentioned,
                           /*sound=*/true, /*reminder=*/false};
    push_alert(std::move(alert));
  }
}

// Renders the given messages and sends them as one "upserted" event. Freshly posted ones are
// rendered from the input, the rest are read from the store, so the caller must have written its
// batch before.
void Engine::emit_messages_changed(const Uuid& channel, std::span<const std::uint64_t> seqs,
                                   std::span<const FreshMessage> fresh) {
  auto record =
      state().with_read([&](const RuntimeStateData& d) -> std::optional<store::ChannelRecord> {
        auto it = d.channels.find(channel);
        if (it == d.channels.end()) return std::nullopt;
        return it->second;
      });
  std::vector<std::uint64_t> wanted(seqs.begin(), seqs.end());
  // Sorting brings repeated numbers together, so each message is rendered once however often it
  // was touched.
  std::sort(wanted.begin(), wanted.end());
  // The fresh messages in sequence order (an input accepts each number once), walked beside
  // the wanted numbers.
  std::vector<const FreshMessage*> by_seq;
  by_seq.reserve(fresh.size());
  for (const FreshMessage& f : fresh) by_seq.push_back(&f);
  std::sort(by_seq.begin(), by_seq.end(), [](const FreshMessage* a, const FreshMessage* b) {
    return a->message->seq < b->message->seq;
  });
  auto next_fresh = by_seq.begin();
  // The messages shown with their parsed bodies; the two lists are reserved whole, so the
  // pointers into them stay put.
  std::vector<model::Message> read_back;
  std::vector<common::markdown::MarkdownDoc> read_back_bodies;
  read_back.reserve(wanted.size());
  read_back_bodies.reserve(wanted.size());
  std::vector<std::pair<const model::Message*, const common::markdown::MarkdownDoc*>> shown;
  shown.reserve(wanted.size());
  for (auto it = wanted.begin(); it != wanted.end();) {
    const std::uint64_t seq = *it;
    const auto same_end = std::upper_bound(it, wanted.end(), seq);
    // A message posted as 41 and then edited in the same input appears twice. The posted text is
    // out of date by then, so it is read back; 42, named once, is rendered as it came.
    const bool touched_again = same_end - it > 1;
    it = same_end;
    while (next_fresh != by_seq.end() && (*next_fresh)->message->seq < seq) ++next_fresh;
    const FreshMessage* written =
        next_fresh != by_seq.end() && (*next_fresh)->message->seq == seq ? *next_fresh : nullptr;
    // A message written by this very input whose sequence number nothing else touched is
    // rendered as written; anything else is read back as the store merged it.
    if (written && !touched_again) {
      shown.emplace_back(written->message, &written->body);
      continue;
    }
    auto m = store().message(channel, seq);
    // A message the store does not have, or cannot read, is left out and the others are still
    // sent.
    if (!m || !*m) continue;
    // Moved into the list before parsing, so both the message and its body are at their final
    // address when the pointers are taken.
    read_back.push_back(std::move(**m));
    read_back_bodies.push_back(common::markdown::parse_markdown(read_back.back().body));
    shown.emplace_back(&read_back.back(), &read_back_bodies.back());
  }
  // The authors' and mentioned users' ids; those of user-written messages are made known.
  std::vector<Uuid> ids;
  std::vector<Uuid> authors;
  for (const auto& [m, body] : shown) {
    // Remembers where this message's ids begin, so just those are copied to `authors` when a user
    // wrote it.
    const std::size_t from = ids.size();
    views::message_user_ids(*m, *body, ids);
    if (m->author_kind == model::AuthorKind::user)
      authors.insert(authors.end(), ids.begin() + static_cast<std::ptrdiff_t>(from), ids.end());
  }
  ensure_users(std::move(authors));
  const common::Timestamp wall = common::now_micros();
  std::vector<views::MessageView> rendered;
  rendered.reserve(shown.size());
  state().with_read([&](const RuntimeStateData& d) {
    // Without a record the messages are still rendered, just without the channel's context.
    const EngineContextSource source(d, record ? &*record : nullptr, wall);
    const views::RenderContext context = source.context(ids);
    for (const auto& [m, body] : shown)
      rendered.push_back(views::render_message(context, *m, nullptr, *body));
  });
  EventWriter w(account_id());
  w.id("channelId", channel);
  views::write_message_views("upserted", rendered, w.out());
  w.value("removed", [](views::JsonWriter& out) {
    out.array(0);
    out.end_array();
  });
  push_event(w.event(EventKind::MessagesChanged));
}

// Takes the server's full list of channels after a connect and brings the session to its working
// state. Memory is changed first, then all rows and the account meta are stored in one batch, and
// after that come the fetches, catch-ups and the switch to Online. A failed write returns early,
// with the phase unchanged and the resync still requested.
EngineResult Engine::apply_channels_state(const protocol::ChannelsState& frame, Instant now) {
  auto gathered = stream.gather_state(frame);
  // More frames follow; nothing is applied until the list is complete, as a partial one would
  // delete the channels still to come.
  if (!gathered) return {};
  const std::vector<protocol::ChannelStateRow> rows = std::move(*gathered);

  std::vector<StoreWrite> writes;
  std::vector<Uuid> describe;
  std::vector<Uuid> reload;
  state().with_write([&](RuntimeStateData& d) {
    std::set<Uuid> listed;
    for (const auto& row : rows) listed.insert(row.channel);
    // The list is complete, so a channel it does not name is no longer the user's and goes from
    // memory and store.
    for (auto it = d.channels.begin(); it != d.channels.end();) {
      if (listed.contains(it->first)) {
        ++it;
        continue;
      }
      writes.emplace_back(StoreWrite::DeleteChannel{it->first});
      it = d.channels.erase(it);
    }
    for (const auto& row : rows) {
      auto [it, added] = d.channels.try_emplace(row.channel);
      store::ChannelRecord& r = it->second;
      if (added) r.id = row.channel;
      // Records are fetched for channels not yet described, for guest channels, and for all of
      // them in a resync.
      if (!r.known || session.resync_requested || r.guest_project) describe.push_back(row.channel);
      if (row.last_seq < r.seqs.applied) {
        // The server's history is shorter than ours (restored or rewritten): start over there.
        r.seqs = store::ChannelSeqs{row.last_seq, row.last_seq, {}, 0};
        reload.push_back(row.channel);
      }
      // Set outright and not as a maximum, because the server's number may be lower than ours, as
      // in the case above.
      r.last_seq = row.last_seq;
      r.last_read_seq = row.last_read_seq;
      r.mention_count = row.mention_count;
      // Has to come after the server's numbers are copied in, as it puts the user's still pending
      // reads on top of them.
      ReadMarks::apply_pending_reads(meta.pending_reads, r);
      writes.emplace_back(StoreWrite::PutChannel{r});
    }
  });
  // Rows naming one channel twice describe it once.
  std::sort(describe.begin(), describe.end());
  describe.erase(std::unique(describe.begin(), describe.end()), describe.end());

  const store::AccountMeta before = meta;
  // With 70 held and 50 in the welcome, an ordinary start keeps 70, while a resync takes 50
  // because the server's count is then the one to follow.
  if (session.hello_user_seq == 0 || session.resync_requested) {
    meta.user_seq = session.resync_requested ? stream.welcome_user_seq()
                                             : std::max(meta.user_seq, stream.welcome_user_seq());
  }
  meta.synced_at = common::now_micros();
  writes.emplace_back(StoreWrite::PutMeta{account_meta()});
  if (auto w = store().write_batch(writes); !w) {
    // The rows are gone; the server sends them again after the reconnect this failure causes.
    meta.user_seq = before.user_seq;
    meta.synced_at = before.synced_at;
    return std::unexpected(std::move(w).error());
  }

  if (!describe.empty()) request_fetch(FetchRequest{FetchRequest::Channels{describe}});
  for (const Uuid& c : reload) request_fetch(FetchRequest{FetchRequest::Latest{c}});

  // Cleared after its last use above and after the write, so a failure keeps the request. Phase 3
  // must be set before warm_channels below, which returns at once in any other phase.
  session.resync_requested = false;
  session.connection_phase = 3;
  flush_reads(now);
  first_pass_done = true;
  presence.renew_presence_subscription(context(), session.live(), me_id(), now);
  request_fetch(FetchRequest{FetchRequest::Saved{}});
  request_fetch(FetchRequest{FetchRequest::Threads{}});
  request_fetch(FetchRequest{FetchRequest::Groups{}});
  refresh_directory(common::now_micros());

  load_company_logo();

  // Session start: the open channel and the most recently opened ones now, channels with
  // unread mentions through the queue.
  std::vector<Uuid> first;
  std::deque<Uuid> later;
  state().with_read([&](const RuntimeStateData& d) {
    // The open channel may just have been removed with the unlisted ones, so it counts only if a
    // record is left.
    const auto open = d.open_channel && d.channels.contains(*d.open_channel)
                          ? d.open_channel
                          : std::optional<Uuid>();
    auto recent = recently_opened(d, open);
    // Together with the open channel at most eleven are caught up at once; recently_opened leaves
    // the open one out, so it is not named twice.
    if (recent.size() > recent_catch_up) recent.resize(recent_catch_up);
    if (open) first.push_back(*open);
    first.insert(first.end(), recent.begin(), recent.end());
    for (const auto& [id, r] : d.channels) {
      if (r.mention_count == 0) continue;
      if (std::find(first.begin(), first.end(), id) != first.end()) continue;
      later.push_back(id);
    }
  });
  for (const Uuid& c : first) catch_up_channel(c, now);
  // The queue is filled first and then drained as far as max_repairs allows; the rest start as
  // repairs end.
  stream.queue_catch_ups(std::move(later));
  stream.drain_queue(context(), session.live(), now);
  warm_channels(now);
  pump_outbox(now);
  set_connection(ConnectionState::Online);
  push_event(account_event(EventKind::SidebarChanged, account_id()));
  return {};
}

// Handles a short notice that a channel has a new message without bringing the message. The
// record's last number and mention count move, and the sidebar follows; an unknown channel has its
// description fetched instead.
EngineResult Engine::apply_channel_bump(const protocol::ChannelBump& bump, Instant now) {
  enum class Outcome { Unknown, Unchanged, Changed };
  store::ChannelRecord copy;
  std::optional<Uuid> open;
  const Outcome outcome = state().with_write([&](RuntimeStateData& d) {
    auto it = d.channels.find(bump.channel);
    if (it == d.channels.end()) return Outcome::Unknown;
    // A repeated or late bump ends here, so its mention is not counted twice. With last_seq at 30,
    // a bump to 31 is taken once.
    if (it->second.last_seq >= bump.seq) return Outcome::Unchanged;
    it->second.last_seq = bump.seq;
    if (bump.mention) add_one(it->second.mention_count);
    copy = it->second;
    open = d.open_channel;
    return Outcome::Changed;
  });
  if (outcome == Outcome::Unknown) {
    request_fetch(FetchRequest{FetchRequest::Channels{{bump.channel}}});
    return {};
  }
  if (outcome == Outcome::Unchanged) return {};
  const StoreWrite write{StoreWrite::PutChannel{std::move(copy)}};
  TRY_VOID(store().write_batch(std::span<const StoreWrite>(&write, 1)));
  // Just the open channel loads the message now. Others keep the raised last_seq, so missing_count
  // shows them as behind when they are caught up later.
  if (open == bump.channel) catch_up_channel(bump.channel, now);
  push_event(account_event(EventKind::SidebarChanged, account_id()));
  return {};
}

EngineResult Engine::apply_channel_events_page(const protocol::ChannelEvents& page, Instant now) {
  // Passed as not live: replayed changes are applied to whatever they name, and mentions are not
  // counted. A failed write returns before the repair moves on, so no later page is requested on
  // top of one that was not stored.
  if (auto r = apply_channel_events(page.channel, page.events, false, now); !r) return r;
  stream.repair_page_applied(context(), page, session.live(), now);
  return {};
}

// Stores a page of history, the newest or an older one, and adjusts the channel's numbers to it.
// Messages and record go into one batch, and the shared state takes the new record after the
// write.
EngineResult Engine::apply_message_page(const Uuid& channel, const model::MessagePage& page,
                                        bool latest, Instant) {
  ensure_authors(page.messages);
  auto record = state().with_read([&](const RuntimeStateData& d) {
    auto it = d.channels.find(channel);
    if (it != d.channels.end()) return it->second;
    // A page can come for a channel without a record; a placeholder holds its numbers until the
    // fetch requested below describes it.
    store::ChannelRecord placeholder;
    placeholder.id = channel;
    return placeholder;
  });
  std::vector<StoreWrite> writes;
  writes.reserve(page.messages.size() + 1);
  for (const auto& m : page.messages) {
    // A page holds the channel's own messages; anything else is not stored under it.
    if (m.channel != channel || m.seq == 0) continue;
    writes.emplace_back(StoreWrite::PutMessage{m});
  }
  apply_page_to_seqs(record.seqs, page.messages, page.has_more_before, latest);
  writes.emplace_back(StoreWrite::PutChannel{record});
  TRY_VOID(store().write_batch(writes));
  // Read before the record is moved into the state on the next line.
  const bool known = record.known;
  state().with_write([&](RuntimeStateData& d) { d.channels[channel] = std::move(record); });
  if (latest || !known) request_fetch(FetchRequest{FetchRequest::Channels{{channel}}});
  // A page may replace or extend the stored history, so the view is told to load its timeline anew
  // instead of getting single messages.
  push_event(channel_event(EventKind::TimelineReset, account_id(), channel));
  return {};
}

// Sends the server the channels most likely to be opened next, the open one first and then by last
// use. It is skipped before the channel state has been applied.
void Engine::warm_channels(Instant now) {
  if (session.connection_phase != 3) return;
  auto ids = state().with_read([&](const RuntimeStateData& d) {
    std::vector<Uuid> list;
    if (d.open_channel) list.push_back(*d.open_channel);
    auto recent = recently_opened(d, d.open_channel);
    list.insert(list.end(), recent.begin(), recent.end());
    return list;
  });
  // Cut from the end, so the channels opened longest ago are the ones left out.
  if (ids.size() > limits.warm_max) ids.resize(limits.warm_max);
  if (ids.empty()) return;
  push_op(protocol::ClientOp{protocol::ClientOp::ChannelsWarm{std::move(ids)}}, now);
}

}  // namespace tressavo::core::engine
