// The sync engine's application of fetch results: each outcome is checked against its request,
// written, then taken into the engine's meta record and the shared state, and announced. A
// failure is logged and ends that result's application with both still as stored, so that the
// running session shows what the next start reads.
#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tressavo/common/log.hpp"
#include "tressavo/core/engine/event_writer.hpp"
#include "tressavo/core/engine/fetch_results.hpp"
#include "tressavo/core/engine/session_task.hpp"
#include "tressavo/core/views/unread_badge.hpp"

namespace tressavo::core::engine {

namespace {

using R = FetchRequest;
using O = FetchOutcome;
using store::StoreWrite;

// Handed to put_image with each picture, whichever of the three kinds it is, so avatars, logos and
// pictures are stored under one limit.
constexpr std::uint64_t image_cache_cap = 4'194'304;

void emit(Engine& e, EventKind type) { e.push_event(account_event(type, e.account_id())); }

void emit_channel(Engine& e, EventKind type, const Uuid& channel) {
  e.push_event(channel_event(type, e.account_id(), channel));
}

// Returns a copy taken under the read lock, so the result can be used after the lock is gone; it
// is empty when no channel is open.
std::optional<Uuid> open_channel(Engine& e) {
  return e.state().with_read([](const RuntimeStateData& d) { return d.open_channel; });
}

// Only logs. The caller still has to stop by itself before it touches e.meta or the shared state.
void apply_failed(const Engine& e, const FetchRequest& request, const model::CoreError& error) {
  common::log_warn("applying a fetch failed", {{"account", common::to_string(e.account_id())},
                                               {"request", fetch_request_text(request)},
                                               {"error", error.text()}});
}

// Appliers call this before they change anything in memory. On false the failure is already
// logged, so the caller just returns and leaves e.meta and the shared state as they were.
bool write(Engine& e, const FetchRequest& request, std::span<const StoreWrite> writes) {
  if (auto w = e.store().write_batch(writes); !w) {
    apply_failed(e, request, w.error());
    return false;
  }
  return true;
}

// The write is taken by value so that it has an address here for the one-element span, which stays
// valid until the batch call returns.
bool write_one(Engine& e, const FetchRequest& request, StoreWrite w) {
  return write(e, request, std::span<const StoreWrite>(&w, 1));
}

// The own record was changed while this answer was under way: another answer, given after
// the change, follows.
void ask_for_me_again(Engine& e) {
  // The flag is a plain bool, so several changes during one request lead to a single further
  // request.
  if (!e.own_record_asked_again) return;
  e.own_record_asked_again = false;
  e.request_fetch(FetchRequest{R::Me{}});
}

// The server no longer takes the account's sign-in. The connection holds the same token and is
// told so too (an error frame or close code that asks for a new sign-in): asking again here
// would only be refused again.
bool sign_in_refused(const model::CoreError& error) {
  // A refusal comes in two shapes: an error of its own kind, or a server error carrying one of the
  // codes below. Any other error counts as passing, and own_record_failed may then schedule a
  // retry.
  if (error.is<model::CoreError::SignInRequired>()) return true;
  const auto* server = error.get_if<model::CoreError::Server>();
  if (!server) return false;
  switch (server->code) {
    case model::ErrorCode::Unauthorized:
    case model::ErrorCode::SessionExpired:
    case model::ErrorCode::SessionRevoked:
      return true;
    default:
      return false;
  }
}

void apply_me(Engine& e, const FetchRequest& request, const model::Me& me) {
  // Done before the write, because the early return after a failed write would otherwise skip the
  // second request.
  ask_for_me_again(e);
  // The change is made on a copy of the meta record, which is stored first; e.meta is touched only
  // after that succeeded. The other appliers that change the meta record follow the same order.
  store::AccountMeta next = e.account_meta();
  next.me = me;
  const StoreWrite writes[] = {StoreWrite::PutUsers{{me.user}},
                               StoreWrite::PutMeta{std::move(next)}};
  // A record that could not be stored is not taken; one still unknown is asked for again by
  // the next change to it.
  if (!write(e, request, writes)) return;
  // A record that was stored ends whatever retry earlier failures had scheduled.
  e.own_record_retry = {};
  e.meta.me = me;
  // The own user is held twice, in d.me and in d.users. Both change under one lock, so no reader
  // sees the new record in one and the old in the other.
  e.state().with_write([&](RuntimeStateData& d) {
    d.me = me;
    d.users.insert_or_assign(me.user.id, me.user);
  });
  e.refresh_directory(common::now_micros());
  // The record holds the status, the do-not-disturb end and the server-side preferences.
  emit(e, EventKind::ProfileChanged);
  emit(e, EventKind::PreferencesChanged);
  emit(e, EventKind::SidebarChanged);
  if (auto open = open_channel(e)) emit_channel(e, EventKind::ChannelChanged, *open);
}

// Serves the channel list and the answer for a single channel. Records are merged into copies,
// stored in one batch, moved into the shared state, and only then followed by further requests and
// events. An empty list, as a channel without a membership gives, passes through as an empty batch
// and still announces the sidebar.
void apply_channels(Engine& e, const FetchRequest& request,
                    const std::vector<model::MyChannel>& channels, Instant now) {
  std::vector<StoreWrite> writes;
  writes.reserve(channels.size());
  std::vector<Uuid> members;
  // A conversation is named after its members, which only its own record lists; asked once
  // here, never again from that record's answer.
  std::vector<Uuid> describe;
  const bool single = std::holds_alternative<R::Channel>(request.value);
  // Merged into copies (a list naming a channel twice merges both into one); the session task
  // is the only writer of the channels, so the copies are still current once stored.
  std::map<Uuid, store::ChannelRecord> merged;
  e.state().with_read([&](const RuntimeStateData& d) {
    for (const auto& mc : channels) {
      // A second entry for the same channel must not overwrite the copy already made; the merge
      // loop below finds that one copy for both entries.
      if (merged.contains(mc.channel.id)) continue;
      auto it = d.channels.find(mc.channel.id);
      store::ChannelRecord& r = merged[mc.channel.id];
      if (it != d.channels.end()) {
        r = it->second;
      } else {
        // A channel not held yet starts as a default record with only its id set, before the merge
        // sees it.
        r.id = mc.channel.id;
      }
    }
  });
  for (const auto& mc : channels) {
    store::ChannelRecord& r = merged.at(mc.channel.id);
    merge_channel(r, mc.channel, &mc.membership);
    // Comes after the merge, so that the reads still pending in e.meta are applied on top of what
    // the server's answer put into the record.
    ReadMarks::apply_pending_reads(e.meta.pending_reads, r);
    members.insert(members.end(), r.members.begin(), r.members.end());
    const bool conversation =
        r.kind == model::ChannelKind::dm || r.kind == model::ChannelKind::group;
    // Asks only for a conversation whose members are neither in this answer nor already held.
    // Without the check on `single`, an answer for one channel that again lacks members would
    // request itself over and over.
    if (conversation && !mc.channel.members && r.members.empty() && !single)
      describe.push_back(r.id);
    // A copy is stored, since `r` is still needed for the shared state. A channel listed twice
    // puts two records into the batch, and the second holds both merges.
    writes.emplace_back(StoreWrite::PutChannel{r});
  }
  if (!write(e, request, writes)) return;
  e.state().with_write([&](RuntimeStateData& d) {
    // The records are moved out here, so `merged` must not be read for their contents afterwards;
    // that is why the member ids and the channels to describe were collected earlier.
    for (auto& [id, r] : merged) d.channels.insert_or_assign(id, std::move(r));
  });
  for (const Uuid& id : describe) e.request_fetch(FetchRequest{R::Channel{id}});
  e.ensure_users(std::move(members));
  e.presence.renew_presence_subscription(e.context(), e.session.live(), e.me_id(), now);
  for (const auto& mc : channels) emit_channel(e, EventKind::ChannelChanged, mc.channel.id);
  emit(e, EventKind::SidebarChanged);
}

// The storing and announcing of a page is left to apply_message_page, which is told whether this
// is the newest page or an older one. The channel comes from the request, not from the page.
void apply_messages(Engine& e, const FetchRequest& request, const model::MessagePage& page,
                    Instant now) {
  const auto* latest = std::get_if<R::Latest>(&request.value);
  const Uuid channel = latest ? latest->channel : std::get<R::Before>(request.value).channel;
  auto applied = e.apply_message_page(channel, page, latest != nullptr, now);
  if (!applied) apply_failed(e, request, applied.error());
  if (latest) {
    // Reached after a failure too: the stream is told that the latest page is finished either way,
    // with has_value() saying whether it was applied. A page of older messages does not concern
    // it.
    e.stream.latest_page_done(e.context(), channel, applied.has_value(), e.session.live(), now);
  }
}

// The messages go to the store only; the shared state is not changed here. The event names the
// thread by its channel and root number, taken from the request.
void apply_thread(Engine& e, const FetchRequest& request, const model::ThreadPage& page) {
  const auto& t = std::get<R::Thread>(request.value);
  std::vector<model::Message> messages;
  messages.reserve(page.replies.size() + 1);
  messages.push_back(page.root);
  messages.insert(messages.end(), page.replies.begin(), page.replies.end());
  // Has to run before the loop below moves the messages into the writes.
  e.ensure_authors(messages);
  std::vector<StoreWrite> writes;
  writes.reserve(messages.size());
  for (auto& m : messages) writes.emplace_back(StoreWrite::PutMessage{std::move(m)});
  if (!write(e, request, writes)) return;
  e.push_event(EventWriter(e.account_id())
                   .id("channelId", t.channel)
                   .number("rootSeq", t.root)
                   .event(EventKind::ThreadChanged));
}

void apply_user(Engine& e, const FetchRequest& request, const model::User& user) {
  if (!write_one(e, request, StoreWrite::PutUsers{{user}})) return;
  // One lock covers both the update of the user and the question whether the open channel lists
  // that user as a member. The channel's id comes back only if it does, so a user who is not in
  // its member list, even one who wrote there, brings no channel event.
  const auto open_with_user = e.state().with_write([&](RuntimeStateData& d) -> std::optional<Uuid> {
    d.users.insert_or_assign(user.id, user);
    if (!d.open_channel) return std::nullopt;
    auto it = d.channels.find(*d.open_channel);
    if (it == d.channels.end()) return std::nullopt;
    const auto& m = it->second.members;
    if (std::find(m.begin(), m.end(), user.id) == m.end()) return std::nullopt;
    return *d.open_channel;
  });
  emit(e, EventKind::SidebarChanged);
  if (open_with_user) emit_channel(e, EventKind::ChannelChanged, *open_with_user);
}

// The answer replaces the whole saved list, in contrast to apply_threads, which merges: an entry
// missing from the answer is gone afterwards.
void apply_saved(Engine& e, const FetchRequest& request,
                 const std::vector<model::SavedItem>& items) {
  // A saved entry may come without its message; only the messages present can name authors to look
  // up.
  std::vector<model::Message> embedded;
  for (const auto& item : items) {
    if (item.message) embedded.push_back(*item.message);
  }
  e.ensure_authors(embedded);
  std::vector<store::SavedEntry> saved;
  saved.reserve(items.size());
  for (const auto& item : items) {
    saved.push_back(
        store::SavedEntry{item.channel, item.seq, item.remind_at, item.created_at, item.message});
  }
  store::AccountMeta next = e.account_meta();
  // The list ends up in three places: the stored meta record, e.meta and the shared state. It is
  // copied for the first two and moved only into the last.
  next.saved = saved;
  if (!write_one(e, request, StoreWrite::PutMeta{std::move(next)})) return;
  e.meta.saved = saved;
  e.state().with_write([&](RuntimeStateData& d) { d.saved = std::move(saved); });
  emit(e, EventKind::SavedChanged);
  emit(e, EventKind::SidebarChanged);
}

// Merges the server's list into the one held. Threads missing from the answer stay, and the read
// and reply marks only move forward.
void apply_threads(Engine& e, const FetchRequest& request,
                   const std::vector<model::FollowedThread>& threads) {
  // Worked out on a copy, outside the lock: the session task is the only writer of the list.
  auto followed = e.state().with_read([](const RuntimeStateData& d) { return d.threads; });
  for (const auto& t : threads) {
    // The newest reply held for the thread.
    auto newest = e.store().thread_replies(t.channel, t.root_seq, 1);
    if (!newest) {
      // Leaving in the middle of the loop is harmless to the held list, because so far only the
      // copy has changed.
      apply_failed(e, request, newest.error());
      return;
    }
    auto it = std::find_if(followed.begin(), followed.end(), [&](const store::ThreadState& s) {
      return s.channel == t.channel && s.root == t.root_seq;
    });
    if (it == followed.end()) {
      followed.push_back(store::ThreadState{t.channel, t.root_seq, 0, 0});
      // push_back may move the vector's storage, so the iterator is taken anew instead of being
      // kept.
      it = followed.end() - 1;
    }
    it->last_read = std::max(it->last_read, t.last_read_seq);
    // Sequence 0 stands in when no reply is held, and the maximum below then ignores it.
    const std::uint64_t reply = newest->empty() ? 0 : newest->back().seq;
    // A thread that was read up to a reply must have had that reply, even if it is not stored
    // here. A new thread read up to 38 with no replies held becomes last_read 38 and last_reply
    // 38, so it does not look unread; with reply 45 held, last_reply becomes 45.
    it->last_reply = std::max({it->last_reply, reply, t.last_read_seq});
  }
  store::AccountMeta next = e.account_meta();
  next.threads = followed;
  if (!write_one(e, request, StoreWrite::PutMeta{std::move(next)})) return;
  e.meta.threads = followed;
  e.state().with_write([&](RuntimeStateData& d) { d.threads = std::move(followed); });
  // Taken after the write to the shared state, under a lock of its own. The summary is counted
  // from the channels alone, so the thread list does not enter into it.
  const UnreadSummary counts =
      e.state().with_read([](const RuntimeStateData& d) { return unread_summary(d); });
  e.push_event(all_changed_event(counts));
}

// Groups are kept in the shared state only. Nothing is stored, so there is no failure to handle
// and the request is not needed for a log line.
void apply_groups(Engine& e, const std::vector<model::UserGroup>& groups) {
  e.state().with_write([&](RuntimeStateData& d) { d.groups = groups; });
  emit(e, EventKind::SidebarChanged);
  if (auto open = open_channel(e)) emit_channel(e, EventKind::TimelineReset, *open);
}

void apply_directory(Engine& e, const std::vector<model::User>& users) {
  store::AccountMeta next = e.account_meta();
  next.directory_at = common::now_micros();
  // The users and the time of the refresh go into one batch, so a new time cannot be stored
  // without the people it speaks of. `next` is copied, not moved, because its time is read again
  // below.
  const StoreWrite writes[] = {StoreWrite::PutUsers{users}, StoreWrite::PutMeta{next}};
  // Not taken as refreshed either: the next occasion asks for it again.
  if (auto w = e.store().write_batch(writes); !w) {
    common::log_warn("could not store the directory", {{"error", w.error().text()}});
    return;
  }
  e.meta.directory_at = next.directory_at;
  e.state().with_write([&](RuntimeStateData& d) {
    for (const auto& u : users) {
      // The directory refreshes the people already shown; it does not fill the map.
      if (auto it = d.users.find(u.id); it != d.users.end()) it->second = u;
    }
  });
}

// Stores the picture under a key made of its kind and URL. An avatar or a logo is also placed in
// the shared state as a data URL; any other picture stays in the store only.
void apply_image(Engine& e, const FetchRequest& request, const O::Image& image) {
  std::string key;
  const std::string* url = nullptr;
  if (const auto* a = std::get_if<R::Avatar>(&request.value)) {
    // The prefix keeps the kinds apart: the same URL fetched as an avatar and as a logo gives two
    // entries.
    key = "avatar:" + a->url;
    url = &a->url;
  } else if (const auto* l = std::get_if<R::Logo>(&request.value)) {
    key = "logo:" + l->url;
    url = &l->url;
  } else {
    const auto& p = std::get<R::Picture>(request.value);
    key = "picture:" + p.url;
    url = &p.url;
  }
  if (auto put = e.store().put_image(key, image.content_type, image.body, image_cache_cap); !put) {
    apply_failed(e, request, put.error());
    return;
  }
  if (const auto* a = std::get_if<R::Avatar>(&request.value)) {
    // Encoded before the lock is taken, so that readers of the state do not wait for it.
    std::string data = data_url(image.content_type, image.body);
    e.state().with_write([&](RuntimeStateData& d) {
      // The picture and the URL it came from are set together, so that the one can be matched with
      // the other.
      d.avatars[a->user] = std::move(data);
      d.avatar_urls[a->user] = a->url;
    });
  } else if (std::holds_alternative<R::Logo>(request.value)) {
    std::string data = data_url(image.content_type, image.body);
    e.state().with_write([&](RuntimeStateData& d) {
      d.logo = CachedPictureUrl{*url, std::move(data)};
    });
  }
  // Only a flag is raised here, for each of the three kinds; no event is pushed from this method.
  e.images_changed = true;
}

void apply_failure(Engine& e, const FetchRequest& request, const model::CoreError& error,
                   Instant now) {
  common::log_info("fetch failed", {{"account", common::to_string(e.account_id())},
                                    {"request", fetch_request_text(request)},
                                    {"error", error.text()}});
  // The request's kind decides what a failure means. A kind without a branch here is only logged,
  // and what is held for it stays as it was.
  std::visit(
      [&](const auto& r) {
        using Q = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<Q, R::Latest> || std::is_same_v<Q, R::Before>) {
          // The page stops waiting for a page that will not come.
          emit_channel(e, EventKind::TimelineReset, r.channel);
          // Both page kinds reset the timeline, but only a failed latest page ends a catch-up.
          if constexpr (std::is_same_v<Q, R::Latest>)
            e.stream.catch_up_failed(e.context(), r.channel, e.session.live(), now);
        } else if constexpr (std::is_same_v<Q, R::Avatar> || std::is_same_v<Q, R::Logo> ||
                             std::is_same_v<Q, R::Picture>) {
          // The bare URL is the key here, without the kind prefix used in the image store, so a
          // failure counts for that URL whichever kind asked for it.
          e.state().with_write([&](RuntimeStateData& d) { d.failed_pictures.insert(r.url); });
        } else if constexpr (std::is_same_v<Q, R::Me>) {
          e.own_record_failed(error, now);
        }
      },
      request.value);
}

// Takes several kinds because some outcomes answer more than one request, as Messages does for
// Latest and Before.
template <class... Q>
bool is(const FetchRequest& r) {
  return (std::holds_alternative<Q>(r.value) || ...);
}

// Returns void so that the dispatcher can log and leave in one statement; the result is then
// dropped.
void wrong_kind(const Engine& e, const FetchRequest& request) {
  common::log_warn(
      "fetch result of the wrong kind",
      {{"account", common::to_string(e.account_id())}, {"request", fetch_request_text(request)}});
}

}  // namespace

