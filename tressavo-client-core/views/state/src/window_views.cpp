/*
 * Builds a message page, a thread, the activity and quick-switch lists across accounts and the
 * saved list, and writes each as JSON. The builders copy what they need from the engine state
 * under its read lock, then read the store, parse, render and sort unlocked. A page or thread
 * loads messages, parses bodies, collects user ids, builds a context, fills it with missing users
 * and cached pictures, and renders. That order matters because rendering draws on the finished
 * context. Wanted fetches are returned as asks, and a store error ends the build.
 */
#include "tressavo/core/views/window_views.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "tressavo/common/markdown.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/views/context_source.hpp"
#include "tressavo/core/views/message_view_json.hpp"
#include "tressavo/core/views/payloads.hpp"
#include "tressavo/core/views/render.hpp"
#include "tressavo/core/views/sidebar.hpp"
#include "tressavo/core/views/state_views.hpp"
#include "tressavo/core/views/text.hpp"
#include "tressavo/core/views/unread_badge.hpp"

namespace tressavo::core::views {

namespace md = common::markdown;
using model::CoreError;
using store::PageAnchor;

namespace {

template <class Map>
auto find_entry(const Map& map, const Uuid& id) -> const typename Map::mapped_type* {
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

store::Result<std::vector<model::User>> fetch_users(store::Store& store,
                                                    std::span<const Uuid> ids) {
  return store.users(ids);
}

// The returned function keeps a reference to the store, so it is meant for use within the calling
// build.
FetchUsers user_lookup(store::Store& store) {
  return [&store](std::span<const Uuid> ids) { return fetch_users(store, ids); };
}

LookupImage image_lookup(store::Store& store) {
  return [&store](std::string_view key) -> common::Result<std::optional<CachedPicture>, CoreError> {
    auto image = TRY(store.image(key));
    // A picture that is not cached is an empty result and not an error; a store failure is passed
    // on by the TRY above.
    if (!image) return std::nullopt;
    return CachedPicture{std::move(image->mime), std::move(image->data)};
  };
}

// An unsent new message of the channel that is neither acknowledged nor scheduled for later,
// with the thread root the view lists (none: the channel's own timeline).
const store::OutboxSend* unsent_message(const store::OutboxRow& row, const Uuid& channel,
                                        std::optional<std::uint64_t> thread_root, Timestamp now) {
  if (row.channel != channel || row.status == store::OutboxStatus::Acked) return nullptr;
  // Only a queued row can be held back by its send time. One due exactly at `now` counts as
  // unsent, as does a row in another unacknowledged status with a later time.
  if (row.status == store::OutboxStatus::Queued && row.send_at && row.send_at->micros > now.micros)
    return nullptr;
  const auto* send = std::get_if<store::OutboxSend>(&row.payload.value);
  // Other payload kinds give null from get_if. Comparing the optionals lets a missing root match
  // only a missing root, so thread replies stay out of the channel's timeline and the reverse.
  if (!send || send->thread_root_seq != thread_root) return nullptr;
  return send;
}

// The messages' bodies parsed once, for the user ids and the rendering both.
std::vector<md::MarkdownDoc> parse_bodies(std::span<const model::Message> messages) {
  std::vector<md::MarkdownDoc> bodies;
  bodies.reserve(messages.size());
  for (const model::Message& m : messages) bodies.push_back(md::parse_markdown(m.body));
  return bodies;
}

// Counts the events not yet applied: those inside recorded gaps plus those after the applied mark.
// With a gap 5 to 7, applied 10 and last_seq 12 this is 3 + 2 = 5. Both guards keep the unsigned
// subtractions from wrapping around.
std::uint64_t missing_events(const store::ChannelRecord& c) {
  std::uint64_t n = 0;
  for (const store::SeqRange& g : c.seqs.gaps)
    if (g.last >= g.first) n += g.last - g.first + 1;
  if (c.last_seq >= c.seqs.applied) n += c.last_seq - c.seqs.applied;
  return n;
}

// A grouped row shows no avatar, so its author is not collected. Ids are not deduplicated: an
// author with several ungrouped rows appears several times.
void collect_avatar_users(std::span<const MessageView> views, std::vector<Uuid>& ids) {
  for (const MessageView& v : views)
    if (!v.grouped) ids.push_back(v.author.id);
}

// The result points into `state`, which must outlive it; under a lock it may only be used inside
// the callback.
ContextSource label_source(const engine::RuntimeStateData& state) {
  ContextSource labels;
  if (state.me) labels.own = &state.me->user;
  labels.find_user = [&state](const Uuid& id) { return find_entry(state.users, id); };
  return labels;
}

// Muting hides the unread flag but not the mentions: a muted channel with 3 unread mentions gives
// false and 3.
engine::UnreadSummary channel_badge(const store::ChannelRecord& c) {
  return {c.last_read_seq < c.last_seq && !c.muted, c.mention_count};
}

}  // namespace

std::string state_channel_label(const engine::RuntimeStateData& state, const Uuid& channel) {
  const store::ChannelRecord* c = find_entry(state.channels, channel);
  return c ? channel_label(*c, label_source(state)) : std::string();
}

// ---- the message page ----

common::Result<MessagePageBuild, CoreError> build_message_page(
    const engine::RuntimeState& state, store::Store& store, const Uuid& account,
    const Uuid& channel, WindowAnchor anchor, std::uint32_t limit, Timestamp now) {
  // Read before the messages, so a send that leaves the outbox while the page is built is still in
  // this copy.
  const std::vector<store::OutboxRow> outbox = TRY(store.outbox());
  // The channel's counters and the retention setting are copied; the store is read unlocked.
  struct Copied {
    // A copy of the whole record, so that all counters used below belong to the same moment.
    store::ChannelRecord channel;
    std::optional<std::uint8_t> retention_months;
  };
  auto copied = state.with_read([&](const engine::RuntimeStateData& d) -> std::optional<Copied> {
    const store::ChannelRecord* c = find_entry(d.channels, channel);
    if (!c) return std::nullopt;
    return Copied{*c, d.retention_months};
  });
  if (!copied) return std::unexpected(CoreError::invalid("unknown channel"));
  const store::ChannelRecord& record = copied->channel;

  // A limit of 0 becomes 1 and one of 500 becomes 200.
  const std::uint64_t size = std::clamp<std::uint32_t>(limit, 1, max_page_messages);
  PageAnchor request{PageAnchor::Latest{}};
  // Stands in for the oldest message's seq when the window comes back empty. It is an exclusive
  // upper end, so with last_seq 40 it is 41 and event 40 is still covered.
  std::uint64_t empty_bound = record.last_seq + 1;
  switch (anchor.kind) {
    case WindowAnchor::Kind::latest:
      break;
    case WindowAnchor::Kind::first_unread:
      // With nothing unread the request stays at the latest messages. Otherwise a last read seq of
      // 30 centres the page on 31 and sets the bound to 32, so that a fetch before it includes 31.
      if (record.last_read_seq < record.last_seq) {
        request = PageAnchor{PageAnchor::Around{record.last_read_seq + 1}};
        empty_bound = record.last_read_seq + 2;
      }
      break;
    case WindowAnchor::Kind::around:
      request = PageAnchor{PageAnchor::Around{anchor.seq}};
      // Without the check the largest seq would wrap to 0, and the test for older history below
      // would then find nothing to load.
      empty_bound =
          anchor.seq == std::numeric_limits<std::uint64_t>::max() ? anchor.seq : anchor.seq + 1;
      break;
    case WindowAnchor::Kind::before:
      request = PageAnchor{PageAnchor::Before{anchor.seq}};
      // The anchor itself is not part of this page, so no 1 is added here, unlike for `around`.
      empty_bound = anchor.seq;
      break;
    case WindowAnchor::Kind::after:
      request = PageAnchor{PageAnchor::After{anchor.seq}};
      break;
  }
  std::vector<model::Message> window = TRY(store.message_page(channel, request, size));

  MessagePageBuild built;
  MessagePage& page = built.page;
  page.account_id = account;
  page.channel_id = channel;
  page.last_read_seq = record.last_read_seq;

  bool older_locally = false;
  std::uint64_t lower_bound = empty_bound;
  if (!window.empty()) {
    lower_bound = window.front().seq;
    // Probes with a page of one message tell whether the store holds more on either side. For an
    // empty window neither probe runs and both flags stay false.
    older_locally =
        !TRY(store.message_page(channel, PageAnchor{PageAnchor::Before{window.front().seq}}, 1))
             .empty();
    page.has_more_after =
        !TRY(store.message_page(channel, PageAnchor{PageAnchor::After{window.back().seq}}, 1))
             .empty();
  }
  // History counts as complete when the floor is 1, or when floor, applied mark and last seq are
  // all 0, which is a channel without events.
  const bool complete =
      record.seqs.floor == 1 ||
      (record.seqs.floor == 0 && record.seqs.applied == 0 && record.last_seq == 0);
  // Seq 1 is the first event, so nothing can lie before a bound of 1; from 2 on there is something
  // to ask for unless history is complete.
  const bool older_on_server = lower_bound >= 2 && !complete;
  // Complete history that still starts after seq 1 is put down to retention only if the channel is
  // older than the retention period. With 3 months set and a first message at seq 120, a channel
  // created 5 months ago is marked trimmed and one created last month is not.
  if (!window.empty() && complete && window.front().seq >= 2 && !older_locally &&
      copied->retention_months) {
    page.history_trimmed =
        record.created_at.micros < common::months_before(now, *copied->retention_months).micros;
  }
  // Asks only when the window is short and the store has nothing older. With a size of 50 and
  // stored messages 80 to 99 on an incomplete channel, 20 are found and older ones are requested
  // before 80; a full window requests nothing.
  const bool ask_older = !older_locally && older_on_server && window.size() < size;

  // The context: the users of the window, read from the state under its lock, then the store.
  const std::vector<md::MarkdownDoc> bodies = parse_bodies(window);
  std::vector<Uuid> ids;
  for (std::size_t k = 0; k < window.size(); ++k) message_user_ids(window[k], bodies[k], ids);
  // This takes the lock a second time, so the context may be newer than `record`. The read mark
  // and gap count of the page therefore keep coming from `record`.
  RenderContext context = build_render_context_locked(state, channel, ids, now);
  // Has to follow the state's context, since it completes the users that one could not supply.
  TRY_VOID(fill_unknown_users(context, ids, user_lookup(store)));
  // Runs before rendering so that cached pictures are in the context; the URLs that are not cached
  // go back to the caller.
  built.asks.pictures = request_message_pictures(context, image_lookup(store), window);

  page.messages.reserve(window.size());
  // `bodies` runs parallel to `window`. The first message is rendered without a predecessor even
  // if the store holds an older one, as that one is not on the page.
  for (std::size_t k = 0; k < window.size(); ++k)
    page.messages.push_back(
        render_message(context, window[k], k ? &window[k - 1] : nullptr, bodies[k]));
  // Unsent messages belong after the newest stored one. On a page with later messages still to
  // come they would appear in the middle of the history.
  if (!page.has_more_after) {
    for (const store::OutboxRow& row : outbox) {
      if (!unsent_message(row, channel, std::nullopt, now)) continue;
      if (auto view = render_pending_message(row, context)) page.messages.push_back(*view);
    }
  }
  // Own messages are passed over: with a last read seq of 10, a window of 8 to 13 and 11 written
  // by the user, the result is 12. The search covers this window only, so the field can stay empty
  // while the channel has unread messages elsewhere.
  for (const model::Message& m : window) {
    if (m.seq > record.last_read_seq && m.author_id != context.me) {
      page.first_unread_seq = m.seq;
      break;
    }
  }
  // Missing events matter only at the newest end; a page further back is loading just when older
  // messages were asked for.
  page.loading = ask_older || (!page.has_more_after && missing_events(record) > 0);
  page.has_more_before = older_locally || older_on_server;
  // For an empty window this is the bound derived from the anchor, so a channel with nothing
  // stored can still start loading.
  if (ask_older) built.asks.load_older_before = lower_bound;
  // Comes after the unsent messages are appended, so their authors are included.
  collect_avatar_users(page.messages, built.asks.avatar_users);
  return built;
}

void write_message_page(const MessagePage& page, wire::JsonTextWriter& out) {
  out.map(0);
  out.key("accountId");
  write_uuid(page.account_id, out);
  out.key("channelId");
  write_uuid(page.channel_id, out);
  write_message_views("messages", page.messages, out);
  out.key("hasMoreBefore");
  out.boolean(page.has_more_before);
  out.key("hasMoreAfter");
  out.boolean(page.has_more_after);
  out.key("historyTrimmed");
  out.boolean(page.history_trimmed);
  out.key("lastReadSeq");
  out.uint(page.last_read_seq);
  // Without an unread message the key is left out, not written as null.
  if (page.first_unread_seq) {
    out.key("firstUnreadSeq");
    out.uint(*page.first_unread_seq);
  }
  out.key("loading");
  out.boolean(page.loading);
  out.end_map();
}

// ---- the thread ----

common::Result<ThreadBuild, CoreError> build_thread(const engine::RuntimeState& state,
                                                    store::Store& store, const Uuid& account,
                                                    const Uuid& channel, std::uint64_t root_seq,
                                                    Timestamp now) {
  const std::vector<store::OutboxRow> outbox = TRY(store.outbox());
  ThreadBuild built;
  // Without a stored root there is nothing to hang replies on, so the view stays empty and the
  // only result is the request to load the thread.
  std::optional<model::Message> root = TRY(store.message(channel, root_seq));
  if (!root) {
    built.asks.load_thread = true;
    return built;
  }
  std::vector<model::Message> replies =
      TRY(store.thread_replies(channel, root_seq, max_thread_replies));
  // A root without a reply count is taken to have none, which leaves `has_more` and `loading`
  // false.
  const std::uint64_t reply_count = root->reply_count.value_or(0);

  ThreadPage& view = built.view.emplace();
  view.account_id = account;
  view.channel_id = channel;
  // `has_more` compares with the full count, `loading` with what one view can hold. Of 350
  // replies, 120 stored set both; 200 stored leave `has_more` true but `loading` false, so the
  // thread is not requested again for replies beyond the cap.
  view.has_more = replies.size() < reply_count;
  view.loading = replies.size() < std::min(reply_count, max_thread_replies);
  built.asks.load_thread = view.loading;

  const md::MarkdownDoc root_body = md::parse_markdown(root->body);
  const std::vector<md::MarkdownDoc> bodies = parse_bodies(replies);
  std::vector<Uuid> ids;
  // Root and replies share one id list and one context, so a user is looked up for the whole
  // thread at once.
  message_user_ids(*root, root_body, ids);
  for (std::size_t k = 0; k < replies.size(); ++k) message_user_ids(replies[k], bodies[k], ids);
  // A channel the state does not know builds its context without a channel record.
  RenderContext context = build_render_context_locked(state, channel, ids, now);
  TRY_VOID(fill_unknown_users(context, ids, user_lookup(store)));
  // Only the cached pictures are shown; the thread asks for none.
  (void)request_message_pictures(context, image_lookup(store), replies);
  (void)request_message_pictures(context, image_lookup(store), std::span(&*root, 1));

  view.replies.reserve(replies.size());
  for (std::size_t k = 0; k < replies.size(); ++k)
    view.replies.push_back(
        render_message(context, replies[k], k ? &replies[k - 1] : nullptr, bodies[k]));
  view.root = render_message(context, *root, nullptr, root_body);
  // The root seq as filter admits only unsent replies to this thread. They go after the stored
  // ones and are not counted in the two flags above.
  for (const store::OutboxRow& row : outbox) {
    if (!unsent_message(row, channel, root_seq, now)) continue;
    if (auto pending = render_pending_message(row, context)) view.replies.push_back(*pending);
  }
  collect_avatar_users(view.replies, built.asks.avatar_users);
  // The root is rendered without a predecessor and its author is added here without a look at
  // `grouped`.
  built.asks.avatar_users.push_back(view.root.author.id);
  return built;
}

void write_thread(const std::optional<ThreadPage>& thread, wire::JsonTextWriter& out) {
  if (!thread) return out.nil();
  out.map(0);
  out.key("accountId");
  write_uuid(thread->account_id, out);
  out.key("channelId");
  write_uuid(thread->channel_id, out);
  out.key("root");
  write_message_view(thread->root, out);
  write_message_views("replies", thread->replies, out);
  out.key("hasMore");
  out.boolean(thread->has_more);
  out.key("loading");
  out.boolean(thread->loading);
  out.end_map();
}

// ---- everything ----

namespace {

std::string_view activity_kind_text(ActivityKind k) {
  switch (k) {
    case ActivityKind::direct:
      return "direct";
    case ActivityKind::mention:
      return "mention";
    case ActivityKind::thread:
      return "thread";
  }
  return "direct";
}

// Works on one account at a time and appends to the list shared by all accounts. It holds
// references only, so the account, the state copy and the list must outlive it. Each pass stops at
// its first store error, and rows added before that are dropped with the failed build.
struct EverythingCollector {
  const ViewAccount& account;
  const engine::RuntimeStateData& state;
  Timestamp now;
  std::vector<EverythingItem>& items;

