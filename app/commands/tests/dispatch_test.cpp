// Every command through the dispatcher: valid arguments reach the body on the right thread,
// bad arguments get the page's argument error, a core that did not start is answered, unknown
// names are left to the framework and requests from anywhere but the app's page are refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>

#include "dispatch_fixture.hpp"
#include "tressavo/app/commands/decode.hpp"

namespace tressavo::app::commands {
namespace {

using testing::QueueExecutor;
using testing::RecordingCore;
using testing::RecordingReply;
using testing::ReplyState;

// Ids of the cases; in the valid arguments below "$A" and the others stand for them.
const std::map<std::string, std::string> kIds = {
    {"$A", "\"0190a3b4-5c6d-7e8f-9012-3456789abc01\""},
    {"$C", "\"0190a3b4-5c6d-7e8f-9012-3456789abc02\""},
    {"$D", "\"0190a3b4-5c6d-7e8f-9012-3456789abc03\""},
};
// Markers stand bare in the argument texts because each replacement brings its own JSON quotes:
// `{"accountId": $A}` becomes `{"accountId": "0190a3b4-…01"}`. Writing `"$A"` in a text would
// double the quotes and break the JSON.
std::string ids(std::string text) {
  // The search starts again from the front after each replacement, so a marker used several times
  // is filled in everywhere. The loop ends only because no value in kIds contains its own key; an
  // id text holding `$A` would be replaced forever.
  for (const auto& [k, v] : kIds)
    for (std::size_t p; (p = text.find(k)) != std::string::npos;) text.replace(p, k.size(), v);
  return text;
}

// One valid `args` object per record, every key in declaration order.
template <class A>
std::string valid_args();
// Each use defines one explicit specialization of valid_args. The primary template has no body, so
// a record that appears in the command table without a VALID line breaks the build instead of
// going untested. The text is a single raw string literal, so the commas inside it do not split
// the macro's arguments.
#define VALID(Type, text)          \
  template <>                      \
  std::string valid_args<Type>() { \
    return ids(text);              \
  }
VALID(AccountArgs, R"({"accountId": $A})")
VALID(AccountOnlyArgs, R"({"accountId": $A})")
VALID(SignInArgs, R"({"signInId": $A})")
VALID(EmailArgs, R"({"email": "a@b.example"})")
VALID(DeviceArgs, R"({"accountId": $A, "deviceId": $C})")
VALID(ChannelArgs, R"({"accountId": $A, "channelId": $C})")
VALID(SeqArgs, R"({"accountId": $A, "channelId": $C, "seq": 7})")
VALID(KeyArgs, R"({"accountId": $A, "key": $D})")
VALID(SourceArgs, R"({"accountId": $A, "channelId": $C, "seq": null, "key": $D})")
VALID(ThreadArgs, R"({"accountId": $A, "channelId": $C, "rootSeq": 3})")
VALID(ThreadReadArgs, R"({"accountId": $A, "channelId": $C, "rootSeq": 3, "seq": 4})")
VALID(WindowArgs,
      R"({"accountId": $A, "channelId": $C, "anchor": {"type": "around", "seq": 9}, "limit": 50})")
VALID(DraftKeyArgs, R"({"accountId": $A, "channelId": $C, "threadRoot": 5})")
VALID(DraftArgs, R"({"accountId": $A, "channelId": $C, "text": "draft", "threadRoot": null})")
VALID(SendArgs, R"({"accountId": $A, "channelId": $C, "draft": {"body": "hi",
      "files": [{"drive": "d", "nodeId": $D, "version": $C, "name": "f", "size": 1, "mime": "m"}],
      "cards": [{"type": "call", "url": "https://meet.example/x"}]}})")
VALID(EditArgs, R"({"accountId": $A, "channelId": $C, "seq": 2, "body": "b"})")
VALID(ReactArgs, R"({"accountId": $A, "channelId": $C, "seq": 2, "emoji": "+1", "add": true})")
VALID(PinArgs, R"({"accountId": $A, "channelId": $C, "seq": 2, "pinned": false})")
VALID(SaveArgs,
      R"({"accountId": $A, "channelId": $C, "seq": 2, "remindAt": "2026-01-01T10:00:00Z"})")