std::string fetch_request_text(const FetchRequest& request) {
  return std::visit(
      [](const auto& r) -> std::string {
        using Q = std::decay_t<decltype(r)>;
        using common::to_string;
        if constexpr (std::is_same_v<Q, R::Me>) {
          return "Me";
        } else if constexpr (std::is_same_v<Q, R::Channels>) {
          std::string ids;
          for (const auto& id : r.ids) {
            if (!ids.empty()) ids += ", ";
            ids += to_string(id);
          }
          return "Channels([" + ids + "])";
        } else if constexpr (std::is_same_v<Q, R::Latest>) {
          return "Latest(" + to_string(r.channel) + ")";
        } else if constexpr (std::is_same_v<Q, R::Before>) {
          return "Before(" + to_string(r.channel) + ", " + std::to_string(r.before) + ")";
        } else if constexpr (std::is_same_v<Q, R::Thread>) {
          return "Thread(" + to_string(r.channel) + ", " + std::to_string(r.root) + ")";
        } else if constexpr (std::is_same_v<Q, R::User>) {
          return "User(" + to_string(r.id) + ")";
        } else if constexpr (std::is_same_v<Q, R::Saved>) {
          return "Saved";
        } else if constexpr (std::is_same_v<Q, R::Threads>) {
          return "Threads";
        } else if constexpr (std::is_same_v<Q, R::Avatar>) {
          return "Avatar(" + to_string(r.user) + ", \"" + r.url + "\")";
        } else if constexpr (std::is_same_v<Q, R::Logo>) {
          return "Logo(\"" + r.url + "\")";
        } else if constexpr (std::is_same_v<Q, R::Picture>) {
          return "Picture(\"" + r.url + "\")";
        } else if constexpr (std::is_same_v<Q, R::Groups>) {
          return "Groups";
        } else if constexpr (std::is_same_v<Q, R::Channel>) {
          return "Channel(" + to_string(r.id) + ")";
        } else {
          // Directory is the fallback: a kind added to the request without a branch above would be
          // logged under this name.
          return "Directory";
        }
      },
      request.value);
}