  // Leaves `badge` at its default; both callers set it, because a channel row and a thread row
  // count differently.
  EverythingItem item_of(const store::ChannelRecord& c, const model::Message& m,
                         const md::MarkdownDoc& body, const RenderContext& context,
                         ActivityKind kind) const {
    EverythingItem item;
    item.account_id = account.id;
    item.company_name = account.company_name;
    item.company_color = account.company_color;
    item.kind = kind;
    item.channel_id = c.id;
    item.channel_label = channel_label(c, label_source(state));
    item.channel_kind = c.kind;
    item.seq = m.seq;
    item.thread_root_seq = m.thread_root_seq;
    item.author = resolve_author(context, m.author_id, m.author_kind, m.author_name);
    item.preview = message_preview(m, body, context);
    item.at = m.created_at;
    return item;
  }

  common::Result<void, CoreError> channels() {
    for (const auto& [id, c] : state.channels) {
      ActivityKind kind;
      if (c.kind == model::ChannelKind::dm || c.kind == model::ChannelKind::group) {
        // A hidden conversation comes back only through a mention, whereas a visible one is listed
        // even when it is fully read.
        if (c.hidden && c.mention_count == 0) continue;
        kind = ActivityKind::direct;
      } else {
        // Other channels need at least one mention to be listed. The row then shows the channel's
        // latest message, which need not be the one with the mention.
        if (c.mention_count == 0) continue;
        kind = ActivityKind::mention;
      }
      std::optional<model::Message> latest = TRY(account.store->latest_message(id));
      if (!latest) continue;
      const md::MarkdownDoc body = md::parse_markdown(latest->body);
      std::vector<Uuid> ids;
      message_user_ids(*latest, body, ids);
      // The plain builder is enough here, as `state` is a private copy and no lock is involved.
      RenderContext context = build_render_context(state, &c, ids, now);
      TRY_VOID(fill_unknown_users(context, ids, user_lookup(*account.store)));
      EverythingItem item = item_of(c, *latest, body, context, kind);
      item.badge = channel_badge(c);
      items.push_back(std::move(item));
    }
    return {};
  }

