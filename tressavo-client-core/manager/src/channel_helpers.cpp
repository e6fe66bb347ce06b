/*
 * Finds, creates, refreshes and reads channels for one account, joining server requests with the
 * runtime's state. Lookups of the user's own id and of direct channels use data held locally, so
 * they can settle a call before a request is made. After a change, the channel record that the
 * server returns is put into the runtime. Errors are plain CoreErrors, without a mark for whether
 * the server had already accepted the change.
 */
#include "tressavo/core/manager/channel_helpers.hpp"

#include "tressavo/common/result.hpp"
#include "tressavo/core/engine/runtime_calls.hpp"
#include "tressavo/core/manager/account_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/rest/pipeline.hpp"
#include "tressavo/core/rest/reads.hpp"
#include "tressavo/core/rest/senders.hpp"
#include "tressavo/core/rest/session.hpp"

namespace tressavo::core::manager {

namespace asio = boost::asio;
using model::CoreError;

namespace {

// The shared pointer keeps the state alive for the caller even if the account is removed right
// after the snapshot. An id found in no snapshot gives UnknownAccount.
common::Result<std::shared_ptr<engine::RuntimeState>, CoreError> account_state(
    Manager& m, const common::Uuid& account) {
  for (auto& s : m.account_snapshots())
    if (s.id == account) return s.state;
  return std::unexpected(CoreError(CoreError::UnknownAccount{}));
}

// The channel record to the runtime, which stores it and tells the views.
asio::awaitable<common::Result<void, CoreError>> put_channel(Manager& m,
                                                             const common::Uuid& account,
                                                             model::Channel channel,
                                                             model::Membership membership) {
  // The steps are the same as in hand_over_channel in channel_commands.cpp, so a change to one
  // probably belongs in the other.
  CO_TRY(auto runtime, m.find_account_runtime(account));
  // Made before the wait: g++ 12 destroys non-trivial temporaries of a co_await twice.
  auto put =
      engine::runtime_put_channel(runtime.commands, std::move(channel), std::move(membership));
  co_return co_await std::move(put);
}

}  // namespace

// There are three outcomes: an error when no active account summary is found, a user id, or
// success with an empty optional when neither the sign-in record nor the runtime knows the id.
common::Result<std::optional<common::Uuid>, CoreError> my_user_id(Manager& m,
                                                                  const common::Uuid& account) {
  const auto record = TRY(m.active_account_summary(account));
  // The sign-in stored who the account is; the runtime learns its own record only once the
  // server has answered after a start, and a conversation opened before then must still leave
  // the person out of their own people.
  if (!record.user_id.is_nil()) return std::optional(record.user_id);
  auto state = account_state(m, account);
  // A missing state is no error at this point. The account was found above, so the answer is just
  // that the id is not known yet.
  if (!state) return std::optional<common::Uuid>{};
  return (*state)->with_read([](const engine::RuntimeStateData& d) -> std::optional<common::Uuid> {
    return d.me ? std::optional(d.me->user.id) : std::nullopt;
  });
}

// Searches the channels the runtime holds and sends no request, so an empty result means not known
// locally; the server may still have such a channel. With several matches, the first in the map's
// order is returned.
common::Result<std::optional<common::Uuid>, CoreError> find_direct_channel(
    Manager& m, const common::Uuid& account, const common::Uuid& person) {
  auto state = TRY(account_state(m, account));
  return state->with_read([&](const engine::RuntimeStateData& d) -> std::optional<common::Uuid> {
    for (const auto& [id, c] : d.channels) {
      if (c.kind != model::ChannelKind::dm) continue;
      // One id is enough for a match, so person should be someone other than the caller. If member
      // lists include the caller, the caller's own id would match the first dm found.
      if (std::find(c.members.begin(), c.members.end(), person) != c.members.end()) return id;
    }
    return std::nullopt;
  });
}

// Takes the server's present version of a channel and puts it into the runtime with the user's
// membership. Success covers both the read and the put, which is what callers rely on after a
// change whose reply held no channel.
asio::awaitable<common::Result<void, CoreError>> refresh_channel(std::shared_ptr<Manager> m,
                                                                 common::Uuid account,
                                                                 common::Uuid channel) {
  CO_TRY(auto session, m->rest_client(account));
  rest::ApiPath path("/channels");
  path.id(channel);
  CO_TRY(auto view, co_await rest::get_json<model::ChannelView>(session, std::move(path)));
  // A channel the user is not a member of carries no membership: the default settings.
  model::Membership membership = view.membership.value_or(model::Membership{});
  co_return co_await put_channel(*m, account, std::move(view.channel), std::move(membership));
}

// Follows the same rules as open_conversation_command: a single remaining person may lead to an
// existing direct channel, while two or more lead to a create request.
asio::awaitable<common::Result<common::Uuid, CoreError>> open_conversation(
    std::shared_ptr<Manager> m, common::Uuid account, std::vector<common::Uuid> user_ids) {
  CO_TRY(auto own, my_user_id(*m, account));
  CO_TRY(auto people, conversation_people(user_ids, own));
  if (people.size() == 1) {
    // This check comes before the session lookup, so a direct channel that is already known opens
    // even when no session is available.
    CO_TRY(auto existing, find_direct_channel(*m, account, people.front()));
    if (existing) co_return *existing;
  }
  CO_TRY(auto session, m->rest_client(account));
  auto body = conversation_body(std::move(people));
  CO_TRY(auto created, co_await core::rest::create_channel(session, std::move(body)));
  const auto id = created.channel.id;
  auto put =
      co_await put_channel(*m, account, std::move(created.channel), std::move(created.membership));
  CO_TRY_VOID(put);
  co_return id;
}

asio::awaitable<common::Result<common::Uuid, CoreError>> create_channel(
    std::shared_ptr<Manager> m, common::Uuid account, NewChannel input,
    std::optional<common::Uuid> source_group) {
  // Validation comes before the session lookup and the request, so bad input costs no network
  // call. The source group, if there is one, goes into the body unchanged.
  CO_TRY(auto body, create_channel_body(input, source_group));
  CO_TRY(auto session, m->rest_client(account));
  CO_TRY(auto created, co_await core::rest::create_channel(session, std::move(body)));
  const auto id = created.channel.id;
  auto put =
      co_await put_channel(*m, account, std::move(created.channel), std::move(created.membership));
  CO_TRY_VOID(put);
  co_return id;
}

asio::awaitable<common::Result<MemberListView, CoreError>> list_channel_members(
    std::shared_ptr<Manager> m, common::Uuid account, common::Uuid channel) {
  CO_TRY(auto session, m->rest_client(account));
  // One page is requested and no further one follows, so a large channel can come back in part.
  auto fetched = co_await rest::get_channel_members_page(session, channel, 200);
  CO_TRY(const auto page, std::move(fetched));
  const auto ids = collect_member_ids(page.members);
  // The ids go to users_for_ids first, and member_views then builds its list from the same ids.
  users_for_ids(*m, account, ids);
  co_return member_views(*m, account, channel, ids, page);
}

asio::awaitable<common::Result<void, CoreError>> remove_channel_member(std::shared_ptr<Manager> m,
                                                                       common::Uuid account,
                                                                       common::Uuid channel,
                                                                       common::Uuid user) {
  CO_TRY(auto session, m->rest_client(account));
  rest::ApiPath path("/channels");
  path.id(channel).add("/members").id(user);
  auto removed = co_await rest::send_for_status(session, "DELETE", std::move(path), std::nullopt);
  CO_TRY_VOID(removed);
  // Reached only when the removal succeeded. An error from this line therefore means that the
  // member is already gone on the server and the runtime still has the older record.
  co_return co_await refresh_channel(m, account, channel);
}

}  // namespace tressavo::core::manager
