/*
 * Takes a request from name lookup and source check through argument decoding to the command's
 * body, and carries the answer back to the page. Sync and inline commands do this within the call;
 * a task command moves its payload and reply into work for the pool and decodes there. A
 * Completion owns the task's reply until the first answer, which it posts to the main executor.
 * Switch cases, body calls and default bodies are all generated from TRESSAVO_COMMANDS, so they
 * follow one table.
 */
#include "tressavo/app/commands/dispatcher.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "tressavo/app/commands/decode.hpp"

namespace tressavo::app::commands {
namespace {

// The argument error is a JSON string, not an error object.
std::string argument_error_json(const ArgumentError& e) {
  // Invalid UTF-8 in the text is replaced; with the default handler dump would throw instead.
  return nlohmann::json(e.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A success is already JSON text and is passed on as it is; an error is written as a JSON object
// first.
void answer(platform::IpcReply& reply, CommandResult a) {
  if (a)
    reply.resolve(std::move(*a));
  else
    reply.reject(write_command_error_json(a.error()));
}

CommandError core_not_started() { return CommandError::make("INTERNAL", "the core did not start"); }

// The steps every command takes before its body, in this order: its arguments, then (for the
// `core_` commands) the core. A failure has been answered when this gives none.
template <CommandId Id>
std::optional<ArgsOf_t<Id>> prepare(std::string_view payload, CoreAccess& core,
                                    const DecodeLimits& limits,
                                    const std::function<void(std::string)>& reject) {
  auto args = decode_args<Id>(payload, limits);
  if (!args) {
    reject(argument_error_json(args.error()));
    return std::nullopt;
  }
  // Decided at compile time from the name, so a command without the prefix runs even when the core
  // has not started.
  if constexpr (command_info(Id).name.starts_with("core_")) {
    if (!core.started()) {
      reject(write_command_error_json(core_not_started()));
      return std::nullopt;
    }
  }
  // Must stay `if constexpr`: the branch is dropped for other commands, whose argument types need
  // no too_large member.
  if constexpr (Id == CommandId::core_upload_data) {
    // The data was not kept once it passed the limit; the command refuses it before anything.
    if (args->too_large) {
      reject(write_command_error_json(CommandError::make("MESSAGE_TOO_LARGE", "file too large")));
      return std::nullopt;
    }
  }
  return std::move(*args);
}

template <CommandId Id>
void run_now(CommandBodies& bodies, const CallContext& ctx, platform::IpcRequest& req,
             CoreAccess& core, const DecodeLimits& limits) {
  // Taking the reply out first leaves the request without one, and the local owns it for both the
  // refusal and the answer.
  auto reply = std::move(req.reply);
  auto args = prepare<Id>(req.payload, core, limits,
                          [&](std::string json) { reply->reject(std::move(json)); });
  if (!args) return;
  // Each table row becomes an `if constexpr`, and the row matching Id returns the body's result.
  // The lambda gives that return a place to go, so one answer call serves every command. For the
  // Id of a task no row matches and the last return applies.
  CommandResult a = [&] {
#define TRESSAVO_CALL_NOW(name, kind, Args)                                      \
  if constexpr (Id == CommandId::name && CommandKind::kind != CommandKind::task) \
    return bodies.name(ctx, *args);
    TRESSAVO_COMMANDS(TRESSAVO_CALL_NOW)
#undef TRESSAVO_CALL_NOW
    return CommandResult(std::unexpected(not_available(Id)));
  }();
  answer(*reply, std::move(a));
}

template <CommandId Id>
void start_task(CommandBodies& bodies, CallContext ctx, platform::IpcRequest& req, CoreAccess& core,
                Executor& main, Executor& pool, const DecodeLimits& limits) {
  // The whole request moves into the task; nothing waits for it or cancels it.
  pool.post([&bodies, ctx, &core, limits, payload = std::move(req.payload),
             done = Completion(std::move(req.reply), main, command_info(Id).name)]() mutable {
    // Holds the refusal until prepare has returned, so that the Completion sends it to the main
    // executor instead of answering from the pool.
    std::string refusal;
    auto args =
        prepare<Id>(payload, core, limits, [&](std::string json) { refusal = std::move(json); });
    if (!args) {
      done.reject_json(std::move(refusal));
      return;
    }
// Arguments and Completion are moved, which is sound because a single row matches Id.
#define TRESSAVO_CALL_TASK(name, kind, Args)                                     \
  if constexpr (Id == CommandId::name && CommandKind::kind == CommandKind::task) \
    bodies.name(ctx, std::move(*args), std::move(done));
    TRESSAVO_COMMANDS(TRESSAVO_CALL_TASK)
#undef TRESSAVO_CALL_TASK
  });
}

std::string_view origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  return uri.substr(0, host_end);
}

}  // namespace

CommandError not_available(CommandId id) {
  std::string message = "the command ";
  message += command_info(id).name;
  message += " is not available yet";
  return CommandError::make("INTERNAL", message);
}

CommandError refused_source() {
  return CommandError::make("FORBIDDEN", "commands are taken only from the app's own page");
}

bool is_app_page(const RequestSource& source, std::string_view app_origin) {
  // The empty origin is excluded because an address without `://` also yields an empty one, and
  // the two would compare equal.
  return source.main_frame && !app_origin.empty() && origin_of(source.uri) == app_origin;
}

// ---- Completion ----

Completion::Completion(std::unique_ptr<platform::IpcReply> reply, Executor& main,
                       std::string_view command)
    : reply_(std::move(reply)), main_(&main), command_(command) {}

// The moved-from object is left with a null reply_, so its destructor sends nothing.
Completion::Completion(Completion&& o) noexcept
    : reply_(std::move(o.reply_)), main_(o.main_), command_(o.command_) {}

// Reports a task that dropped its Completion. It posts through main_, so the main executor must
// still exist at this point.
Completion::~Completion() {
  if (!reply_) return;
  std::string message = "the command ";
  message += command_;
  message += " ended without an answer";
  (*this)(std::unexpected(CommandError::make("INTERNAL", message)));
}

void Completion::operator()(CommandResult a) {
  if (!reply_) return;  // answered already
  // Moving reply_ into the work empties it, which is what makes a later call, or the destructor,
  // do nothing.
  main_->post(
      [reply = std::move(reply_), a = std::move(a)]() mutable { answer(*reply, std::move(a)); });
}

void Completion::reject_json(std::string json) {
  if (!reply_) return;
  main_->post([reply = std::move(reply_), json = std::move(json)]() mutable {
    reply->reject(std::move(json));
  });
}

// ---- Default bodies ----

// The built-in body of core_typing; every other body is not built here.
template <CommandId Id, class A>
CommandResult default_now(const CallContext& ctx, const A& args) {
  // The branch is compiled for core_typing alone, as it needs both ids in the arguments. It
  // dereferences ctx.core, so a caller must supply one, as InvokeHandler does.
  if constexpr (Id == CommandId::core_typing) {
    ctx.core->signal_typing(args.account_id, args.channel_id);
    return "null";
  } else {
    (void)args;
    return std::unexpected(not_available(ctx.id));
  }
}

#define TRESSAVO_DEFAULT_sync(name, Args)                                       \
  CommandResult CommandBodies::name(const CallContext& ctx, const Args& args) { \
    return default_now<CommandId::name>(ctx, args);                             \
  }
#define TRESSAVO_DEFAULT_inline_body(name, Args) TRESSAVO_DEFAULT_sync(name, Args)
#define TRESSAVO_DEFAULT_task(name, Args)                                   \
  void CommandBodies::name(const CallContext& ctx, Args, Completion done) { \
    done(std::unexpected(not_available(ctx.id)));                           \
  }
// The row's kind is pasted onto the prefix, so a task row picks TRESSAVO_DEFAULT_task. A new kind
// in the table needs a macro of its own here.
#define TRESSAVO_DEFAULT_BODY(name, kind, Args) TRESSAVO_DEFAULT_##kind(name, Args)
TRESSAVO_COMMANDS(TRESSAVO_DEFAULT_BODY)
#undef TRESSAVO_DEFAULT_BODY
#undef TRESSAVO_DEFAULT_task
#undef TRESSAVO_DEFAULT_inline_body
#undef TRESSAVO_DEFAULT_sync

// ---- The dispatcher ----

InvokeHandler::InvokeHandler(CommandBodies& bodies, CoreAccess& core, Executor& main,
                             Executor& pool, InvokeOptions options)
    : bodies_(bodies), core_(core), main_(main), pool_(pool), options_(std::move(options)) {}

bool InvokeHandler::call(platform::IpcRequest& request) {
  // Checked before source_of is called, so an unknown name leaves the request as it was.
  if (!find_command(request.command)) return false;
  // Starts with main_frame false, so without a source_of the request is refused as not coming from
  // the app's page.
  RequestSource source;
  if (options_.source_of) source = options_.source_of(request);
  return call(request, source);
}

bool InvokeHandler::call(platform::IpcRequest& request, const RequestSource& source) {
  const std::optional<CommandId> id = find_command(request.command);
  if (!id) return false;
  // The body is skipped too, even for a command that would just send a signal.
  if (!request.reply) return true;  // nobody to answer
  if (!is_app_page(source, options_.app_origin)) {
    request.reply->reject(write_command_error_json(refused_source()));
    // Drops the used reply, so the request cannot be answered a second time.
    request.reply.reset();
    return true;
  }
  const CallContext ctx{request.app, &core_, *id};
  // Turns the runtime id into a template argument: each case names its command as a constant, and
  // its kind selects start_task or run_now.
  switch (*id) {
#define TRESSAVO_DISPATCH(name, kind, Args)                                                     \
  case CommandId::name:                                                                         \
    if constexpr (CommandKind::kind == CommandKind::task)                                       \
      start_task<CommandId::name>(bodies_, ctx, request, core_, main_, pool_, options_.limits); \
    else                                                                                        \
      run_now<CommandId::name>(bodies_, ctx, request, core_, options_.limits);                  \
    break;
    TRESSAVO_COMMANDS(TRESSAVO_DISPATCH)
#undef TRESSAVO_DISPATCH
  }
  return true;
}

}  // namespace tressavo::app::commands