  common::Result<void, CoreError> threads() {
    for (const store::ThreadState& t : state.threads) {
      // A thread read up to its last reply is left out: last reply 42 and last read 42 skip it,
      // last read 41 keeps it.
      if (t.last_reply <= t.last_read) continue;
      const store::ChannelRecord* c = find_entry(state.channels, t.channel);
      if (!c) continue;
      std::vector<model::Message> newest = TRY(account.store->thread_replies(t.channel, t.root, 1));
      std::optional<model::Message> shown;
      // Shows a stored reply if there is one, otherwise the root; with neither stored the thread
      // gets no row.
      if (!newest.empty())
        shown = std::move(newest.back());
      else
        shown = TRY(account.store->message(t.channel, t.root));
      if (!shown) continue;
      const md::MarkdownDoc body = md::parse_markdown(shown->body);
      std::vector<Uuid> ids;
      message_user_ids(*shown, body, ids);
      RenderContext context = build_render_context(state, c, ids, now);
      // The store's rows of these users replace what the state holds of them.
      for (model::User& u : TRY(account.store->users(ids))) {
        const Uuid uid = u.id;
        context.users.insert_or_assign(uid, std::move(u));
      }
      EverythingItem item = item_of(*c, *shown, body, context, ActivityKind::thread);
      // Replaces the message's own value, since the shown message may be the root; this way the
      // row leads to the thread in both cases.
      item.thread_root_seq = t.root;
      // Only unread threads get this far, so the flag is fixed; no mentions are counted for a
      // thread.
      item.badge = {true, 0};
      items.push_back(std::move(item));
    }
    return {};
  }
};

}  // namespace

common::Result<Everything, CoreError> build_everything(std::span<const ViewAccount> accounts,
                                                       Timestamp now) {
  Everything everything;
  for (const ViewAccount& account : accounts) {
    // The copy lets the collector alternate between state and store without holding the lock, and
    // ties the rows and the summary to the same moment.
    const engine::RuntimeStateData state = clone_account_state(*account.state);
    const engine::UnreadSummary summary = engine::unread_summary(state);
    everything.total.unread = everything.total.unread || summary.unread;
    // Added in 64 bits and then capped, so that the 32-bit total stays at its maximum instead of
    // wrapping to a small number.
    const std::uint64_t sum = std::uint64_t{everything.total.mentions} + summary.mentions;
    everything.total.mentions = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    EverythingCollector collect{account, state, now, everything.items};
    TRY_VOID(collect.channels());
    TRY_VOID(collect.threads());
  }
  // Rows with equal times keep the order in which they were collected: by account, and within one
  // its channels before its threads.
  std::stable_sort(
      everything.items.begin(), everything.items.end(),
      [](const EverythingItem& a, const EverythingItem& b) { return a.at.micros > b.at.micros; });
  // Cut only after sorting, so the newest rows of all accounts together remain. The total was
  // summed separately and still covers what is cut.
  if (everything.items.size() > max_everything_items) everything.items.resize(max_everything_items);
  return everything;
}

void write_everything(const Everything& everything, wire::JsonTextWriter& out) {
  out.map(0);
  out.key("items");
  out.array(everything.items.size());
  for (const EverythingItem& i : everything.items) {
    out.map(0);
    out.key("accountId");
    write_uuid(i.account_id, out);
    out.key("companyName");
    out.str(i.company_name);
    out.key("companyColor");
    out.str(i.company_color);
    out.key("kind");
    out.str(activity_kind_text(i.kind));
    out.key("channelId");
    write_uuid(i.channel_id, out);
    out.key("channelLabel");
    out.str(i.channel_label);
    out.key("channelKind");
    out.str(channel_kind_text(i.channel_kind));
    out.key("seq");
    out.uint(i.seq);
    if (i.thread_root_seq) {
      out.key("threadRootSeq");
      out.uint(*i.thread_root_seq);
    }
    out.key("author");
    write_participant(i.author, out);
    out.key("preview");
    out.str(i.preview);
    out.key("at");
    write_timestamp(i.at, out);
    out.key("badge");
    write_unread_badge(i.badge.unread, i.badge.mentions, out);
    out.end_map();
  }
  out.end_array();
  out.key("total");
  write_unread_badge(everything.total.unread, everything.total.mentions, out);
  out.end_map();
}

// ---- quick switch ----

std::string quick_switch_search_text(std::string_view query) {
  // " #Ops " becomes "ops", and "##" becomes empty, which the search then treats like no query.
  std::string_view text = trim_white_space(query);
  while (!text.empty() && (text.front() == '#' || text.front() == '@')) text.remove_prefix(1);
  return lower_case(text);
}

namespace {

// A list item with its sort keys. A lower `match` ranks higher, and 2 is also the value given to
// people whose display name does not match.
struct Candidate {
  QuickSwitchItem item;
  std::uint8_t match = 2;
  std::optional<Timestamp> last_opened;
};

std::string_view quick_switch_kind_text(QuickSwitchKind k) {
  switch (k) {
    case QuickSwitchKind::channel:
      return "channel";
    case QuickSwitchKind::conversation:
      return "conversation";
    case QuickSwitchKind::person:
      return "person";
  }
  return "channel";
}

}  // namespace

common::Result<std::vector<QuickSwitchItem>, CoreError> build_quick_switch(
    std::span<const ViewAccount> accounts, std::string_view query) {
  const std::string search = quick_switch_search_text(query);
  std::vector<Candidate> candidates;
  for (const ViewAccount& account : accounts) {
    const engine::RuntimeStateData state = clone_account_state(*account.state);
    auto base = [&](QuickSwitchKind kind) {
      QuickSwitchItem item;
      item.account_id = account.id;
      item.company_name = account.company_name;
      item.company_color = account.company_color;
      item.kind = kind;
      return item;
    };
    // Points into this round's state copy, so it is built anew for each account.
    const ContextSource labels = label_source(state);
    for (const auto& [id, c] : state.channels) {
      if (!c.known) continue;
      std::string label = channel_label(c, labels);
      const QuickSwitchMatch m = match_quick_switch(label, search);
      // An empty query acts as a list of recent channels: those never opened are dropped.
      if (!m.matched || (search.empty() && !c.last_opened)) continue;
      const bool direct = c.kind == model::ChannelKind::dm || c.kind == model::ChannelKind::group;
      Candidate cand{base(direct ? QuickSwitchKind::conversation : QuickSwitchKind::channel),
                     m.kind, c.last_opened};
      cand.item.channel_id = id;
      cand.item.label = std::move(label);
      cand.item.detail = c.topic;
      cand.item.badge = channel_badge(c);
      candidates.push_back(std::move(cand));
    }
    // People are looked up only for a real query; an empty one lists channels and conversations
    // alone.
    if (search.empty()) continue;
    const std::vector<model::User> people =
        TRY(account.store->search_users(search, quick_switch_people));
    for (const model::User& u : people) {
      if (state.me && u.id == state.me->user.id) continue;
      // Someone who already shares a dm with the user is not offered again as a person. A shared
      // group does not count.
      const bool has_conversation =
          std::any_of(state.channels.begin(), state.channels.end(), [&](const auto& entry) {
            const store::ChannelRecord& c = entry.second;
            return c.kind == model::ChannelKind::dm &&
                   std::find(c.members.begin(), c.members.end(), u.id) != c.members.end();
          });
      if (has_conversation) continue;
      // The store chose these people, so one whose display name does not match is kept and ranked
      // with 2.
      const QuickSwitchMatch m = match_quick_switch(u.display_name, search);
      Candidate cand{base(QuickSwitchKind::person), m.matched ? m.kind : std::uint8_t{2},
                     std::nullopt};
      cand.item.user_id = u.id;
      cand.item.label = u.display_name;
      cand.item.detail = u.email;
      candidates.push_back(std::move(cand));
    }
  }
  // Orders by match, then opened before never opened, then latest opened, then label. Among equal
  // matches a channel opened at 11:00 precedes one opened at 10:00, and people, who have no
  // opening time, come after both.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.match != b.match) return a.match < b.match;
                     if (a.last_opened.has_value() != b.last_opened.has_value())
                       return a.last_opened.has_value();
                     // Testing `a` alone is enough: the step before has returned unless both or
                     // neither have a time.
                     if (a.last_opened && a.last_opened->micros != b.last_opened->micros)
                       return a.last_opened->micros > b.last_opened->micros;
                     return a.item.label < b.item.label;
                   });
  std::vector<QuickSwitchItem> items;
  const std::size_t n = std::min(candidates.size(), max_quick_switch_items);
  items.reserve(n);
  // The items are moved out, which leaves the candidates unusable; that is why sorting and
  // counting come first.
  for (std::size_t k = 0; k < n; ++k) items.push_back(std::move(candidates[k].item));
  return items;
}

