/*
 * Runs channel, membership, pin, saved-message and command requests for one account, and writes
 * several of their results as JSON. Where local state must follow a change, the server is asked
 * first and the accepted change then goes to the account's runtime, as a channel record or as a
 * command. ChangeError carries a flag that separates the two phases: before_change covers failures
 * up to the server's reply, after_change those that follow an accepted change. Pins, command
 * replies and directory entries are built under the runtime state's read lock after the network
 * wait, and turned into text once the lock is released.
 */
#include "tressavo/core/manager/channel_commands.hpp"

#include <algorithm>
#include <utility>

#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/runtime_calls.hpp"
#include "tressavo/core/engine/runtime_command.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/channel_helpers.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/model/validation.hpp"
#include "tressavo/core/rest/pipeline.hpp"
#include "tressavo/core/rest/senders.hpp"
#include "tressavo/core/rest/session.hpp"
#include "tressavo/core/runtime/oneshot.hpp"
#include "tressavo/core/views/channel_view.hpp"
#include "tressavo/core/views/message_view_json.hpp"
#include "tressavo/core/views/render.hpp"
#include "tressavo/core/views/state_views.hpp"

namespace tressavo::core::manager {

namespace asio = boost::asio;
using engine::RuntimeCommand;
using model::CoreError;

namespace {

// The flag is false when the failure came before the request had returned success: invalid input,
// no session for the account, or an error from the request itself.
ChangeError before_change(CoreError e) { return ChangeError{std::move(e), false}; }
// The flag is true when the request had succeeded and the step that brings the runtime up to date
// failed. Repeating the call would send the change to the server a second time.
ChangeError after_change(CoreError e) { return ChangeError{std::move(e), true}; }

// Byte order of UTF-8 text (unsigned), a prefix first.
bool bytes_less(const std::string& a, const std::string& b) {
  // Plain char may be signed, so the first byte of "é" (0xC3) could compare as negative and sort
  // before "z" (0x7A). The casts make it 195 against 122 and put it after. Case and locale play no
  // part: "Zoo" sorts before "apple".
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// Gives the runtime a channel record that the server has just returned. The runtime is looked up
// here and not passed in, because callers arrive after a network wait during which the account may
// have ended; that failure is returned in the same way as a failed put.
asio::awaitable<common::Result<void, CoreError>> hand_over_channel(Manager& m,
                                                                   const common::Uuid& account,
                                                                   model::Channel channel,
                                                                   model::Membership membership) {
  CO_TRY(auto runtime, m.find_account_runtime(account));
  // Made before the wait: g++ 12 destroys non-trivial temporaries of a co_await twice.
  auto put =
      engine::runtime_put_channel(runtime.commands, std::move(channel), std::move(membership));
  co_return co_await std::move(put);
}

// Queues a command for the runtime, waiting for room but not for its work.
asio::awaitable<common::Result<void, CoreError>> queue_for_runtime(Manager& m,
                                                                   const common::Uuid& account,
                                                                   RuntimeCommand command) {
  CO_TRY(auto runtime, m.find_account_runtime(account));
  auto sent = co_await runtime.commands.send(std::move(command));
  // A refused send is reported as RuntimeStopped. Success means queued, not applied, so state read
  // straight afterwards may still show the old value.
  if (!sent) co_return std::unexpected(CoreError(CoreError::RuntimeStopped{}));
  co_return common::Result<void, CoreError>{};
}

// A status-only change followed by the channel read again for the runtime.
asio::awaitable<ChangeResult<void>> change_then_refresh(std::shared_ptr<Manager> m,
                                                        common::Uuid account, common::Uuid channel,
                                                        std::string_view method, rest::ApiPath path,
                                                        std::optional<std::string> body) {
  // The method parameter is a view that must stay valid across the waits below. Callers pass
  // string literals, which outlive the coroutine; a temporary string would not.
  auto session = m->rest_client(account);
  if (!session) co_return std::unexpected(before_change(std::move(session).error()));
  // The reply is used for its status alone, so the new channel record has to come from the second
  // request below.
  auto changed = co_await rest::send_for_status(*session, method, std::move(path), std::move(body));
  if (!changed) co_return std::unexpected(before_change(std::move(changed).error()));
  // An error from this step, even a network one, is an after_change: the server has taken the
  // change while the runtime still holds the older record.
  auto refreshed = co_await refresh_channel(m, account, channel);
  if (!refreshed) co_return std::unexpected(after_change(std::move(refreshed).error()));
  co_return ChangeResult<void>{};
}

// Shared last part of creating a channel and opening a conversation. It posts the body, passes the
// returned record to the runtime and gives back the new id once that put has succeeded.
asio::awaitable<ChangeResult<common::Uuid>> post_and_hand_over(std::shared_ptr<Manager> m,
                                                               common::Uuid account,
                                                               rest::NewChannelBody body) {
  auto session = m->rest_client(account);
  if (!session) co_return std::unexpected(before_change(std::move(session).error()));
  auto created = co_await rest::create_channel(*session, std::move(body));
  if (!created) co_return std::unexpected(before_change(std::move(created).error()));
  // The id is copied out before the channel is moved into the hand-over, after which the record's
  // contents can no longer be relied on.
  const auto id = created->channel.id;
  auto put = co_await hand_over_channel(*m, account, std::move(created->channel),
                                        std::move(created->membership));
  // The channel exists on the server by now, so the flag tells the caller not to treat this as a
  // failed creation.
  if (!put) co_return std::unexpected(after_change(std::move(put).error()));
  co_return id;
}

// Builds /channels/<id>. Callers append further segments, such as /join or /members, before the
// path is moved into the request.
rest::ApiPath channel_path(const common::Uuid& channel) {
  rest::ApiPath path("/channels");
  path.id(channel);
  return path;
}

}  // namespace

// ---- bodies ----

common::Result<ChannelChangeBody, CoreError> channel_change_body(const ChannelChange& change) {
  // Fields the caller left unset stay unset in the body. Set ones are validated, and the text the
  // validator returns is sent in place of the raw input. The first failure ends the function, so a
  // bad name is reported before a bad topic.
  ChannelChangeBody body;
  if (change.name) {
    body.name = TRY(model::validate_channel_name(*change.name));
  }
  if (change.topic) {
    // An empty topic that passes validation is kept, which makes it distinct from a topic left
    // untouched. create_channel_body differs: there an empty topic counts as none.
    body.topic = TRY(model::validate_channel_topic(*change.topic));
  }
  body.is_private = change.is_private;
  return body;
}

// Checks the section name, the one setting validated here. Since the validated text replaces the
// input, set_membership sends the server and the runtime the same string.
common::Result<MembershipBody, CoreError> membership_body(MembershipBody settings) {
  if (settings.sidebar_section) {
    // The lower bound of 1 makes a section that is present but empty an error, while no section at
    // all passes through unchanged.
    auto section = model::validate_text(*settings.sidebar_section, 1, MAX_SECTION_CHARS);
    if (!section) return std::unexpected(model::to_core_error(section.error()));
    // A fresh string is built before the assignment, so the result holds even if the validated
    // text refers to the storage being replaced.
    settings.sidebar_section = std::string(*section);
  }
  return settings;
}

common::Result<AddMembersBody, CoreError> add_members_body(std::vector<common::Uuid> users) {
  // Runs before any request is made. Duplicates are not removed here, so a user listed twice
  // counts twice towards the limit.
  if (users.empty() || users.size() > MAX_ADDED_MEMBERS)
    return std::unexpected(CoreError::invalid("add one to a hundred people"));
  return AddMembersBody{std::move(users)};
}

// ---- directory and commands ----

std::vector<BrowseEntry> sort_browse_entries(std::vector<BrowseEntry> entries) {
  // The sort is stable, so channels with equal names keep the order in which they came in.
  std::stable_sort(entries.begin(), entries.end(), [](const BrowseEntry& a, const BrowseEntry& b) {
    return bytes_less(a.name, b.name);
  });
  return entries;
}

std::string write_browse_view(const BrowseView& view) {
  wire::JsonTextWriter out;
  out.map(2);
  out.key("accountId");
  out.str(common::to_string(view.account_id));
  out.key("channels");
  out.array(view.channels.size());
  for (const auto& e : view.channels) {
    out.map(7);
    out.key("id");
    out.str(common::to_string(e.id));
    out.key("name");
    out.str(e.name);
    // A channel without a topic gets no topic key, neither null nor empty text. Six keys are then
    // written under map(7), and readers must treat the key as optional.
    if (e.topic) {
      out.key("topic");
      out.str(*e.topic);
    }
    out.key("memberCount");
    out.uint(e.member_count);
    out.key("archived");
    out.boolean(e.archived);
    out.key("private");
    out.boolean(e.is_private);
    out.key("joined");
    out.boolean(e.joined);
    out.end_map();
  }
  out.end_array();
  out.end_map();
  return out.take();
}

// Keeps the commands that name this channel in their own list and sorts them by command text. A
// command with an empty channel list is dropped: empty means nowhere, not everywhere.
std::vector<CommandView> command_views(const rest::CommandList& list, const common::Uuid& channel) {
  std::vector<CommandView> out;
  for (const auto& c : list.commands) {
    if (std::find(c.channels.begin(), c.channels.end(), channel) == c.channels.end()) continue;
    // The fields are filled by position, so this order must match CommandView's declaration. The
    // description and usage hint are both optional text and could be swapped without a compile
    // error. The bot's name becomes app_name here and appName in the JSON.
    out.push_back(CommandView{c.command, c.description, c.usage_hint, c.bot_name});
  }
  // Being stable, the sort leaves two bots that offer the same command in the server's order.
  std::stable_sort(out.begin(), out.end(), [](const CommandView& a, const CommandView& b) {
    return bytes_less(a.command, b.command);
  });
  return out;
}

std::string write_command_views(std::span<const CommandView> views) {
  wire::JsonTextWriter out;
  out.array(views.size());
  for (const auto& v : views) {
    out.map(4);
    out.key("command");
    out.str(v.command);
    // Between two and four keys are written for a view: command and appName in any case,
    // description and usageHint when they are present.
    if (v.description) {
      out.key("description");
      out.str(*v.description);
    }
    if (v.usage_hint) {
      out.key("usageHint");
      out.str(*v.usage_hint);
    }
    out.key("appName");
    out.str(v.app_name);
    out.end_map();
  }
  out.end_array();
  return out.take();
}

// ---- commands ----

asio::awaitable<ChangeResult<common::Uuid>> create_channel_command(std::shared_ptr<Manager> m,
                                                                   common::Uuid account,
                                                                   NewChannel input) {
  // The input is checked before the session is looked up, so a bad name is reported even for an
  // account without a session. The nullopt means that no source group goes with the request.
  auto body = create_channel_body(input, std::nullopt);
  if (!body) co_return std::unexpected(before_change(std::move(body).error()));
  co_return co_await post_and_hand_over(std::move(m), account, std::move(*body));
}

// Opens a conversation, reusing a direct channel when one person is left after the caller and
// duplicates are removed. With own id A, the list {A, B, B} comes down to {B}: a known direct
// channel with B is returned without a request, otherwise a dm is created. A list of {B, C} goes
// straight to a create request, with no search for an existing group.
asio::awaitable<ChangeResult<common::Uuid>> open_conversation_command(
    std::shared_ptr<Manager> m, common::Uuid account, std::vector<common::Uuid> people) {
  auto own = my_user_id(*m, account);
  if (!own) co_return std::unexpected(before_change(std::move(own).error()));
  // The own id may be an empty optional when the account's user is not known yet. Nobody is then
  // left out as the caller, and the list is just freed of duplicates.
  auto others = conversation_people(people, *own);
  if (!others) co_return std::unexpected(before_change(std::move(others).error()));
  if (others->size() == 1) {
    auto existing = find_direct_channel(*m, account, others->front());
    if (!existing) co_return std::unexpected(before_change(std::move(existing).error()));
    // There are two layers here: the result says whether the lookup worked, the optional inside it
    // whether a channel was found. One star tests the optional and two give the id.
    if (*existing) co_return **existing;
  }
  auto body = conversation_body(std::move(*others));
  co_return co_await post_and_hand_over(std::move(m), account, std::move(body));
}

asio::awaitable<ChangeResult<void>> update_channel(std::shared_ptr<Manager> m, common::Uuid account,
                                                   common::Uuid channel, ChannelChange change) {
  auto body = channel_change_body(change);
  if (!body) co_return std::unexpected(before_change(std::move(body).error()));
  auto path = channel_path(channel);
  // change_then_refresh takes the body as optional text, where nullopt stands for a request
  // without one, so the body is encoded here.
  std::optional<std::string> text = body_json(*body);
  co_return co_await change_then_refresh(std::move(m), account, channel, "PATCH", std::move(path),
                                         std::move(text));
}

// Archiving and unarchiving are two POST paths without a body, not one path with a flag. In both
// cases the channel is read again afterwards so that the runtime gets its new state.
asio::awaitable<ChangeResult<void>> archive_channel(std::shared_ptr<Manager> m,
                                                    common::Uuid account, common::Uuid channel,
                                                    bool archived) {
  auto path = channel_path(channel);
  if (archived)
    path.add("/archive");
  else
    path.add("/unarchive");
  co_return co_await change_then_refresh(std::move(m), account, channel, "POST", std::move(path),
                                         std::nullopt);
}

// Asks the server for the channels that match the query, then merges the reply with the runtime's
// state, which tells whether a channel id is already held locally.
asio::awaitable<common::Result<BrowseView, CoreError>> browse_channels(std::shared_ptr<Manager> m,
                                                                       common::Uuid account,
                                                                       std::string query) {
  CO_TRY(auto session, m->rest_client(account));
  CO_TRY(auto list, co_await rest::browse_channels(session, query));
  // Looked up again: the account (or its guest lease) may have ended during the request. The
  // account list, then the state's read lock, held while the entries are built and sorted.
  auto entries = m->with_live_account(account, [&](const Account& a) {
    return a.state->with_read([&](const engine::RuntimeStateData& d) {
      // The predicate refers to d, so it is valid only while the read lock is held. browse_entries
      // has to be done with it by the time it returns.
      return browse_entries(list.channels,
                            [&](const common::Uuid& id) { return d.channels.contains(id); });
    });
  });
  BrowseView view;
  view.account_id = account;
  // If the account had gone when the state was read, its error is returned here and the
  // half-filled view is dropped.
  CO_TRY(view.channels, std::move(entries));
  co_return view;
}

asio::awaitable<ChangeResult<void>> join_channel(std::shared_ptr<Manager> m, common::Uuid account,
                                                 common::Uuid channel) {
  auto session = m->rest_client(account);
  if (!session) co_return std::unexpected(before_change(std::move(session).error()));
  auto path = channel_path(channel);
  path.add("/join");
  // This reply carries both the channel and the membership, so they go to the runtime directly,
  // without the second request that change_then_refresh needs.
  auto joined = co_await rest::send_for_channel(*session, "POST", std::move(path), std::nullopt);
  if (!joined) co_return std::unexpected(before_change(std::move(joined).error()));
  auto put = co_await hand_over_channel(*m, account, std::move(joined->channel),
                                        std::move(joined->membership));
  if (!put) co_return std::unexpected(after_change(std::move(put).error()));
  co_return ChangeResult<void>{};
}

// Leaves on the server first, then has the runtime process the leave and waits for its answer.
// That is a stronger promise than queue_for_runtime gives, since success here means the runtime
// has replied and not just taken the command.
asio::awaitable<ChangeResult<void>> leave_channel(std::shared_ptr<Manager> m, common::Uuid account,
                                                  common::Uuid channel) {
  auto session = m->rest_client(account);
  if (!session) co_return std::unexpected(before_change(std::move(session).error()));
  auto path = channel_path(channel);
  path.add("/leave");
  auto left = co_await rest::send_for_status(*session, "POST", std::move(path), std::nullopt);
  if (!left) co_return std::unexpected(before_change(std::move(left).error()));
  // The lookup comes after the request because the account may have ended during it. From this
  // point errors are after_change, as the server has already recorded the leave.
  auto runtime = m->find_account_runtime(account);
  if (!runtime) co_return std::unexpected(after_change(std::move(runtime).error()));
  // The engine's command reply, as it declares it.
  auto [tx, rx] = runtime::make_oneshot<common::Result<void, CoreError>>();
  // The sending half moves into the command and the receiving half stays here, so the runtime can
  // answer this one call directly.
  RuntimeCommand cmd{RuntimeCommand::Leave{channel, std::move(tx)}};
  auto sent = co_await runtime->commands.send(std::move(cmd));
  if (!sent) co_return std::unexpected(after_change(CoreError(CoreError::RuntimeStopped{})));
  // Three outcomes are told apart below: no answer arrived, which is taken as a stopped runtime;
  // an answer that holds the runtime's own error, passed on as it is; or success.
  auto reply = co_await rx.receive();
  if (!reply) co_return std::unexpected(after_change(CoreError(CoreError::RuntimeStopped{})));
  if (!*reply) co_return std::unexpected(after_change(std::move(*reply).error()));
  co_return ChangeResult<void>{};
}

// Stores the settings on the server, then tells the runtime the same values without reading them
// back. An invalid section stops the call before any request.
asio::awaitable<ChangeResult<void>> set_membership(std::shared_ptr<Manager> m, common::Uuid account,
                                                   common::Uuid channel, MembershipBody settings) {
  auto body = membership_body(std::move(settings));
  if (!body) co_return std::unexpected(before_change(std::move(body).error()));
  auto session = m->rest_client(account);
  if (!session) co_return std::unexpected(before_change(std::move(session).error()));
  auto path = channel_path(channel);
  path.add("/membership");
  // The body is encoded without being moved, because its fields are read again below for the
  // runtime.
  std::optional<std::string> text = body_json(*body);
  auto put = co_await rest::send_for_status(*session, "PUT", std::move(path), std::move(text));
  if (!put) co_return std::unexpected(before_change(std::move(put).error()));
  // These values come from the checked body and not from the settings argument, which was moved
  // from at the top.
  engine::MembershipSettings applied;
  applied.section = body->sidebar_section;
  applied.muted = body->muted;
  applied.hidden = body->hidden;
  applied.notify = body->notify;
  RuntimeCommand command{RuntimeCommand::MembershipChanged{std::move(applied), channel}};
  // No reply is awaited, in contrast to leave_channel: the call ends as soon as the command has
  // its place in the queue.
  auto queued = co_await queue_for_runtime(*m, account, std::move(command));
  if (!queued) co_return std::unexpected(after_change(std::move(queued).error()));
  co_return ChangeResult<void>{};
}

asio::awaitable<ChangeResult<void>> add_members(std::shared_ptr<Manager> m, common::Uuid account,
                                                common::Uuid channel,
                                                std::vector<common::Uuid> users) {
  // The list is moved into the body, so the size check has to pass before anything else happens; a
  // rejected list causes no request and no refresh.
  auto body = add_members_body(std::move(users));
  if (!body) co_return std::unexpected(before_change(std::move(body).error()));
  auto path = channel_path(channel);
  path.add("/members");
  std::optional<std::string> text = body_json(*body);
  co_return co_await change_then_refresh(std::move(m), account, channel, "POST", std::move(path),
                                         std::move(text));
}

asio::awaitable<ChangeResult<void>> remove_member(std::shared_ptr<Manager> m, common::Uuid account,
                                                  common::Uuid channel, common::Uuid user) {
  auto path = channel_path(channel);
  // The path becomes /channels/<channel>/members/<user>. Both ids have the same type, so swapping
  // the two arguments would compile and address something else.
  path.add("/members").id(user);
  co_return co_await change_then_refresh(std::move(m), account, channel, "DELETE", std::move(path),
                                         std::nullopt);
}

// Sends an action on a card in message seq and returns the request's outcome. No local step
// follows the request, so a plain Result is enough and no ChangeError flag is needed.
asio::awaitable<common::Result<void, CoreError>> card_action(std::shared_ptr<Manager> m,
                                                             common::Uuid account,
                                                             common::Uuid channel,
                                                             std::uint64_t seq,
                                                             CardActionBody body) {
  CO_TRY(auto session, m->rest_client(account));
  auto path = channel_path(channel);
  // For seq 42 the path ends in /messages/42/actions.
  path.add("/messages").num(seq).add("/actions");
  std::optional<std::string> text = body_json(body);
  co_return co_await rest::send_for_status(session, "POST", std::move(path), std::move(text));
}

// Pinning and unpinning use the same path, and the method alone carries the choice. The runtime is
// not told here; pins_json fetches the pins from the server when they are wanted.
asio::awaitable<common::Result<void, CoreError>> set_pin(std::shared_ptr<Manager> m,
                                                         common::Uuid account, common::Uuid channel,
                                                         std::uint64_t seq, bool pinned) {
  CO_TRY(auto session, m->rest_client(account));
  auto path = channel_path(channel);
  path.add("/pins").num(seq);
  co_return co_await rest::send_for_status(session, pinned ? "PUT" : "DELETE", std::move(path),
                                           std::nullopt);
}

// Saves a message or removes the save, then queues the same outcome for the runtime. A reminder
// time counts only together with saved; otherwise it is ignored.
asio::awaitable<ChangeResult<void>> set_saved(std::shared_ptr<Manager> m, common::Uuid account,
                                              common::Uuid channel, std::uint64_t seq, bool saved,
                                              std::optional<common::Timestamp> remind_at) {
  auto session = m->rest_client(account);
  if (!session) co_return std::unexpected(before_change(std::move(session).error()));
  // The path is /saved/<channel>/<seq>, so unlike the other message requests it does not start
  // from channel_path.
  rest::ApiPath path("/saved");
  path.id(channel).num(seq);
  std::optional<std::string> body;
  // A PUT carries a SaveBody even when there is no reminder, while the DELETE goes out with no
  // body.
  if (saved) body = body_json(SaveBody{remind_at});
  auto sent = co_await rest::send_for_status(*session, saved ? "PUT" : "DELETE", std::move(path),
                                             std::move(body));
  if (!sent) co_return std::unexpected(before_change(std::move(sent).error()));
  // Saved with a time gives SavedWithReminder, saved without one gives Saved, and not saved leaves
  // this starting value whatever remind_at holds. The reminder case must be tested first, because
  // a test for saved alone would match both.
  engine::SavedState state = engine::NotSaved{};
  if (saved && remind_at)
    state = engine::SavedWithReminder{*remind_at};
  else if (saved)
    state = engine::Saved{};
  RuntimeCommand command{RuntimeCommand::SavedChanged{std::move(state), channel, seq}};
  auto queued = co_await queue_for_runtime(*m, account, std::move(command));
  if (!queued) co_return std::unexpected(after_change(std::move(queued).error()));
  co_return ChangeResult<void>{};
}

asio::awaitable<common::Result<std::vector<CommandView>, CoreError>> list_commands(
    std::shared_ptr<Manager> m, common::Uuid account, common::Uuid channel) {
  CO_TRY(auto session, m->rest_client(account));
  CO_TRY(auto list, co_await rest::get_commands(session));
  // The request above names no channel, so the narrowing to this one happens here, on the returned
  // list.
  co_return command_views(list, channel);
}

// ---- members, pins, command replies ----

std::string write_member_list(const common::Uuid& account, const MemberListView& view) {
  wire::JsonTextWriter out;
  out.map(4);
  out.key("accountId");
  out.str(common::to_string(account));
  out.key("channelId");
  out.str(common::to_string(view.channel_id));
  out.key("total");
  // The total comes from the view's own count and not from the array's length.
  // list_channel_members asks for a single page, so the two need not agree.
  out.uint(view.member_count);
  out.key("members");
  out.array(view.members.size());
  for (const auto& member : view.members) {
    out.map(3);
    out.key("user");
    views::person_view_to_json(member.user, out);
    // Unlike the neighbouring entries, no key is written first: write_member_role is given the
    // writer where a key is due and has to write the whole entry.
    views::write_member_role(member.role, out);
    // A member whose presence is missing gets no presence key, instead of a made-up offline value.
    if (member.presence) {
      out.key("presence");
      views::presence_view_to_json(*member.presence, out);
    }
    out.end_map();
  }
  out.end_array();
  out.end_map();
  return out.take();
}

asio::awaitable<common::Result<std::string, CoreError>> channel_members_json(
    std::shared_ptr<Manager> m, common::Uuid account, common::Uuid channel) {
  CO_TRY(auto list, co_await list_channel_members(m, account, channel));
  co_return write_member_list(account, list);
}

// Gathers the user ids that the pinned messages need, then renders the messages in one read of the
// runtime state, so that they share the same snapshot.
common::Result<std::string, CoreError> render_pins(Manager& m, const common::Uuid& account,
                                                   const common::Uuid& channel,
                                                   const rest::PinList& pins) {
  std::vector<common::Uuid> user_ids;
  for (const auto& pin : pins.pins) views::message_user_ids(pin.message, user_ids);
  // Comes before the read below and outside its locks; the render context is then built for the
  // same ids.
  users_for_ids(m, account, user_ids);
  // The time is read once, before the locks, so that two pins in the list are not rendered against
  // different moments.
  const auto now = m.core_runtime().clock->wall_now();
  const auto rendered = TRY(m.with_live_account(account, [&](const Account& a) {
    return a.state->with_read([&](const engine::RuntimeStateData& d) {
      const auto record = d.channels.find(channel);
      // Null is allowed: the runtime may not hold this channel, and the messages are then rendered
      // without its record. Otherwise the pointer leads into the map and is valid only under the
      // read lock, which is why finished views are returned and not the context.
      const store::ChannelRecord* known = record == d.channels.end() ? nullptr : &record->second;
      const auto context = views::build_render_context(d, known, user_ids, now);
      std::vector<views::MessageView> out;
      out.reserve(pins.pins.size());
      for (const auto& pin : pins.pins)
        out.push_back(views::render_message(context, pin.message, nullptr));
      return out;
    });
  }));
  // By now the locks are released, so building the text does not hold up the runtime's writers.
  wire::JsonTextWriter out;
  out.map(3);
  out.key("accountId");
  out.str(common::to_string(account));
  out.key("channelId");
  out.str(common::to_string(channel));
  views::write_message_views("messages", rendered, out);
  out.end_map();
  return out.take();
}

asio::awaitable<common::Result<std::string, CoreError>> pins_json(std::shared_ptr<Manager> m,
                                                                  common::Uuid account,
                                                                  common::Uuid channel) {
  CO_TRY(auto session, m->rest_client(account));
  CO_TRY(auto pins, co_await rest::get_pins(session, channel));
  // The coroutine holds m through its shared_ptr, so the manager still exists after the request.
  // Whether the account does is checked by with_live_account inside render_pins.
  co_return render_pins(*m, account, channel, pins);
}

// Renders a command's reply for display. The reply is not handed to the runtime here, so the
// returned JSON is its whole outcome.
common::Result<std::string, CoreError> render_command_result(Manager& m,
                                                             const common::Uuid& account,
                                                             const common::Uuid& channel,
                                                             const rest::CommandResult& reply) {
  const auto now = m.core_runtime().clock->wall_now();
  // Parsing needs no state and is done before the locks are taken; rendering depends on the
  // context and has to wait for them.
  const auto body = common::markdown::parse_markdown(reply.body);
  const auto [blocks, cards] = TRY(m.with_live_account(account, [&](const Account& a) {
    return a.state->with_read([&](const engine::RuntimeStateData& d) {
      const auto record = d.channels.find(channel);
      const store::ChannelRecord* known = record == d.channels.end() ? nullptr : &record->second;
      // The user id list is empty: unlike in render_pins, no ids are collected from the reply
      // beforehand.
      const auto context = views::build_render_context(d, known, {}, now);
      // Blocks and cards come from one context under one read, so they agree with each other. They
      // are returned by value and outlive the lock.
      return std::pair(views::render_blocks(body, context),
                       views::render_cards(reply.attachments, context));
    });
  }));
  wire::JsonTextWriter out;
  out.map(3);
  out.key("blocks");
  views::write_rendered_blocks(blocks, out);
  out.key("cards");
  views::write_message_cards(cards, out);
  out.key("inChannel");
  out.boolean(reply.in_channel);
  out.end_map();
  return out.take();
}

asio::awaitable<common::Result<std::string, CoreError>> run_command_json(
    std::shared_ptr<Manager> m, common::Uuid account, common::Uuid channel,
    rest::RunCommandBody body) {
  CO_TRY(auto session, m->rest_client(account));
  CO_TRY(auto reply, co_await rest::run_command(session, channel, body));
  // The command has run on the server by this point, so a failure from here on concerns showing
  // the reply, not running it.
  co_return render_command_result(*m, account, channel, reply);
}

}  // namespace tressavo::core::manager
