#pragma once
// The one handler of the page's requests: it matches the command's name, reads its arguments,
// checks the core and runs the command's body on the main thread (sync and inline commands) or
// on the pool (task commands, whose answer is posted back to the main thread).
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tressavo/app/commands/command_error.hpp"
#include "tressavo/app/commands/command_table.hpp"
#include "tressavo/app/commands/decode.hpp"
#include "tressavo/app/platform/ipc.hpp"

namespace tressavo::app::commands {

// Runs work on a thread of its own kind: the shell gives the GLib main loop (main) and the
// async runtime's pool (pool); tests give plain queues.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(std::move_only_function<void()> work) = 0;
};

// The client core as the command layer sees it. Read from the main thread and from the pool, so
// an implementation is safe to call from both (the holder is filled once).
class CoreAccess {
 public:
  virtual ~CoreAccess() = default;
  // False until the core has started, and for good when it failed to start.
  virtual bool started() const = 0;
  // Puts a typing signal for the channel on the account's command channel without waiting: an
  // unknown account, a runtime that is not running and a full or closed channel drop it.
  virtual void signal_typing(const Uuid& account, const Uuid& channel) = 0;
};

// Where a task's answer goes: called once, from any thread; the answer reaches the page on the
// main thread. A completion dropped without an answer answers an error, never nothing.
class Completion {
 public:
  Completion(std::unique_ptr<platform::IpcReply> reply, Executor& main, std::string_view command);
  Completion(Completion&&) noexcept;
  Completion& operator=(Completion&&) = delete;
  ~Completion();

  void operator()(CommandResult answer);
  // Rejects with a JSON text as it is (the argument error, a JSON string).
  void reject_json(std::string json);

 private:
  std::unique_ptr<platform::IpcReply> reply_;
  Executor* main_;
  std::string_view command_;
};

// What a command's body is given beside its arguments.
struct CallContext {
  platform::App* app = nullptr;
  CoreAccess* core = nullptr;
  CommandId id{};
};

// The error of a command whose body is not built yet: it says which one.
CommandError not_available(CommandId id);

// Every command's body, one virtual each. Sync and inline bodies run on the main thread and
// answer before they return, waiting on no network, lock held across I/O or runtime queue; task
// bodies run on the pool and answer through `done`, from any thread, when they end. Until a
// body is built it answers not_available(); core_typing's body is the dispatcher's own and is
// built (a non-waiting signal, answered with null).
class CommandBodies {
 public:
  virtual ~CommandBodies() = default;
#define TRESSAVO_BODY_sync(name, Args) \
  virtual CommandResult name(const CallContext& ctx, const Args& args);
#define TRESSAVO_BODY_inline_body(name, Args) TRESSAVO_BODY_sync(name, Args)
#define TRESSAVO_BODY_task(name, Args) \
  virtual void name(const CallContext& ctx, Args args, Completion done);
#define TRESSAVO_BODY(name, kind, Args) TRESSAVO_BODY_##kind(name, Args)
  TRESSAVO_COMMANDS(TRESSAVO_BODY)
#undef TRESSAVO_BODY
#undef TRESSAVO_BODY_task
#undef TRESSAVO_BODY_inline_body
#undef TRESSAVO_BODY_sync
};

// Where a request came from, as the shell's web view knows it.
struct RequestSource {
  std::string uri;          // the document's address
  bool main_frame = false;  // sent from the top frame, not from a frame inside it
};

// The address must be of the app's own origin (scheme, host and port, exactly) and the request
// from the top frame.
bool is_app_page(const RequestSource& source, std::string_view app_origin);

struct InvokeOptions {
  // The app scheme's origin, as the shell serves the page from it.
  std::string app_origin = "app://main";
  // Tells the dispatcher where a request came from; without it every command is refused.
  std::function<RequestSource(const platform::IpcRequest&)> source_of;
  DecodeLimits limits;
};

class InvokeHandler final : public platform::CommandDispatch {
 public:
  InvokeHandler(CommandBodies& bodies, CoreAccess& core, Executor& main, Executor& pool,
                InvokeOptions options);

  // False for a name that is no command (the request is left untouched); true when it has been
  // answered or handed to a task that will answer it.
  bool call(platform::IpcRequest& request) override;
  bool call(platform::IpcRequest& request, const RequestSource& source);

 private:
  CommandBodies& bodies_;
  CoreAccess& core_;
  Executor& main_;
  Executor& pool_;
  InvokeOptions options_;
};

// The refusal of a request that does not come from the app's own page.
CommandError refused_source();

}  // namespace tressavo::app::commands
