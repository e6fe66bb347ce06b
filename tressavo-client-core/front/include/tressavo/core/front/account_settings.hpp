#pragma once
// The account-level settings the page changes on the chat server: custom status,
// do-not-disturb and server preferences, a channel's incoming webhooks and the organisation's
// apps. Every call starts its work on the core's async pool and returns at once; `done` is
// called exactly once, from any thread, with the answer's JSON text or the error. A core that
// has stopped answers "the core did not start".
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/front/core.hpp"
#include "tressavo/core/front/error.hpp"

namespace tressavo::core::front {

using TaskDone = std::move_only_function<void(Result<std::string>)>;

// ---- status, do-not-disturb, server preferences (each answers "null") ----
void set_dnd(Core& core, const Uuid& account, std::optional<common::Timestamp> until,
             TaskDone done);
void set_status(Core& core, const Uuid& account, std::optional<std::string> text,
                std::optional<std::string> emoji, std::optional<common::Timestamp> until,
                TaskDone done);

struct ServerPrefs {
  Uuid account_id;
  std::vector<std::string> keywords;
  bool mail_digest = false;
  std::optional<std::string> timezone;
};
void set_server_prefs(Core& core, ServerPrefs prefs, TaskDone done);

// ---- webhooks ----
void webhooks(Core& core, const Uuid& account, const Uuid& channel, TaskDone done);
// The answer carries the two posting addresses; nothing keeps them.
void create_webhook(Core& core, const Uuid& account, const Uuid& channel, std::string name,
                    TaskDone done);
void delete_webhook(Core& core, const Uuid& account, const Uuid& webhook, TaskDone done);

// ---- apps ----
struct AppCommand {
  std::string command;
  std::optional<std::string> description;
  std::optional<std::string> usage_hint;
};
struct AppSettings {
  std::string name;
  std::vector<Uuid> channels;
  std::optional<std::string> request_url;
  std::vector<AppCommand> commands;
  std::vector<std::string> events;
  bool socket_mode = false;
};

void apps(Core& core, const Uuid& account, TaskDone done);
// The answers of the two creations carry the app's token and signing secret; nothing keeps them.
void create_app(Core& core, const Uuid& account, std::string name,
                std::optional<std::string> request_url, TaskDone done);
void import_app_manifest(Core& core, const Uuid& account, std::string manifest, TaskDone done);
void update_app(Core& core, const Uuid& account, const Uuid& app, AppSettings settings,
                TaskDone done);
void delete_app(Core& core, const Uuid& account, const Uuid& app, TaskDone done);

}  // namespace tressavo::core::front
