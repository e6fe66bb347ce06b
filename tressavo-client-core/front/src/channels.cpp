/*
 * Runs channel operations for the shell: each entry point packs its arguments into a lambda, and
 * spawn calls that lambda on the manager's executor to get a coroutine. The coroutine's result
 * goes through the answer overload for its type, which gives either JSON text or a front error,
 * and then to the caller's completion. Input structs are turned into the manager's types before
 * the spawn, on the calling thread. The entry points return without waiting for the operation, so
 * what it needs later must be owned by the lambda.
 */
#include "tressavo/core/front/channels.hpp"

#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <memory>
#include <utility>

#include "front_values.hpp"
#include "tressavo/core/manager/channel_commands.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::front {

namespace asio = boost::asio;
namespace mg = tressavo::core::manager;
using model::CoreError;

namespace {

// Keeps apart a change that failed outright and one the server took but the local state did not.
// In the second case "disk full" becomes "changed on the server, not updated here: disk full", and
// the reason becomes not_updated_locally unless the error already had one.
Error change_error(const mg::ChangeError& e) {
  Error out = front_error(e.error);
  if (e.server_changed) {
    out.message = "changed on the server, not updated here: " + out.message;
    if (!out.reason) out.reason = "not_updated_locally";
  }
  return out;
}

// The overloads of answer are picked by the operation's result type inside spawn, so an operation
// with a new result type needs an overload here to compile. An operation with no value answers
// with the JSON text null, which keeps a success parseable.
Result<std::string> answer(common::Result<void, CoreError> r) {
  if (!r) return std::unexpected(front_error(r.error()));
  return std::string("null");
}
Result<std::string> answer(mg::ChangeResult<void> r) {
  if (!r) return std::unexpected(change_error(r.error()));
  return std::string("null");
}
// The id is returned as a JSON string, so the quotes are part of the text; nothing is escaped,
// which relies on the id's text form needing no escapes.
Result<std::string> answer(mg::ChangeResult<Uuid> r) {
  if (!r) return std::unexpected(change_error(r.error()));
  return "\"" + common::to_string(*r) + "\"";
}
Result<std::string> answer(common::Result<std::string, CoreError> r) {
  return json_answer(std::move(r));
}
Result<std::string> answer(common::Result<mg::BrowseView, CoreError> r) {
  if (!r) return std::unexpected(front_error(r.error()));
  return mg::write_browse_view(*r);
}
Result<std::string> answer(common::Result<std::vector<mg::CommandView>, CoreError> r) {
  if (!r) return std::unexpected(front_error(r.error()));
  return mg::write_command_views(*r);
}

// Runs the manager's operation on the core's runtime; `done` gets its answer, or INTERNAL when
// the operation threw (it never should). A core that stopped drops the work, and the caller's
// completion answers for it.
template <class MakeTask>
void spawn(Core& core, Done done, MakeTask make_task) {
  // The shared pointer is captured by the coroutine too, so the manager lives at least until the
  // operation ends.
  auto m = core.manager();
  if (!m) {
    // Here the completion runs on the caller's thread, before spawn returns; otherwise it runs
    // from the coroutine's completion handler.
    done(std::unexpected(core_not_started()));
    return;
  }
  // Held through a shared pointer, the completion is not copied when the handler is copied or
  // moved, whatever Done allows.
  auto shared_done = std::make_shared<Done>(std::move(done));
  asio::co_spawn(
      m->core_runtime().executor,
      [m, make_task = std::move(make_task)]() mutable -> asio::awaitable<Result<std::string>> {
        // The operation is created on the runtime, not on the calling thread. make_task stays in
        // the closure that co_spawn keeps until the coroutine ends, so its captures outlive the
        // await.
        auto task = make_task(m);
        auto result = co_await std::move(task);
        co_return answer(std::move(result));
      },
      [shared_done](std::exception_ptr e, Result<std::string> r) {
        // With an exception the result argument holds no answer of the operation, so it must not
        // be passed on; the return keeps the completion to one call.
        if (e) {
          (*shared_done)(std::unexpected(Error{"INTERNAL", "the command failed", std::nullopt,
                                               "exception in a channel task"}));
          return;
        }
        (*shared_done)(std::move(r));
      });
}

// All leaves the switch and shares the final return, so a value outside the three enumerators also
// becomes all. Without a default label the compiler can warn when an enumerator is added.
model::NotifyLevel to_model(NotifyLevel level) {
  switch (level) {
    case NotifyLevel::Mentions:
      return model::NotifyLevel::mentions;
    case NotifyLevel::None:
      return model::NotifyLevel::none;
    case NotifyLevel::All:
      break;
  }
  return model::NotifyLevel::all;
}

}  // namespace

void create_channel(Core& core, const Uuid& account, NewChannelInput input, Done done) {
  mg::NewChannel in{std::move(input.name), std::move(input.topic), input.is_private,
                    std::move(input.members)};
  // The lambda is mutable because it moves its captured input into the operation. It can therefore
  // be called only once with its values intact, which is how spawn uses it; the same holds for the
  // other mutable lambdas below.
  spawn(core, std::move(done), [account, in = std::move(in)](auto m) mutable {
    return mg::create_channel_command(std::move(m), account, std::move(in));
  });
}

void open_conversation(Core& core, const Uuid& account, std::vector<Uuid> people, Done done) {
  spawn(core, std::move(done), [account, people = std::move(people)](auto m) mutable {
    return mg::open_conversation_command(std::move(m), account, std::move(people));
  });
}

