// Presence, typing, status and calls: the short-lived social signals of the live session and
// the user's own status.
#include <algorithm>
#include <cctype>
#include <set>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/presence_and_calls.hpp"
#include "tressavo/core/engine/presence_view.hpp"
#include "tressavo/core/views/message_view_json.hpp"
#include "velmora/account/service_url.hpp"
#include "view_events.hpp"

namespace tressavo::core::engine {

namespace {

using namespace std::chrono_literals;

// Keeps who is present, who is typing and which calls are ringing, and turns changes into events
// for the page. Server messages arrive through PresenceAndCalls, which updates the runtime state
// or its two ring maps and then pushes an event; the page's commands arrive through the
// handle_command overloads, which check, update the same data and send an operation. Typing
// entries and rings carry a deadline and end only when the expire methods are called with a later
// or equal Instant. Calls are matched across all of this by the text form of their id.
inline constexpr auto typing_lasts = 5s;
inline constexpr auto ring_lasts = 45s;
inline constexpr std::size_t presence_sub_cap = 500;
inline constexpr std::size_t decline_reply_max_chars = 200;

// The final return covers a value outside the enum, which then shows as offline.
views::PresenceState presence_state(core::protocol::PresenceState s) {
  switch (s) {
    case core::protocol::PresenceState::active:
      return views::PresenceState::active;
    case core::protocol::PresenceState::away:
      return views::PresenceState::away;
    case core::protocol::PresenceState::offline:
      return views::PresenceState::offline;
  }
  return views::PresenceState::offline;
}

// Made from the parsed id, not from text as received, so both ring maps and the commands use one
// spelling of the same call.
std::string call_key(const Uuid& call_id) { return common::to_string(call_id); }

// Drops the parser's own error; the command handlers answer with "invalid call id" instead.
std::optional<Uuid> parse_call_id(std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id) return std::nullopt;
  return *id;
}

using CallEnd = PresenceAndCalls::CallEnd;

std::string_view call_end_text(CallEnd how) {
  switch (how) {
    case CallEnd::Answered:
      return "answered";
    case CallEnd::Declined:
      return "declined";
    case CallEnd::Cancelled:
      return "cancelled";
    case CallEnd::Missed:
      return "missed";
    case CallEnd::Failed:
      return "failed";
  }
  return "failed";
}

// Trimmed of white space, then cut to its first `max` characters (UTF-8 sequences kept whole).
std::optional<std::string> decline_reply(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::size_t end = 0;
  // Counts characters while end counts bytes. For a two-byte letter, end goes to 1 and the inner
  // loop takes it to 2 past the continuation byte, which is one character; 200 such letters give
  // 400 bytes.
  for (std::size_t chars = 0; end < s.size() && chars < decline_reply_max_chars; ++chars) {
    ++end;
    while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
  }
  // Text that is empty or only white space becomes no reply at all rather than an empty one.
  if (end == 0) return std::nullopt;
  return std::string(s.substr(0, end));
}

// The keys "by" and "reply" are left out when absent. An expired or refused ring has neither,
// since no person ended it.
CoreEvent call_ended(const Uuid& account, const Uuid& channel, const std::string& call_id,
                     CallEnd how, const std::optional<views::Participant>& by,
                     const std::optional<std::string>& reply) {
  EventWriter w(account);
  w.id("channelId", channel).text("callId", call_id).text("end", call_end_text(how));
  if (by) w.value("by", [&](views::JsonWriter& out) { views::write_participant(*by, out); });
  if (reply) w.text("reply", *reply);
  return w.event(EventKind::CallEnded);
}

// The event's presence record: every key, absent texts and times as null.
void write_presence(const views::PresenceView& p, views::JsonWriter& out) {
  auto optional_text = [&](std::string_view key, const std::optional<std::string>& t) {
    out.key(key);
    if (t) {
      out.str(*t);
    } else {
      out.nil();
    }
  };
  auto optional_time = [&](std::string_view key, const std::optional<common::Timestamp>& t) {
    out.key(key);
    if (t) {
      views::write_timestamp(*t, out);
    } else {
      out.nil();
    }
  };
  // The number has to match the keys written below; adding a key means raising it.
  out.map(8);
  out.key("user");
  views::write_uuid(p.user, out);
  out.key("state");
  out.str(views::presence_state_text(p.state));
  optional_text("statusText", p.status_text);
  optional_text("statusEmoji", p.status_emoji);
  optional_time("inMeetingUntil", p.in_meeting_until);
  optional_time("dndUntil", p.dnd_until);
  out.key("dnd");
  out.boolean(p.dnd);
  out.key("inMeeting");
  out.boolean(p.in_meeting);
  out.end_map();
}

// Takes the read lock itself, for callers that do not hold it; code already inside with_read calls
// person_of directly.
views::Participant person(RuntimeState& state, const Uuid& user) {
  return state.with_read([&](const RuntimeStateData& d) { return person_of(d, user); });
}

}  // namespace

