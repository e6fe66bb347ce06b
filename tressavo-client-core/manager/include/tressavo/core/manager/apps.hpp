#pragma once
// The organisation's apps (bots) and a channel's incoming webhooks as the page manages them: the
// page's records, their conversions from and to the server's, and the commands. The client keeps
// none of it; an app's token and signing secret and a webhook's posting addresses stay Secrets
// until the one answer that carries them is written.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/common/secret.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/rest/replies.hpp"

namespace tressavo::core::manager {

class Manager;

// ---- app records ----

struct AppCommand {
  std::string command;
  std::optional<std::string> description;
  std::optional<std::string> usage_hint;
  friend bool operator==(const AppCommand&, const AppCommand&) = default;
};

// What the page edits about an app; `events` are checked only when sent (parse_bot_events).
struct AppSettings {
  std::string name;
  std::vector<common::Uuid> channels;
  std::optional<std::string> request_url;
  std::vector<AppCommand> commands;
  std::vector<std::string> events;
  bool socket_mode = false;
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

struct AppView {
  common::Uuid id;
  AppSettings settings;
  common::Timestamp created_at;
  friend bool operator==(const AppView&, const AppView&) = default;
};

struct CreatedAppView {
  AppView app;
  common::Secret token;
  common::Secret signing_secret;
  std::string api_url;
};

// The event whose wire name is exactly the text (same case, no trimming), or none.
std::optional<rest::BotEvent> bot_event_from_name(std::string_view name);
std::string_view bot_event_name(rest::BotEvent event);
// In order, duplicates kept; the first unknown name fails with Invalid "unknown event {name}".
common::Result<std::vector<rest::BotEvent>, model::CoreError> parse_bot_events(
    std::span<const std::string> names);

AppView app_view_from_bot(rest::Bot bot);
CreatedAppView app_created_result(rest::BotCreated created, std::string api_url);

// The body of POST "/bots" and PUT "/bots/{id}": name, channels (always), request_url (absent
// or blank: left out, else as given), commands and events (left out when empty), socket_mode
// (left out when absent).
struct BotSettingsBody {
  std::string name;
  std::vector<common::Uuid> channels;
  std::optional<std::string> request_url;
  std::vector<AppCommand> commands;
  std::vector<rest::BotEvent> events;
  std::optional<bool> socket_mode;
};
std::string bot_settings_body(const BotSettingsBody& body);
// A request URL that is absent, empty or white space only is none.
std::optional<std::string> non_blank(const std::optional<std::string>& text);
// POST "/bots/manifest": {"manifest": text}, the text in one JSON string as it is.
std::string manifest_body(std::string_view manifest);

void write_app_view(const AppView& view, wire::JsonTextWriter& out);
// "app", "token", "signingSecret", "apiUrl": the only writer that reveals the credentials.
void write_created_app_view(const CreatedAppView& view, wire::JsonTextWriter& out);

// ---- webhook records ----

// {"id","channelId","name","createdAt"}; the creator is not passed on.
void write_webhook_view(const rest::Webhook& hook, wire::JsonTextWriter& out);
// {"webhook","slackUrl","url"}.
void write_created_webhook_view(const rest::WebhookCreated& created, wire::JsonTextWriter& out);

// ---- commands: each answers its JSON text ----

using CommandAnswer = boost::asio::awaitable<common::Result<std::string, model::CoreError>>;

CommandAnswer list_webhooks_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                    common::Uuid channel);
CommandAnswer create_webhook_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                     common::Uuid channel, std::string name);
CommandAnswer delete_webhook_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                     common::Uuid webhook);

CommandAnswer list_apps_command(std::shared_ptr<Manager> manager, common::Uuid account);
// The API address is taken before the app is created, so that a new app's credentials are never
// lost to a lookup that fails after the server made it.
CommandAnswer create_app_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                 std::string name, std::optional<std::string> request_url);
CommandAnswer import_app_manifest_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                          std::string manifest);
// The events are checked before the account is looked up; nothing is sent when one is unknown.
CommandAnswer update_app_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                 common::Uuid app, AppSettings settings);
CommandAnswer delete_app_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                 common::Uuid app);

}  // namespace tressavo::core::manager