VALID(CompleteArgs, R"({"accountId": $A, "channelId": $C, "prefix": "@an"})")
VALID(AccountQueryArgs, R"({"accountId": $A, "query": "q"})")
VALID(BrowseArgs, R"({"accountId": $A, "query": ""})")
VALID(QueryArgs, R"({"query": "from:@x"})")
VALID(UrlArgs, R"({"url": "https://chat.example/m/1/2"})")
VALID(OffsetArgs, R"({"minutes": -300})")
VALID(PreferencesArgs, R"({"preferences": {"theme": "dark", "density": "compact",
      "startAtLogin": false, "notifications": [{"accountId": $A, "enabled": true, "sound": false,
      "calendarStatus": false}], "server": []}})")
VALID(ServerPrefsArgs, R"({"prefs": {"accountId": $A, "keywords": ["k"], "mailDigest": true}})")
VALID(DownloadArgs, R"({"accountId": $A, "channelId": $C, "file": {"drive": "d", "nodeId": $D,
      "version": $C, "name": "f", "size": 1, "mime": "m"}})")
VALID(ArchiveArgs, R"({"accountId": $A, "channelId": $C, "archived": true})")
VALID(UpdateChannelArgs,
      R"({"accountId": $A, "channelId": $C, "name": "n", "topic": null, "private": true})")
VALID(ConversationArgs, R"({"accountId": $A, "people": [$C, $D]})")
VALID(CreateChannelArgs, R"({"accountId": $A, "input": {"name": "x", "private": false}})")
VALID(MembershipArgs, R"({"accountId": $A, "channelId": $C, "settings": {"notify": "mentions",
      "muted": true, "hidden": false}})")
VALID(AddMembersArgs, R"({"accountId": $A, "channelId": $C, "users": [$D]})")
VALID(RemoveMemberArgs, R"({"accountId": $A, "channelId": $C, "userId": $D})")
VALID(RunCommandArgs,
      R"({"accountId": $A, "channelId": $C, "command": "/w", "text": "x", "threadRootSeq": null})")
VALID(CardActionArgs, R"({"accountId": $A, "channelId": $C, "seq": 1, "actionId": "ok",
      "blockId": null, "value": "v"})")
VALID(StatusArgs, R"({"accountId": $A, "text": "away", "emoji": null, "until": 1000})")
VALID(DndArgs, R"({"accountId": $A, "until": "2026-01-01T10:00:00Z"})")
VALID(EventArgs,
      R"({"accountId": $A, "uid": "u", "startsAt": 1, "endsAt": 2, "answer": "accepted"})")
VALID(MeetingArgs, R"({"accountId": $A, "channelId": $C, "draft": {"title": "t", "startsAt": 1,
      "endsAt": 2, "attendees": [$D], "withMeet": true}})")
VALID(RangeArgs, R"({"accountId": $A, "channelId": $C, "from": 1, "to": 2})")
VALID(FolderArgs, R"({"accountId": $A, "folder": $D})")
VALID(NodeArgs, R"({"accountId": $A, "channelId": $C, "nodeId": $D})")
VALID(UploadArgs, R"({"accountId": $A, "channelId": $C, "name": "plakken.png", "mime": "image/png",
      "data": [137, 80, 78, 71]})")
VALID(CallArgs, R"({"accountId": $A, "channelId": $C, "callId": $D, "reply": null})")
VALID(WebhookArgs, R"({"accountId": $A, "webhookId": $D})")
VALID(CreateWebhookArgs, R"({"accountId": $A, "channelId": $C, "name": "hook"})")
VALID(AppArgs, R"({"accountId": $A, "appId": $D})")
VALID(UpdateAppArgs, R"({"accountId": $A, "appId": $D, "settings": {"name": "bot", "channels": [],
      "requestUrl": null, "commands": [{"command": "/x"}], "events": [], "socketMode": false}})")
VALID(CreateAppArgs, R"({"accountId": $A, "name": "bot", "requestUrl": "https://bot.example"})")
VALID(ManifestArgs, R"({"accountId": $A, "manifest": "{}"})")
VALID(GuestArgs, R"({"accountId": $A, "action": "list", "request": "{}"})")
#undef VALID

// The payload of a valid request: `args` for the records, the plain members otherwise.
template <class A>
std::string valid_payload() {
  // The branches are tried in order and the last one catches whatever type is not named, answering
  // with a `url` member. A new plain argument type therefore needs its own branch, or it silently
  // gets a payload meant for another shape. The badge count 4294967295 is the largest u32, so the
  // valid case also covers the upper edge.
  if constexpr (wire::HasSchema<A>)
    return "{\"args\": " + valid_args<A>() + "}";
  else if constexpr (std::is_same_v<A, NoArgs>)
    return "{}";
  else if constexpr (std::is_same_v<A, GuestUiContextArgs>)
    return R"({"consumeInvitation": true})";
  else if constexpr (std::is_same_v<A, LaunchAtLoginArgs>)
    return R"({"enabled": true})";
  else if constexpr (std::is_same_v<A, LocaleArgs>)
    return R"({"locale": "nl"})";
  else if constexpr (std::is_same_v<A, NotifyArgs>)
    return R"({"note": {"accountId": "a", "channelId": "c", "seq": 1, "threadRootSeq": null,
               "company": "Co", "channel": "general", "author": "An", "body": "hi",
               "sound": true}})";
  else if constexpr (std::is_same_v<A, TestNotificationArgs>)
    return R"({"label": "L", "body": "B"})";
  else if constexpr (std::is_same_v<A, ReadyArgs>)
    return R"({"uiMs": 412.5})";
  else if constexpr (std::is_same_v<A, BadgeArgs>)
    return R"({"count": 4294967295})";
  else
    return R"({"url": "https://example.org/"})";
}