// Judges a presence at one moment. A status whose end has been reached is dropped, one without an
// end stays. The two times are passed on even when past, while the flags compare strictly: with
// dnd_until at 1000, dnd is true at 999 and false at 1000, and dnd_until is 1000 in both views.
views::PresenceView presence_snapshot(const core::protocol::Presence& presence,
                                      common::Timestamp now) {
  views::PresenceView v;
  v.user = presence.user;
  v.state = presence_state(presence.state);
  if (presence.status &&
      !(presence.status->until && presence.status->until->micros <= now.micros)) {
    v.status_text = presence.status->text;
    v.status_emoji = presence.status->emoji;
  }
  v.in_meeting_until = presence.in_meeting_until;
  v.dnd_until = presence.dnd_until;
  v.in_meeting = presence.in_meeting_until && presence.in_meeting_until->micros > now.micros;
  v.dnd = presence.dnd_until && presence.dnd_until->micros > now.micros;
  return v;
}

views::Participant person_of(const RuntimeStateData& state, const Uuid& user) {
  // Only what naming one person needs: that user, the own user record and the avatar.
  views::RenderContext context;
  if (state.me) {
    context.me = state.me->user.id;
    context.users.emplace(state.me->user.id, state.me->user);
  }
  if (auto it = state.users.find(user); it != state.users.end()) {
    // Overwrites the own record added above when the user is oneself, so the entry in users wins
    // over the one in me.
    context.users.insert_or_assign(user, it->second);
  }
  if (auto it = state.avatars.find(user); it != state.avatars.end()) {
    context.avatars.emplace(user, it->second);
  }
  return views::resolve_author(context, user, model::AuthorKind::user, std::nullopt);
}

// Merges by user: those not in entries keep the presence they had. The state is updated before the
// event goes out, so a reader that reacts to the event finds the new values.
void PresenceAndCalls::apply_presence(EngineContext c,
                                      std::span<const protocol::Presence> entries) {
  c.state.with_write([&](RuntimeStateData& d) {
    for (const protocol::Presence& p : entries) d.presences.insert_or_assign(p.user, p);
  });
  // Read once, so that all entries of the event are judged against the same moment.
  const common::Timestamp wall_now = common::now_micros();
  EventWriter w(c.account);
  w.value("users", [&](views::JsonWriter& out) {
    out.array(entries.size());
    for (const protocol::Presence& p : entries) write_presence(presence_snapshot(p, wall_now), out);
    out.end_array();
  });
  c.out.push_event(w.event(EventKind::PresenceChanged));
}

// Keeps at most one typing entry per user and channel: the old one is removed and the new one
// added under the same write lock, which also renews the five seconds.
void PresenceAndCalls::apply_typing(EngineContext c, const protocol::Typing& typing, Instant now) {
  const auto replaced = c.state.with_write([&](RuntimeStateData& d) {
    // The outer optional says whether the user was already typing in this channel, the inner one
    // where: a thread root, or empty for the channel itself. A user going from thread 40 to the
    // channel yields 40 here, so thread 40 is sent first without them and then the channel with
    // them.
    std::optional<std::optional<std::uint64_t>> old_root;
    std::erase_if(d.typing, [&](const TypingEntry& t) {
      if (t.channel != typing.channel || t.user != typing.user) return false;
      old_root = t.thread_root;
      return true;
    });
    d.typing.push_back(
        TypingEntry{typing.thread_root_seq, now + typing_lasts, typing.channel, typing.user});
    return old_root;
  });
  // A typist who moved between the channel and a thread stops showing in the old place.
  if (replaced && *replaced != typing.thread_root_seq) emit_typing(c, typing.channel, *replaced);
  emit_typing(c, typing.channel, typing.thread_root_seq);
}