void write_quick_switch(std::string_view query, std::span<const QuickSwitchItem> items,
                        wire::JsonTextWriter& out) {
  out.map(0);
  out.key("query");
  out.str(query);
  out.key("items");
  out.array(items.size());
  for (const QuickSwitchItem& i : items) {
    out.map(0);
    out.key("accountId");
    write_uuid(i.account_id, out);
    out.key("companyName");
    out.str(i.company_name);
    out.key("companyColor");
    out.str(i.company_color);
    out.key("kind");
    out.str(quick_switch_kind_text(i.kind));
    // Channels and conversations carry a channel id and people a user id; the one that is not set
    // is left out.
    if (i.channel_id) {
      out.key("channelId");
      write_uuid(*i.channel_id, out);
    }
    if (i.user_id) {
      out.key("userId");
      write_uuid(*i.user_id, out);
    }
    out.key("label");
    out.str(i.label);
    if (i.detail) {
      out.key("detail");
      out.str(*i.detail);
    }
    out.key("badge");
    write_unread_badge(i.badge.unread, i.badge.mentions, out);
    out.end_map();
  }
  out.end_array();
  out.end_map();
}

// ---- saved and drafts ----

common::Result<std::vector<SavedItem>, CoreError> build_saved(const engine::RuntimeState& state,
                                                              store::Store& store,
                                                              const Uuid& account, Timestamp now) {
  // The entries are copied so that the store can be read for each without the lock. `messages`,
  // `bodies` and later the labels all run parallel to this copy.
  const std::vector<store::SavedEntry> entries =
      state.with_read([](const engine::RuntimeStateData& d) { return d.saved; });
  std::vector<std::optional<model::Message>> messages;
  messages.reserve(entries.size());
  std::vector<md::MarkdownDoc> bodies;
  std::vector<Uuid> ids;
  for (const store::SavedEntry& e : entries) {
    std::optional<model::Message> m = TRY(store.message(e.channel, e.seq));
    if (!m) m = e.message;
    // An entry without any message still adds an empty body, as skipping it would shift the
    // indexes of those after it.
    bodies.push_back(m ? md::parse_markdown(m->body) : md::MarkdownDoc{});
    if (m) ids.push_back(m->author_id);
    messages.push_back(std::move(m));
  }
  std::vector<SavedItem> items;
  items.reserve(entries.size());
  // Context and labels are taken under one lock and so agree with each other. Labels follow the
  // copied entries, even if the saved list has changed since; a channel that is gone gives an
  // empty label.
  auto built = state.with_read([&](const engine::RuntimeStateData& d) {
    RenderContext context = build_render_context(d, nullptr, ids, now);
    std::vector<std::string> labels;
    labels.reserve(entries.size());
    for (const store::SavedEntry& e : entries) labels.push_back(state_channel_label(d, e.channel));
    return std::pair(std::move(context), std::move(labels));
  });
  RenderContext& context = built.first;
  TRY_VOID(fill_unknown_users(context, ids, user_lookup(store)));
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const store::SavedEntry& e = entries[k];
    SavedItem item;
    item.account_id = account;
    item.channel_id = e.channel;
    item.channel_label = std::move(built.second[k]);
    item.seq = e.seq;
    item.remind_at = e.remind_at;
    item.saved_at = e.created_at;
    // With no message left, the item keeps just the entry's own fields, and author, time and
    // preview stay empty.
    if (const auto& m = messages[k]) {
      item.thread_root_seq = m->thread_root_seq;
      item.author = resolve_author(context, m->author_id, m->author_kind, m->author_name);
      item.at = m->created_at;
      // A deleted message keeps its author and time but gives no preview text.
      if (!m->deleted_at) item.preview = message_preview(*m, bodies[k], context);
    }
    items.push_back(std::move(item));
  }
  return items;
}