// Adds one channel to the totals. Mentions count even in a muted or hidden channel, while plain
// unread messages count only where it is not muted. A muted channel with 2 mentions, read up to 10
// of 14, adds 2 and leaves `unread` as it was.
void add_unread(UnreadSummary& summary, const store::ChannelRecord& channel) {
  if (channel.hidden && channel.mention_count == 0) return;
  // Summed in 64 bits and then capped, because a 32-bit sum would wrap: 4'294'967'290 plus 10
  // would show as 4 instead of the maximum.
  const std::uint64_t sum = std::uint64_t{summary.mentions} + channel.mention_count;
  summary.mentions = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
  if (!channel.muted && channel.last_read_seq < channel.last_seq) summary.unread = true;
}

// Walks the channel map without locking, so the caller has to hold the state's lock, as
// apply_threads does by calling it inside with_read.
UnreadSummary unread_summary(const RuntimeStateData& state) {
  UnreadSummary c;
  for (const auto& [id, r] : state.channels) add_unread(c, r);
  return c;
}

// The writer is given no account here, unlike account_event. The badge is written straight into
// the payload as the value of "total".
CoreEvent all_changed_event(const UnreadSummary& summary) {
  return EventWriter()
      .value("total",
             [&](wire::JsonTextWriter& out) {
               views::write_unread_badge(summary.unread, summary.mentions, out);
             })
      .event(EventKind::AllChanged);
}