// Sends the full list of typists for one place, not a difference, so an empty list is what clears
// the display. The threadRootSeq key is present only for a thread.
void PresenceAndCalls::emit_typing(EngineContext c, const Uuid& channel,
                                   std::optional<std::uint64_t> thread_root) {
  const auto users = c.state.with_read([&](const RuntimeStateData& d) {
    std::vector<views::Participant> list;
    for (const TypingEntry& t : d.typing) {
      if (t.channel == channel && t.thread_root == thread_root)
        list.push_back(person_of(d, t.user));
    }
    return list;
  });
  EventWriter w;
  w.value("typing", [&](views::JsonWriter& out) {
    out.map(4);
    out.key("accountId");
    views::write_uuid(c.account, out);
    out.key("channelId");
    views::write_uuid(channel, out);
    if (thread_root) {
      out.key("threadRootSeq");
      out.uint(*thread_root);
    }
    out.key("users");
    out.array(users.size());
    for (const auto& u : users) views::write_participant(u, out);
    out.end_array();
    out.end_map();
  });
  c.out.push_event(w.event(EventKind::Typing));
}

void PresenceAndCalls::expire_typing(EngineContext c, Instant now) {
  auto ended = c.state.with_write([&](RuntimeStateData& d) {
    // A set, so that several typists ending in the same place cause one event for it.
    std::set<std::pair<Uuid, std::optional<std::uint64_t>>> places;
    std::erase_if(d.typing, [&](const TypingEntry& t) {
      // An entry ends when its deadline is reached: typing noted at 100 s expires at 105 s and is
      // removed by a call at 105 s, but not by one at 104 s.
      if (t.expires > now) return false;
      places.emplace(t.channel, t.thread_root);
      return true;
    });
    return places;
  });
  for (const auto& [channel, root] : ended) emit_typing(c, channel, root);
}

void PresenceAndCalls::incoming_call(EngineContext c, const protocol::CallRinging& ring,
                                     Instant now) {
  // The URL comes from another user and is what answering opens: only a URL the service's
  // address rules accept (https, plain http on loopback only) is offered.
  if (auto url = velmora::account::normalize_endpoint_url(ring.url); !url) {
    common::log_warn("call ring with an unusable URL dropped", {{"error", url.error().text()}});
    return;
  }
  const std::string key = call_key(ring.call_id);
  // A repeated ring for the same call replaces the entry, which starts its 45 seconds again, and
  // raises the event again.
  incoming_calls.insert_or_assign(key, RingingCall{ring.channel, now + ring_lasts});
  auto [company, from] = c.state.with_read([&](const RuntimeStateData& d) {
    return std::make_pair(d.me ? d.me->company.name : std::string(), person_of(d, ring.from));
  });
  EventWriter w(c.account);
  w.text("companyName", company).id("channelId", ring.channel).text("callId", key);
  w.text("url", ring.url);
  w.value("from", [&](views::JsonWriter& out) { views::write_participant(from, out); });
  c.out.push_event(w.event(EventKind::IncomingCall));
}

// Decides whether an answer, refusal or cancel is news to this user. If the call rings here, a
// cancel or the user's own action ends it; another member's action is reported only if this user
// also placed the call. If it does not ring here, another member's answer or refusal is reported,
// but a cancel or the user's own action is not, as when AnswerCall has already removed the entry.
void PresenceAndCalls::end_call(EngineContext c, const protocol::CallUpdate& update, CallEnd how,
                                const std::optional<Uuid>& me) {
  const std::string key = call_key(update.call_id);
  // Without a known own user no update counts as one's own.
  const bool by_me = me && *me == update.user;
  const bool ringing_me = incoming_calls.contains(key);
  const bool cancel = how == CallEnd::Cancelled;
  bool event = false;
  if (ringing_me) {
    if (cancel || by_me) {
      incoming_calls.erase(key);
      outgoing_calls.erase(key);
      event = true;
    } else {
      // Another member took or refused a call that rings this user too: it still rings here.
      event = outgoing_calls.erase(key) != 0;
    }
  } else {
    // The event does not depend on whether an entry was erased: in a group, the first answer
    // removes the outgoing ring and a second member's refusal is still reported.
    outgoing_calls.erase(key);
    event = !cancel && !by_me;
  }
  if (!event) return;
  c.out.push_event(
      call_ended(c.account, update.channel, key, how, person(c.state, update.user), update.reply));
}

// Finds the call through the id that RingCall put into the pending request. If the ring was
// already cancelled, ended or expired there is no entry, and the page gets no second end for it.
void PresenceAndCalls::ring_refused(EngineContext c, const PendingRequest& pending) {
  if (!pending.call_id) return;
  auto it = outgoing_calls.find(*pending.call_id);
  if (it == outgoing_calls.end()) return;
  // Copied before the erase, which invalidates the iterator.
  const Uuid channel = it->second.channel;
  outgoing_calls.erase(it);
  c.out.push_event(call_ended(c.account, channel, *pending.call_id, CallEnd::Failed, std::nullopt,
                              std::nullopt));
}