void write_saved(std::span<const SavedItem> items, wire::JsonTextWriter& out) {
  out.map(0);
  out.key("items");
  out.array(items.size());
  for (const SavedItem& i : items) {
    out.map(0);
    out.key("accountId");
    write_uuid(i.account_id, out);
    out.key("channelId");
    write_uuid(i.channel_id, out);
    out.key("channelLabel");
    out.str(i.channel_label);
    out.key("seq");
    out.uint(i.seq);
    if (i.thread_root_seq) {
      out.key("threadRootSeq");
      out.uint(*i.thread_root_seq);
    }
    // Author and time are missing together when the message could not be found, and their keys are
    // then left out; the preview is still written, as an empty string.
    if (i.author) {
      out.key("author");
      write_participant(*i.author, out);
    }
    if (i.at) {
      out.key("at");
      write_timestamp(*i.at, out);
    }
    out.key("preview");
    out.str(i.preview);
    if (i.remind_at) {
      out.key("remindAt");
      write_timestamp(*i.remind_at, out);
    }
    out.key("savedAt");
    write_timestamp(i.saved_at, out);
    out.end_map();
  }
  out.end_array();
  out.end_map();
}

// Returns a copy of the text, since the record may change once the lock is released.
std::optional<std::string> stored_draft(const engine::RuntimeState& state, const Uuid& channel,
                                        std::optional<std::uint64_t> thread_root) {
  return state.with_read([&](const engine::RuntimeStateData& d) -> std::optional<std::string> {
    const store::ChannelRecord* c = find_entry(d.channels, channel);
    if (!c) return std::nullopt;
    // Without a thread root the channel's own draft is the answer; a thread without a draft gives
    // none and does not fall back to the channel's.
    if (!thread_root) return c->draft;
    for (const store::ThreadDraft& t : c->thread_drafts)
      if (t.root == *thread_root) return t.text;
    return std::nullopt;
  });
}

}  // namespace tressavo::core::views