// What reached a body: the command and its arguments, read back as the decoder's record.
struct Reached {
  CommandId id;
  // Empty when the arguments matched or when no expectation was set, "different arguments"
  // otherwise. Tests compare it with "", which means something only after expect_args has been
  // assigned.
  std::string args;  // a printable trace of the arguments' equality check
  bool on_pool = false;
};

// Bodies that record each call and answer the command's name as a JSON string.
class RecordingBodies final : public CommandBodies {
 public:
  // The pool is held by reference and asked at the moment a body runs, so it has to outlive this
  // object.
  explicit RecordingBodies(const QueueExecutor& pool) : pool_(pool) {}

// The `#name` in the answer turns the command's name into its own JSON string, so a test can tell
// from the reply alone which body answered: core_accounts gives `"core_accounts"` with the quotes
// included.
#define RECORD_sync(name, Args)                                           \
  CommandResult name(const CallContext& ctx, const Args& args) override { \
    note<Args>(ctx.id, args);                                             \
    return std::string("\"" #name "\"");                                  \
  }
// Inline bodies have the same signature as sync ones, by const reference and with a returned
// result, so one definition serves both kinds.
#define RECORD_inline_body(name, Args) RECORD_sync(name, Args)
// Task bodies take their arguments by value and answer through the Completion instead of
// returning. It is called at once here, while the pool's work is still running, which lets the
// tests see that the reply itself waits for the main thread.
#define RECORD_task(name, Args)                                            \
  void name(const CallContext& ctx, Args args, Completion done) override { \
    note<Args>(ctx.id, args);                                              \
    done(std::string("\"" #name "\""));                                    \
  }
// The kind column of the table is pasted into the macro's name, so `task` selects RECORD_task. A
// kind without a matching RECORD_ macro fails to compile.
#define RECORD(name, kind, Args) RECORD_##kind(name, Args)
  // Expands to one override for each row of the command table. A new row is recorded without an
  // edit here, and an override whose signature no longer fits the base class is a compile error.
  TRESSAVO_COMMANDS(RECORD)
#undef RECORD
#undef RECORD_task
#undef RECORD_inline_body
#undef RECORD_sync

  std::vector<Reached> reached;
  // The arguments a case expects, compared as records when the body is reached.
  std::function<bool(CommandId, const void*)> expect_args;

 private:
  // The argument type is erased to `const void*` for expect_args, because one std::function has to
  // serve all records. The callee must cast back to exactly the type that belongs to the command's
  // id.
  template <class A>
  void note(CommandId id, const A& args) {
    // running() is true only while the pool executes a queued item, so reading it inside the body
    // tells a pool call from one made directly inside handler.call.
    Reached r{id, {}, pool_.running()};
    if (expect_args && !expect_args(id, &args)) r.args = "different arguments";
    reached.push_back(std::move(r));
  }
  const QueueExecutor& pool_;
};

// Shared setup: one dispatcher wired to recording parts, with both "threads" played by queues that
// the test drains by hand. Nothing queued runs until settle() or run_all() is called, which makes
// the moment of each step observable.
class Dispatch : public ::testing::Test {
 protected:
  // The source callback captures `this` and reads the member at the time of the call, so a test
  // can assign `source` between two sends and the same handler sees the new value.
  Dispatch()
      : bodies(pool),
        handler(bodies, core, main, pool,
                InvokeOptions{"app://main", [this](const platform::IpcRequest&) { return source; },
                              DecodeLimits{}}) {}

  // Sends one request; the reply's state.
  std::shared_ptr<ReplyState> send(std::string_view command, std::string payload,
                                   bool* handled = nullptr) {
    // The state is shared because the reply object is handed over to the request and may be gone
    // by the time the test looks. The test's own pointer keeps the recorded answer readable.
    auto state = std::make_shared<ReplyState>();
    platform::IpcRequest req;
    req.command = std::string(command);
    req.payload = std::move(payload);
    req.reply = std::make_unique<RecordingReply>(state, pool);
    const bool h = handler.call(req);
    if (handled) *handled = h;
    // Written only when the dispatcher declined the command: the reply must still be in the
    // request then, so that the framework can answer it. After a handled request the flag keeps
    // its earlier value.
    if (!h) untouched_reply = req.reply != nullptr;
    return state;
  }
  // Runs the pool, then the main thread, as the program's loops would.
  void settle() {
    // Pool work posts its answers to the main queue, and main work could in turn queue more for
    // the pool, so one pass over each is not enough. The loop goes on until both are empty
    // together.
    while (!pool.empty() || !main.empty()) {
      pool.run_all();
      main.run_all();
    }
  }

  // Members are built in this order and destroyed in reverse, so the handler goes away before the
  // bodies, the core and the queues it was given. Keep it below them, and keep `bodies` below
  // `pool`.
  QueueExecutor main, pool;
  RecordingCore core;
  RecordingBodies bodies;
  RequestSource source{"app://main/index.html", true};
  InvokeHandler handler;
  bool untouched_reply = false;
};

// The result is compared with the reply as text, so key order and spacing count. The ordered type
// keeps `code` before `message`, and dump() without an indent writes no blanks:
// `{"code":"INTERNAL","message":"…"}`.
std::string error_json(std::string_view code, std::string_view message) {
  nlohmann::ordered_json j;
  j["code"] = code;
  j["message"] = message;
  return j.dump();
}
std::string json_string(std::string_view text) { return nlohmann::json(text).dump(); }

// ---- One table over all 98 names ----

struct CommandCase {
  std::string_view name;
  CommandKind kind;
  CommandId id;
  std::string payload;
  std::string args_text;  // the `args` object, for records; empty otherwise
  bool is_record;
  // The struct name the decoder prints in "expected struct …" messages; empty for commands whose
  // arguments are not a record.
  std::string_view record_name;
  // The record decoded from args_text, compared with what reaches the body.
  std::function<bool(const void*)> same_args;
};

// Builds a case from the command id alone: the table gives name and kind, ArgsOf_t the argument
// type, and valid_payload the request. The expected record comes from decode_args itself, so
// same_args shows that the body gets what the decoder yields, not that the decoder reads the JSON
// correctly.
template <CommandId Id>
CommandCase make_case() {
  using Args = ArgsOf_t<Id>;
  const CommandInfo& info = command_info(Id);
  CommandCase c{info.name, info.kind, Id, valid_payload<Args>(), {}, wire::HasSchema<Args>, {}, {}};
  if constexpr (wire::HasSchema<Args>) {
    c.args_text = valid_args<Args>();
    c.record_name = wire::schema_of<Args>.name;
  }
  // EXPECT is used since a fatal ASSERT cannot return from a function with a result. If decoding
  // fails, the case is still returned, but with an empty same_args.
  auto want = decode_args<Id>(c.payload);
  EXPECT_TRUE(want.has_value()) << info.name << ": " << (want ? "" : want.error().text);
  if (want) {
    // The record sits behind a shared_ptr so that the std::function stays copyable and copies of a
    // case share one expected value. The cast in the lambda holds because a case is compared only
    // with arguments delivered for its own command.
    auto w = std::make_shared<Args>(*want);
    c.same_args = [w](const void* got) { return *static_cast<const Args*>(got) == *w; };
  }
  return c;
}

std::vector<CommandCase> all_commands() {
  return {
#define CASE(name, kind, Args) make_case<CommandId::name>(),
      TRESSAVO_COMMANDS(CASE)
#undef CASE
  };
}

TEST_F(Dispatch, TheTableHoldsTheNinetyEightNamesByKind) {
  std::set<std::string_view> names;
  std::map<CommandKind, int> kinds;
  int core_names = 0;
  for (const CommandInfo& c : command_table) {
    // insert().second is false for a name already in the set, so a duplicate is reported by name
    // here and not just as a wrong total below.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_GE(c.name.size(), 8u) << c.name;
    EXPECT_LE(c.name.size(), 25u) << c.name;
    // Looks each name up again, so the lookup and the table must agree on the id for all rows.
    EXPECT_EQ(find_command(c.name), c.id);
    ++kinds[c.kind];
    core_names += c.name.starts_with("core_");
  }
  EXPECT_EQ(names.size(), 98u);
  EXPECT_EQ(core_names, 87);
  // shell_set_launch_at_login and core_set_preferences run on the pool (each flushes a file),
  // so 26 and 68.
  EXPECT_EQ(kinds[CommandKind::sync], 26);
  // The three kinds must add up to the whole table: 26 + 4 + 68 = 98. Moving a command to another
  // kind changes two of these numbers and leaves the total alone.
  EXPECT_EQ(kinds[CommandKind::inline_body], 4);
  EXPECT_EQ(kinds[CommandKind::task], 68);
}

TEST_F(Dispatch, ValidArgumentsReachTheBodyOnItsThread) {
  for (const CommandCase& c : all_commands()) {
    SCOPED_TRACE(c.name);
    bodies.reached.clear();
    // An empty same_args, left by a case whose payload did not decode, counts as a mismatch here
    // instead of throwing when called.
    bodies.expect_args = [&](CommandId, const void* got) {
      return c.same_args && c.same_args(got);
    };
    bool handled = false;
    auto st = send(c.name, c.payload, &handled);
    EXPECT_TRUE(handled);
    // The queues are drained one at a time to pin the order for tasks: after the call there is no
    // body and no answer, after the pool the body has run but the answer is only posted, and after
    // the main queue there is one answer.
    if (c.kind == CommandKind::task) {
      // Nothing is answered inside the call, nor on the pool: only on the main thread.
      EXPECT_EQ(st->answers, 0);
      EXPECT_TRUE(bodies.reached.empty());
      pool.run_all();
      EXPECT_EQ(st->answers, 0);
      main.run_all();
    } else {
      // Sync and inline bodies must finish inside the call: the pool stays empty, and the answer
      // is checked below without running either queue.
      EXPECT_TRUE(pool.empty());
    }
    EXPECT_EQ(st->answers, 1);
    EXPECT_TRUE(st->answered_on_main);
    if (c.id == CommandId::core_typing) {
      // The dispatcher's own body would answer; the recording one stands in for it here.
      EXPECT_EQ(st->resolved, json_string(c.name));
    }
    ASSERT_EQ(bodies.reached.size(), 1u);
    EXPECT_EQ(bodies.reached[0].id, c.id);
    EXPECT_EQ(bodies.reached[0].args, "");
    EXPECT_EQ(bodies.reached[0].on_pool, c.kind == CommandKind::task);
    EXPECT_EQ(st->resolved, json_string(c.name));
    EXPECT_FALSE(st->rejected.has_value());
  }
}

// `args` missing, of the wrong type, as an array, with a key twice and with an unknown key.
TEST_F(Dispatch, EveryCoreRecordArgumentGetsThePagesAnswer) {
  for (const CommandCase& c : all_commands()) {
    if (!c.is_record) continue;
    SCOPED_TRACE(c.name);
    const std::string name(c.name);
    const std::string prefix = "invalid args `args` for command `" + name + "`: ";
    // The ordered type keeps the keys as written, which is declaration order. The default json
    // type sorts them by name, and the array form below would then put values in the wrong
    // positions.
    auto ordered = nlohmann::ordered_json::parse(c.args_text);
    const std::string first_key = ordered.begin().key();

    // A record may also come as an array of its values in declaration order. For SeqArgs the
    // object with accountId, channelId and seq 7 becomes `[id, id, 7]` and must decode to the same
    // record.
    std::string as_array = "[";
    for (const auto& [k, v] : ordered.items())
      as_array += (as_array.size() > 1 ? "," : "") + v.dump();
    as_array += "]";
    // Puts the first key and its value in front of the original members, whose opening brace is
    // cut off: `{"accountId": X}` turns into `{"accountId": X, "accountId": X}`. Even an equal
    // value given twice is refused.
    std::string twice = "{\"" + first_key + "\": " + ordered.begin().value().dump() + ", " +
                        c.args_text.substr(c.args_text.find('{') + 1);
    // Unknown keys are skipped whatever their value, nested ones included. `AccountId` differs
    // from the real key only in case and holds a number, so a match that ignored case would fail
    // here.
    std::string unknown = "{\"zzUnknown\": [1, {\"x\": null}], \"AccountId\": 5, " +
                          c.args_text.substr(c.args_text.find('{') + 1);

    struct Variant {
      std::string payload;
      std::optional<std::string> refusal;  // none: the body is reached with the same arguments
    };
    const std::string record(c.record_name);
    for (const Variant& v : std::initializer_list<Variant>{
             {"{}", prefix + "command " + name + " missing required key args"},
             {R"({"other": 1})", prefix + "command " + name + " missing required key args"},
             {R"({"args": 5})", prefix + "invalid type: integer `5`, expected struct " + record},
             {R"({"args": null})", prefix + "invalid type: null, expected struct " + record},
             {R"({"args": "x"})", prefix + "invalid type: string \"x\", expected struct " + record},
             {"{\"args\": " + as_array + "}", std::nullopt},
             {"{\"args\": " + twice + "}", prefix + "duplicate field `" + first_key + "`"},
             {"{\"args\": " + unknown + "}", std::nullopt},
             {"{\"args\": " + c.args_text + ", \"args\": " + c.args_text + "}",
              prefix + "duplicate field `args`"},
         }) {
      SCOPED_TRACE(v.payload);
      bodies.reached.clear();
      bodies.expect_args = [&](CommandId, const void* got) { return c.same_args(got); };
      auto st = send(c.name, v.payload);
      settle();
      ASSERT_EQ(st->answers, 1);
      if (v.refusal) {
        EXPECT_TRUE(bodies.reached.empty());
        EXPECT_EQ(st->rejected, json_string(*v.refusal));
      } else {
        ASSERT_EQ(bodies.reached.size(), 1u);
        EXPECT_EQ(bodies.reached[0].args, "");
        EXPECT_EQ(st->resolved, json_string(c.name));
      }
    }
  }
}

TEST_F(Dispatch, CoreCommandsAnswerTheCoreDidNotStart) {
  core.started_ = false;
  int core_cases = 0;
  for (const CommandCase& c : all_commands()) {
    SCOPED_TRACE(c.name);
    bodies.reached.clear();
    auto st = send(c.name, c.payload);
    settle();
    ASSERT_EQ(st->answers, 1);
    if (c.name.starts_with("core_")) {
      ++core_cases;
      EXPECT_TRUE(bodies.reached.empty());
      EXPECT_EQ(st->rejected, error_json("INTERNAL", "the core did not start"));
      // Bad arguments are reported first.
      if (c.is_record) {
        // The core is still stopped, yet an empty payload has to give the argument error and not
        // the INTERNAL one, which fixes the order of the two checks.
        auto bad = send(c.name, "{}");
        settle();
        EXPECT_EQ(bad->rejected,
                  json_string("invalid args `args` for command `" + std::string(c.name) +
                              "`: command " + std::string(c.name) + " missing required key args"));
      }
    } else {
      EXPECT_EQ(bodies.reached.size(), 1u);  // the shell's commands do not need the core
    }
  }
  EXPECT_EQ(core_cases, 87);
}

TEST_F(Dispatch, NamesThatAreNoCommandAreLeftToTheFramework) {
  // Near misses of real names: other case, blanks around the name, a bare prefix, extra letters
  // and a trailing newline. The explicit length 14 keeps the embedded NUL and the `x` after it;
  // without it the view would end at the NUL and equal the 12 characters of `core_sidebar`.
  for (std::string_view name : std::initializer_list<std::string_view>{
           "core_Accounts", " core_accounts", "core_accounts ", "", "core_", "core_accountsX",
           "CORE_ACCOUNTS", "shell_frame\n", std::string_view("core_sidebar\0x", 14),
           "tressavo_core_accounts_and_more"}) {
    SCOPED_TRACE(name);
    // Starts as true so that the expectation below holds only if send() really stored a false.
    bool handled = true;
    auto st = send(name, "{}", &handled);
    settle();
    EXPECT_FALSE(handled);
    EXPECT_TRUE(untouched_reply);
    EXPECT_EQ(st->answers, 0);
  }
  EXPECT_TRUE(bodies.reached.empty());
}

TEST_F(Dispatch, CommandsWithoutArgumentsIgnoreThePayload) {
  for (std::string payload : {"{}", R"({"args": {}})", R"({"args": 5})", "not json", "[1]", ""}) {
    SCOPED_TRACE(payload);
    bodies.reached.clear();
    // There is no settle() because this command answers within the call. The payload may even be
    // invalid JSON, since a command without arguments must not depend on it.
    auto st = send("core_accounts", payload);
    EXPECT_EQ(st->resolved, json_string("core_accounts"));
    EXPECT_EQ(bodies.reached.size(), 1u);
  }
}

TEST_F(Dispatch, PlainShellMembersAreReadOneByOne) {
  struct ShellCase {
    std::string_view command;
    std::string payload;
    std::optional<std::string> refusal;
  };
  const std::string badge = "invalid args `count` for command `shell_set_badge`: ";
  // The badge cases walk the edges of u32: 0 passes, while -1 and 4294967296, one above the
  // maximum, are integers out of range and get "invalid value". 1.5 is the wrong kind of number
  // and gets "invalid type". For uiMs, absent, null and the integer 12 are all accepted, but a
  // string is not.
  for (const ShellCase& c : std::initializer_list<ShellCase>{
           {"shell_set_badge", R"({"count": 0})", std::nullopt},
           {"shell_set_badge", R"({})",
            badge + "command shell_set_badge missing required key count"},
           {"shell_set_badge", R"({"count": -1})",
            badge + "invalid value: integer `-1`, expected u32"},
           {"shell_set_badge", R"({"count": 1.5})",
            badge + "invalid type: floating point `1.5`, expected u32"},
           {"shell_set_badge", R"({"count": 4294967296})",
            badge + "invalid value: integer `4294967296`, expected u32"},
           {"shell_ready", R"({})", std::nullopt},
           {"shell_ready", R"({"uiMs": null})", std::nullopt},
           {"shell_ready", R"({"uiMs": 12})", std::nullopt},
           {"shell_ready", R"({"uiMs": "12"})",
            "invalid args `uiMs` for command `shell_ready`: invalid type: string \"12\", expected "
            "f64"},
           {"shell_test_notification", R"({"label": "x"})",
            "invalid args `body` for command `shell_test_notification`: command "
            "shell_test_notification missing required key body"},
           {"shell_notify", R"({"note": ["a", "c", 1, null, "Co", "ch", "au", "b", true]})",
            std::nullopt},
           {"shell_notify", R"({"note": ["a", "c", 1, "Co", "ch", "au", "b", true]})",
            "invalid args `note` for command `shell_notify`: invalid length 8, expected struct "
            "Note with 10 elements"},
           {"core_guest_ui_context", R"({})", std::nullopt},
           {"core_guest_ui_context", R"({"consumeInvitation": 1})",
            "invalid args `consumeInvitation` for command `core_guest_ui_context`: invalid type: "
            "integer `1`, expected a boolean"},
       }) {
    SCOPED_TRACE(c.command);
    SCOPED_TRACE(c.payload);
    bodies.reached.clear();
    auto st = send(c.command, c.payload);
    ASSERT_EQ(st->answers, 1);
    if (c.refusal) {
      EXPECT_EQ(st->rejected, json_string(*c.refusal));
      EXPECT_TRUE(bodies.reached.empty());
    } else {
      EXPECT_EQ(bodies.reached.size(), 1u);
    }
  }
}

TEST_F(Dispatch, OnlyTheAppsTopFrameIsAnswered) {
  struct SourceCase {
    RequestSource source;
    bool answered;
  };
  for (const SourceCase& c : std::initializer_list<SourceCase>{
           {{"app://main/index.html?bench", true}, true},
           {{"app://main", true}, true},
           {{"app://main/index.html", false}, false},
           {{"app://main.evil.example/index.html", true}, false},
           {{"app://main:8080/index.html", true}, false},
           {{"https://main/index.html", true}, false},
           {{"app://evil/index.html", true}, false},
           {{"app://main@evil/index.html", true}, false},
           {{"app://user@main/index.html", true}, false},
           {{"", true}, false},
       }) {
    SCOPED_TRACE(c.source.uri);
    source = c.source;
    bodies.reached.clear();
    bool handled = false;
    auto st = send("core_send", "{\"args\": " + valid_args<SendArgs>() + "}", &handled);
    settle();
    // A refused source still counts as handled: the dispatcher answers FORBIDDEN itself and does
    // not pass the request on to the framework.
    EXPECT_TRUE(handled);
    ASSERT_EQ(st->answers, 1);
    EXPECT_EQ(bodies.reached.size(), c.answered ? 1u : 0u);
    if (!c.answered) {
      EXPECT_EQ(st->rejected,
                error_json("FORBIDDEN", "commands are taken only from the app's own page"));
    }
  }
}

TEST_F(Dispatch, UploadDataAboveTheLimitIsRefusedBeforeTheBody) {
  // One byte over the limit, sent as the page sends bytes: a JSON array of byte values.
  // The program's limit is 64 MiB; this dispatcher takes 3 bytes, so that the case stays small.
  InvokeHandler small(
      bodies, core, main, pool,
      InvokeOptions{"app://main", [this](const platform::IpcRequest&) { return source; },
                    DecodeLimits{.upload_bytes = 3}});
  // The limit is inclusive: with 3 bytes allowed, three pass and four are refused. An empty array
  // is a valid upload.
  for (const auto& [data, refused] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"[1, 2, 3]", false}, {"[1, 2, 3, 4]", true}, {"[]", false}}) {
    SCOPED_TRACE(data);
    std::string payload = valid_payload<UploadArgs>();
    // 17 is the length of the searched text, so the whole array is swapped for this case's data.
    // The text must match the one given for UploadArgs character for character; if it is not
    // found, replace() throws.
    payload.replace(payload.find("[137, 80, 78, 71]"), 17, data);
    bodies.reached.clear();
    auto st = std::make_shared<ReplyState>();
    platform::IpcRequest req{"core_upload_data", payload,
                             std::make_unique<RecordingReply>(st, pool), nullptr};
    ASSERT_TRUE(small.call(req));
    settle();
    ASSERT_EQ(st->answers, 1);
    EXPECT_EQ(bodies.reached.size(), refused ? 0u : 1u);
    if (refused) {
      EXPECT_EQ(st->rejected, error_json("MESSAGE_TOO_LARGE", "file too large"));
    }
    // A too-large upload is still an argument error first when its record is bad.
    payload.replace(payload.find("\"name\""), 6, "\"nome\"");
    // With `name` renamed, even the four-byte upload has to report the missing field, so the size
    // is judged only after the record has decoded.
    auto bad = std::make_shared<ReplyState>();
    platform::IpcRequest bad_req{"core_upload_data", payload,
                                 std::make_unique<RecordingReply>(bad, pool), nullptr};
    ASSERT_TRUE(small.call(bad_req));
    settle();
    EXPECT_EQ(bad->rejected, json_string("invalid args `args` for command `core_upload_data`: "
                                         "missing field `name`"));
  }
}

// ---- The built-in bodies ----

TEST(DefaultBodies, UnbuiltCommandsSayWhichAndTypingIsSignalled) {
  QueueExecutor main, pool;
  RecordingCore core;
  // The base class is used directly, so these are the bodies a command has when nobody overrides
  // it.
  CommandBodies bodies;
  InvokeHandler handler(bodies, core, main, pool,
                        InvokeOptions{"app://main",
                                      [](const platform::IpcRequest&) {
                                        return RequestSource{"app://main/", true};
                                      },
                                      DecodeLimits{}});
  for (const CommandCase& c : all_commands()) {
    SCOPED_TRACE(c.name);
    auto st = std::make_shared<ReplyState>();
    platform::IpcRequest req{std::string(c.name), c.payload,
                             std::make_unique<RecordingReply>(st, pool), nullptr};
    ASSERT_TRUE(handler.call(req));
    // The same draining as the fixture's settle(), repeated because this test has its own local
    // queues and no fixture.
    while (!pool.empty() || !main.empty()) {
      pool.run_all();
      main.run_all();
    }
    ASSERT_EQ(st->answers, 1);
    if (c.id == CommandId::core_typing) {
      EXPECT_EQ(st->resolved, "null");
    } else {
      EXPECT_EQ(st->rejected, error_json("INTERNAL", "the command " + std::string(c.name) +
                                                         " is not available yet"));
    }
  }
  // The loop sends core_typing once, so one signal is expected. Its channel is the second id of
  // the ChannelArgs text, the one ending in 02, which would expose swapped account and channel.
  ASSERT_EQ(core.typing.size(), 1u);
  EXPECT_EQ(core.typing[0].second, *Uuid::parse("0190a3b4-5c6d-7e8f-9012-3456789abc02"));
}

TEST(CompletionAnswers, DroppedWithoutAnAnswerIsAnError) {
  QueueExecutor main, pool;
  auto st = std::make_shared<ReplyState>();
  { Completion done(std::make_unique<RecordingReply>(st, pool), main, "core_send"); }
  // The error is produced when the inner block ends and destroys the Completion, but it must wait
  // in the main queue until that is run.
  EXPECT_EQ(st->answers, 0);  // posted to the main thread, not answered where it was dropped
  main.run_all();
  EXPECT_EQ(st->rejected, error_json("INTERNAL", "the command core_send ended without an answer"));

  auto twice = std::make_shared<ReplyState>();
  {
    // Only the first answer counts. The second call is ignored, and the destructor at the end of
    // the block must not add its "ended without an answer" error, so the count stays 1.
    Completion done(std::make_unique<RecordingReply>(twice, pool), main, "core_send");
    done(std::string("1"));
    done(std::string("2"));
  }
  main.run_all();
  EXPECT_EQ(twice->answers, 1);
  EXPECT_EQ(twice->resolved, "1");
}

}  // namespace
}  // namespace tressavo::app::commands