// Ends rings in both directions as missed once their deadline is reached; a ring placed at 10 s
// ends on the first call at or after 55 s.
void PresenceAndCalls::expire_rings(EngineContext c, Instant now) {
  for (auto* calls : {&incoming_calls, &outgoing_calls}) {
    for (auto it = calls->begin(); it != calls->end();) {
      if (it->second.expires <= now) {
        // The event is built before the erase because it reads the channel and the call id from
        // the entry; erase then gives the next position.
        c.out.push_event(call_ended(c.account, it->second.channel, it->first, CallEnd::Missed,
                                    std::nullopt, std::nullopt));
        it = calls->erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Sends the list of users to watch when it is marked dirty and the session is live, at most once a
// second. A call that comes too early leaves the mark set, so a later call sends the change.
void PresenceAndCalls::refresh_presence_subscription(EngineContext c, bool live,
                                                     const std::optional<Uuid>& me, Instant now) {
  if (!presence_dirty_ || !live) return;
  if (presence_subscribed_at_ &&
      (now < *presence_subscribed_at_ || now - *presence_subscribed_at_ < 1s))
    return;
  std::vector<Uuid> users = c.state.with_read([&](const RuntimeStateData& d) {
    std::vector<Uuid> list;
    std::set<Uuid> seen;
    for (const auto& [id, c] : d.channels) {
      // Only the other members of DMs are watched; group and other channels add nobody.
      if (c.kind != model::ChannelKind::dm) continue;
      for (const Uuid& m : c.members) {
        if (m == me) continue;
        // Someone met in several DMs is listed once. Collection stops as soon as 500 users are
        // listed, so which ones are left out depends on the order of the channel map.
        if (seen.insert(m).second) list.push_back(m);
        if (list.size() == presence_sub_cap) return list;
      }
    }
    return list;
  });
  // Cleared after the list is read and before it is sent; a change marked later causes a new
  // subscription.
  presence_dirty_ = false;
  presence_subscribed_at_ = now;
  PendingRequest pending;
  pending.kind = PendingRequest::Kind::Other;
  c.out.send_op(protocol::ClientOp{protocol::ClientOp::PresenceSub{std::move(users)}},
                std::move(pending), now);
}

// Forces a new subscription by clearing the time of the last one, so the one-second spacing does
// not delay it. If the session is not live, the mark stays set for the next refresh.
void PresenceAndCalls::renew_presence_subscription(EngineContext c, bool live,
                                                   const std::optional<Uuid>& me, Instant now) {
  presence_dirty_ = true;
  presence_subscribed_at_.reset();
  refresh_presence_subscription(c, live, me, now);
}

SyncCommandResult handle_command(Engine& engine, C::Typing& c, Instant now, common::Timestamp) {
  // Typing is dropped silently without a connection, since it would be out of date by the time one
  // exists.
  if (engine.session.connection_phase != 3) return std::nullopt;
  const bool small_enough = engine.state().with_read([&](const RuntimeStateData& d) {
    auto it = d.channels.find(c.channel);
    // The limit itself is still allowed. A channel missing from the state sends nothing.
    return it != d.channels.end() && it->second.member_count <= engine.limits.typing_max_members;
  });
  if (!small_enough) return std::nullopt;
  engine.push_op(protocol::ClientOp{protocol::ClientOp::Typing{c.channel, c.thread_root_seq}}, now);
  return std::nullopt;
}

SyncCommandResult handle_command(Engine& engine, C::SetStatus& c, Instant, common::Timestamp) {
  // A reference into meta, so the change below is made in the account's own record and not in a
  // copy.
  auto& me = engine.meta.me;
  if (!me) {
    engine.own_record_missed();
    return std::nullopt;
  }
  me->user.status = c.status;
  engine.state().with_write([&](RuntimeStateData& d) {
    d.me = me;
    // The user list holds its own copy of this record, and person_of prefers that copy, so both
    // are replaced together.
    d.users.insert_or_assign(me->user.id, me->user);
  });
  const store::StoreWrite writes[] = {store::StoreWrite::PutMeta{engine.account_meta()},
                                      store::StoreWrite::PutUsers{{me->user}}};
  // A failed write returns its error here, before the event is pushed.
  TRY_VOID(engine.store().write_batch(writes));
  engine.push_event(account_event(EventKind::ProfileChanged, engine.account_id()));
  return std::nullopt;
}

SyncCommandResult handle_command(Engine& engine, C::SetDoNotDisturb& c, Instant,
                                 common::Timestamp) {
  auto& me = engine.meta.me;
  if (!me) {
    engine.own_record_missed();
    return std::nullopt;
  }
  me->dnd_until = c.until;
  // Only the own record changes: the time is kept beside the user and not inside it, so the user
  // list needs no update.
  engine.state().with_write([&](RuntimeStateData& d) { d.me = me; });
  const store::StoreWrite w = store::StoreWrite::PutMeta{engine.account_meta()};
  TRY_VOID(engine.store().write_batch(std::span(&w, 1)));
  engine.push_event(account_event(EventKind::ProfileChanged, engine.account_id()));
  engine.push_event(account_event(EventKind::PreferencesChanged, engine.account_id()));
  return std::nullopt;
}

SyncCommandResult handle_command(Engine& engine, C::RingCall& c, Instant now, common::Timestamp) {
  // An unknown channel gives false too and is refused with the same error as a channel of the
  // wrong kind.
  const bool personal = engine.state().with_read([&](const RuntimeStateData& d) {
    auto it = d.channels.find(c.channel);
    return it != d.channels.end() && (it->second.kind == model::ChannelKind::dm ||
                                      it->second.kind == model::ChannelKind::group);
  });
  if (!personal)
    return std::unexpected(model::CoreError::invalid("ringing is only for DMs and groups"));
  if (auto url = velmora::account::normalize_endpoint_url(c.url); !url) {
    return std::unexpected(model::CoreError(url.error()));
  }
  const auto call_id = parse_call_id(c.call_id);
  if (!call_id) return std::unexpected(model::CoreError::invalid("invalid call id"));
  if (engine.session.connection_phase != 3)
    return std::unexpected(model::CoreError::network("not connected"));
  const std::string key = call_key(*call_id);
  // Recorded before sending, so that a refusal finds the entry to end. All checks come earlier, so
  // a rejected command leaves no ring behind.
  engine.presence.outgoing_calls.insert_or_assign(key, RingingCall{c.channel, now + ring_lasts});
  PendingRequest pending;
  pending.kind = PendingRequest::Kind::CallRing;
  pending.channel = c.channel;
  // Links the reply to the ring: ring_refused looks up outgoing_calls by exactly this text.
  pending.call_id = key;
  engine.send_op(protocol::ClientOp{protocol::ClientOp::CallRing{c.channel, *call_id, c.url}},
                 std::move(pending), now);
  return std::nullopt;
}

SyncCommandResult handle_command(Engine& engine, C::AnswerCall& c, Instant now, common::Timestamp) {
  const auto call_id = parse_call_id(c.call_id);
  if (!call_id) return std::unexpected(model::CoreError::invalid("invalid call id"));
  // Removed with or without a connection, so the ringing stops and expire_rings does not report
  // the call as missed later.
  engine.presence.incoming_calls.erase(call_key(*call_id));
  if (engine.session.connection_phase == 3) {
    engine.push_op(protocol::ClientOp{protocol::ClientOp::CallAnswer{c.channel, *call_id}}, now);
  }
  return std::nullopt;
}

SyncCommandResult handle_command(Engine& engine, C::DeclineCall& c, Instant now,
                                 common::Timestamp) {
  const auto call_id = parse_call_id(c.call_id);
  if (!call_id) return std::unexpected(model::CoreError::invalid("invalid call id"));
  // Removing the entry first also means that the server's update about this user's refusal raises
  // no event in end_call.
  engine.presence.incoming_calls.erase(call_key(*call_id));
  if (engine.session.connection_phase == 3) {
    engine.push_op(protocol::ClientOp{protocol::ClientOp::CallDecline{c.channel, *call_id,
                                                                      decline_reply(c.reply_text)}},
                   now);
  }
  return std::nullopt;
}

SyncCommandResult handle_command(Engine& engine, C::CancelCall& c, Instant now, common::Timestamp) {
  const auto call_id = parse_call_id(c.call_id);
  if (!call_id) return std::unexpected(model::CoreError::invalid("invalid call id"));
  // Whether an entry was there decides if anything is sent. A second cancel, or one after the ring
  // expired or was refused, finds none and does nothing.
  const bool ringing = engine.presence.outgoing_calls.erase(call_key(*call_id)) != 0;
  if (ringing && engine.session.connection_phase == 3) {
    engine.push_op(protocol::ClientOp{protocol::ClientOp::CallCancel{c.channel, *call_id}}, now);
  }
  return std::nullopt;
}

}  // namespace tressavo::core::engine