// Picks one of three ways: a refused sign-in drops the retry, a change that came meanwhile asks
// again without delay, and any other failure schedules a retry. Outside a welcomed session nothing
// is scheduled.
void Engine::own_record_failed(const model::CoreError& error, Instant now) {
  if (sign_in_refused(error)) {
    own_record_retry = {};
    return;
  }
  // A change came while it was under way: asked for again at once, as after an answer.
  if (own_record_asked_again) {
    ask_for_me_again(*this);
    return;
  }
  if (session.welcomed()) own_record_retry.failed(config_.retry_base, config_.random, now);
}

void Engine::retry_own_record(Instant now) {
  // The order of the two tests matters: take_due is not reached until the session is welcomed, so
  // a retry that falls due before that is left untouched.
  if (!session.welcomed() || !own_record_retry.take_due(now)) return;
  // A request already under way (a change asked for it meanwhile) is not doubled.
  request_fetch(FetchRequest{FetchRequest::Me{}});
}

// Picks the applier by the outcome's kind, after checking that the request is of a kind that
// outcome can answer. The appliers rely on this check: their std::get on the request would throw
// for another kind.
void apply_fetch_result(Engine& engine, const FetchResult& result, Instant now) {
  const FetchRequest& request = result.request;
  std::visit(
      [&](const auto& out) {
        using K = std::decay_t<decltype(out)>;
        if constexpr (std::is_same_v<K, O::Me>) {
          if (!is<R::Me>(request)) return wrong_kind(engine, request);
          apply_me(engine, request, out.me);
        } else if constexpr (std::is_same_v<K, O::Channels>) {
          // A single channel is answered as a list of at most one, so both requests share this
          // outcome.
          if (!is<R::Channels, R::Channel>(request)) return wrong_kind(engine, request);
          apply_channels(engine, request, out.channels, now);
        } else if constexpr (std::is_same_v<K, O::Messages>) {
          if (!is<R::Latest, R::Before>(request)) return wrong_kind(engine, request);
          apply_messages(engine, request, out.page, now);
        } else if constexpr (std::is_same_v<K, O::Thread>) {
          if (!is<R::Thread>(request)) return wrong_kind(engine, request);
          apply_thread(engine, request, out.page);
        } else if constexpr (std::is_same_v<K, O::User>) {
          if (!is<R::User>(request)) return wrong_kind(engine, request);
          apply_user(engine, request, out.user);
        } else if constexpr (std::is_same_v<K, O::Saved>) {
          if (!is<R::Saved>(request)) return wrong_kind(engine, request);
          apply_saved(engine, request, out.items);
        } else if constexpr (std::is_same_v<K, O::Threads>) {
          if (!is<R::Threads>(request)) return wrong_kind(engine, request);
          apply_threads(engine, request, out.threads);
        } else if constexpr (std::is_same_v<K, O::Groups>) {
          if (!is<R::Groups>(request)) return wrong_kind(engine, request);
          apply_groups(engine, out.groups);
        } else if constexpr (std::is_same_v<K, O::Directory>) {
          if (!is<R::Directory>(request)) return wrong_kind(engine, request);
          apply_directory(engine, out.users);
        } else if constexpr (std::is_same_v<K, O::Image>) {
          if (!is<R::Avatar, R::Logo, R::Picture>(request)) return wrong_kind(engine, request);
          apply_image(engine, request, out);
        } else {
          // The remaining outcome is a failure, which can answer a request of any kind, so no
          // check comes before it.
          apply_failure(engine, request, out.error, now);
        }
      },
      result.outcome.value);
}

}  // namespace tressavo::core::engine