void update_channel(Core& core, const Uuid& account, const Uuid& channel, ChannelChangeInput change,
                    Done done) {
  // The new name and topic are moved out of change here, so nothing after this line may read them
  // from it.
  mg::ChannelChange c{std::move(change.name), std::move(change.topic), change.is_private};
  spawn(core, std::move(done), [account, channel, c = std::move(c)](auto m) mutable {
    return mg::update_channel(std::move(m), account, channel, std::move(c));
  });
}

// Archiving and restoring share this path; the flag gives the state wanted, not a toggle, so
// asking twice for true asks for the same state.
void archive_channel(Core& core, const Uuid& account, const Uuid& channel, bool archived,
                     Done done) {
  spawn(core, std::move(done), [account, channel, archived](auto m) {
    return mg::archive_channel(std::move(m), account, channel, archived);
  });
}

void browse_channels(Core& core, const Uuid& account, std::string query, Done done) {
  spawn(core, std::move(done), [account, query = std::move(query)](auto m) mutable {
    return mg::browse_channels(std::move(m), account, std::move(query));
  });
}

void join_channel(Core& core, const Uuid& account, const Uuid& channel, Done done) {
  spawn(core, std::move(done),
        [account, channel](auto m) { return mg::join_channel(std::move(m), account, channel); });
}

void leave_channel(Core& core, const Uuid& account, const Uuid& channel, Done done) {
  spawn(core, std::move(done),
        [account, channel](auto m) { return mg::leave_channel(std::move(m), account, channel); });
}

void set_membership(Core& core, const Uuid& account, const Uuid& channel, MembershipInput settings,
                    Done done) {
  // The notify level has to pass through to_model because the front and the model have separate
  // enums; the other settings go over as they are.
  mg::MembershipBody body{to_model(settings.notify), settings.muted, settings.hidden,
                          std::move(settings.sidebar_section)};
  spawn(core, std::move(done), [account, channel, body = std::move(body)](auto m) mutable {
    return mg::set_membership(std::move(m), account, channel, std::move(body));
  });
}

void add_members(Core& core, const Uuid& account, const Uuid& channel, std::vector<Uuid> users,
                 Done done) {
  // The ids are moved into the lambda, as the operation may run after this function has returned
  // and its parameters are gone.
  spawn(core, std::move(done), [account, channel, users = std::move(users)](auto m) mutable {
    return mg::add_members(std::move(m), account, channel, std::move(users));
  });
}

void remove_member(Core& core, const Uuid& account, const Uuid& channel, const Uuid& user,
                   Done done) {
  spawn(core, std::move(done), [account, channel, user](auto m) {
    return mg::remove_member(std::move(m), account, channel, user);
  });
}

void card_action(Core& core, const Uuid& account, const Uuid& channel, CardPress press, Done done) {
  mg::CardActionBody body{std::move(press.action_id), std::move(press.block_id),
                          std::move(press.value)};
  // seq travels beside the body, not in it. Reading it after the strings were moved out of press
  // is fine, since moving those members leaves the number untouched.
  spawn(core, std::move(done),
        [account, channel, seq = press.seq, body = std::move(body)](auto m) mutable {
          return mg::card_action(std::move(m), account, channel, seq, std::move(body));
        });
}

// Pinning and unpinning are one operation told apart by pinned; seq names the message within the
// channel.
void set_pin(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq, bool pinned,
             Done done) {
  spawn(core, std::move(done), [account, channel, seq, pinned](auto m) {
    return mg::set_pin(std::move(m), account, channel, seq, pinned);
  });
}

void save_message(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
                  std::optional<common::Timestamp> remind_at, Done done) {
  // Saving and unsaving both end in set_saved. Here the flag is true and remind_at may be empty,
  // which saves without a reminder time.
  spawn(core, std::move(done), [account, channel, seq, remind_at](auto m) {
    return mg::set_saved(std::move(m), account, channel, seq, true, remind_at);
  });
}

void unsave_message(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
                    Done done) {
  // The false flag goes with an empty reminder time, so no time is handed over when a message is
  // unsaved.
  spawn(core, std::move(done), [account, channel, seq](auto m) {
    return mg::set_saved(std::move(m), account, channel, seq, false, std::nullopt);
  });
}

void channel_commands(Core& core, const Uuid& account, const Uuid& channel, Done done) {
  spawn(core, std::move(done),
        [account, channel](auto m) { return mg::list_commands(std::move(m), account, channel); });
}

void channel_members(Core& core, const Uuid& account, const Uuid& channel, Done done) {
  spawn(core, std::move(done), [account, channel](auto m) {
    return mg::channel_members_json(std::move(m), account, channel);
  });
}

void channel_pins(Core& core, const Uuid& account, const Uuid& channel, Done done) {
  spawn(core, std::move(done),
        [account, channel](auto m) { return mg::pins_json(std::move(m), account, channel); });
}

void run_command(Core& core, const Uuid& account, const Uuid& channel, SlashCommand command,
                 Done done) {
  // The command and its text are moved, while thread_root_seq is simply carried along, so a
  // command given in a thread keeps its root.
  rest::RunCommandBody body{std::move(command.command), std::move(command.text),
                            command.thread_root_seq};
  spawn(core, std::move(done), [account, channel, body = std::move(body)](auto m) mutable {
    return mg::run_command_json(std::move(m), account, channel, std::move(body));
  });
}

}  // namespace tressavo::core::front
