/*
 * Carries out the app and webhook commands and converts between the server's data and the JSON
 * handed back to the caller. Settings become a request body with snake_case keys; the server's
 * reply becomes a view written with camelCase keys. Each command gets a session for the account,
 * sends one request and returns JSON text, or the CoreError of the first step that failed.
 * Creating an app from settings and from a manifest share create_with and differ only in the body
 * and the call that sends it.
 */
#include "tressavo/core/manager/apps.hpp"

#include <utility>

#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/account_lookups.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/model/validation.hpp"
#include "tressavo/core/rest/pipeline.hpp"
#include "tressavo/core/rest/senders.hpp"
#include "tressavo/core/rest/session.hpp"

namespace tressavo::core::manager {

using model::CoreError;
using rest::BotEvent;

namespace {

// Both directions of the name mapping read this table. An event missing here would be refused by
// parse_bot_events and written as "message" by bot_event_name.
constexpr std::pair<BotEvent, std::string_view> event_names[] = {
    {BotEvent::message, "message"},
    {BotEvent::app_mention, "app_mention"},
    {BotEvent::reaction_added, "reaction_added"},
    {BotEvent::member_joined_channel, "member_joined_channel"},
};

void write_time(wire::JsonTextWriter& out, common::Timestamp t) {
  // The view points into a temporary that lives until the end of this statement, so it must not be
  // kept in a variable.
  out.str(common::format_rfc3339_micros(t).view());
}

void write_ids(wire::JsonTextWriter& out, std::span<const common::Uuid> ids) {
  out.array(ids.size());
  for (const auto& id : ids) out.str(common::to_string(id));
  out.end_array();
}

// An absent value leaves the key out altogether; an empty string is still written.
void write_optional(wire::JsonTextWriter& out, std::string_view key,
                    const std::optional<std::string>& value) {
  if (!value) return;
  out.key(key);
  out.str(*value);
}

}  // namespace

std::optional<BotEvent> bot_event_from_name(std::string_view name) {
  for (const auto& [event, text] : event_names)
    if (text == name) return event;
  return std::nullopt;
}

std::string_view bot_event_name(BotEvent event) {
  for (const auto& [e, text] : event_names)
    if (e == event) return text;
  return "message";
}

// One unknown name fails the whole list, so a misspelt event isn't dropped silently.
common::Result<std::vector<BotEvent>, CoreError> parse_bot_events(
    std::span<const std::string> names) {
  std::vector<BotEvent> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    auto event = bot_event_from_name(name);
    if (!event) return std::unexpected(CoreError::invalid("unknown event " + name));
    out.push_back(*event);
  }
  return out;
}

// Takes the bot by value so that its strings and lists can be moved into the view.
AppView app_view_from_bot(rest::Bot bot) {
  AppView v;
  v.id = bot.id;
  v.settings.name = std::move(bot.name);
  v.settings.channels = std::move(bot.channels);
  v.settings.request_url = std::move(bot.request_url);
  v.settings.commands.reserve(bot.commands.size());
  for (auto& c : bot.commands)
    v.settings.commands.push_back(
        {std::move(c.command), std::move(c.description), std::move(c.usage_hint)});
  v.settings.events.reserve(bot.events.size());
  for (auto e : bot.events) v.settings.events.emplace_back(bot_event_name(e));
  // The server's field may be absent, but the view has no third state, so absent reads as false.
  v.settings.socket_mode = bot.socket_mode.value_or(false);
  v.created_at = bot.created_at;
  return v;
}

CreatedAppView app_created_result(rest::BotCreated created, std::string api_url) {
  return CreatedAppView{app_view_from_bot(std::move(created.bot)), std::move(created.key),
                        std::move(created.signing_secret), std::move(api_url)};
}

// Trimming is only for the test: " x " comes back with its spaces, while a text of blanks gives
// nullopt like a missing one.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || model::trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

// The name and the channels are written even when there are no channels, while empty commands,
// empty events and an unset socket_mode leave no key.
std::string bot_settings_body(const BotSettingsBody& body) {
  wire::JsonTextWriter out;
  out.map(6);
  out.key("name");
  out.str(body.name);
  out.key("channels");
  write_ids(out, body.channels);
  write_optional(out, "request_url", body.request_url);
  if (!body.commands.empty()) {
    out.key("commands");
    out.array(body.commands.size());
    for (const auto& c : body.commands) {
      out.map(3);
      out.key("command");
      out.str(c.command);
      write_optional(out, "description", c.description);
      write_optional(out, "usage_hint", c.usage_hint);
      out.end_map();
    }
    out.end_array();
  }
  if (!body.events.empty()) {
    out.key("events");
    out.array(body.events.size());
    for (auto e : body.events) out.str(bot_event_name(e));
    out.end_array();
  }
  if (body.socket_mode) {
    out.key("socket_mode");
    out.boolean(*body.socket_mode);
  }
  out.end_map();
  return out.take();
}

// The manifest goes in as one JSON string value, not as a nested object, and isn't parsed here.
std::string manifest_body(std::string_view manifest) {
  wire::JsonTextWriter out;
  out.map(1);
  out.key("manifest");
  out.str(manifest);
  out.end_map();
  return out.take();
}

// Unlike bot_settings_body, this writes commands, events and socketMode in every case, empty
// arrays included, so only requestUrl and a command's description and usageHint can be missing.
void write_app_view(const AppView& view, wire::JsonTextWriter& out) {
  const auto& s = view.settings;
  out.map(3);
  out.key("id");
  out.str(common::to_string(view.id));
  out.key("settings");
  out.map(6);
  out.key("name");
  out.str(s.name);
  out.key("channels");
  write_ids(out, s.channels);
  write_optional(out, "requestUrl", s.request_url);
  out.key("commands");
  out.array(s.commands.size());
  for (const auto& c : s.commands) {
    out.map(3);
    out.key("command");
    out.str(c.command);
    write_optional(out, "description", c.description);
    write_optional(out, "usageHint", c.usage_hint);
    out.end_map();
  }
  out.end_array();
  out.key("events");
  out.array(s.events.size());
  for (const auto& e : s.events) out.str(e);
  out.end_array();
  out.key("socketMode");
  out.boolean(s.socket_mode);
  out.end_map();
  out.key("createdAt");
  write_time(out, view.created_at);
  out.end_map();
}

void write_created_app_view(const CreatedAppView& view, wire::JsonTextWriter& out) {
  out.map(4);
  out.key("app");
  write_app_view(view.app, out);
  out.key("token");
  // expose() puts the raw token into the output, so the finished text is itself secret and should
  // not be logged. The same goes for the signing secret below.
  out.str(view.token.expose());
  out.key("signingSecret");
  out.str(view.signing_secret.expose());
  out.key("apiUrl");
  out.str(view.api_url);
  out.end_map();
}

void write_webhook_view(const rest::Webhook& hook, wire::JsonTextWriter& out) {
  out.map(4);
  out.key("id");
  out.str(common::to_string(hook.id));
  out.key("channelId");
  out.str(common::to_string(hook.channel));
  out.key("name");
  out.str(hook.name);
  out.key("createdAt");
  write_time(out, hook.created_at);
  out.end_map();
}

void write_created_webhook_view(const rest::WebhookCreated& created, wire::JsonTextWriter& out) {
  out.map(3);
  out.key("webhook");
  write_webhook_view(created.webhook, out);
  out.key("slackUrl");
  // Both addresses are held wrapped like the app's token and are unwrapped only here, so this text
  // needs the same care as that of a created app.
  out.str(created.slack_url.expose());
  out.key("url");
  out.str(created.url.expose());
  out.end_map();
}

// ---- commands ----
// Paths and bodies are named before each co_await: g++ 12 destroys a non-trivial temporary of a
// co_await expression twice.

CommandAnswer list_webhooks_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                    common::Uuid channel) {
  // The session comes first: an account the Manager refuses ends the command before a request is
  // sent.
  CO_TRY(auto session, manager->rest_client(account));
  CO_TRY(auto list, co_await rest::get_webhooks(session, channel));
  wire::JsonTextWriter out;
  out.array(list.webhooks.size());
  for (const auto& w : list.webhooks) write_webhook_view(w, out);
  out.end_array();
  co_return out.take();
}

CommandAnswer create_webhook_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                     common::Uuid channel, std::string name) {
  CO_TRY(auto session, manager->rest_client(account));
  CO_TRY(auto created, co_await rest::create_webhook(session, channel, name));
  wire::JsonTextWriter out;
  write_created_webhook_view(created, out);
  co_return out.take();
}

CommandAnswer delete_webhook_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                     common::Uuid webhook) {
  CO_TRY(auto session, manager->rest_client(account));
  rest::ApiPath path("/webhooks");
  path.id(webhook);
  auto deleted = co_await rest::send_for_status(session, "DELETE", std::move(path), std::nullopt);
  CO_TRY_VOID(deleted);
  // There is nothing to report, but the answer is JSON text like that of the other commands, hence
  // the literal null.
  co_return std::string("null");
}

CommandAnswer list_apps_command(std::shared_ptr<Manager> manager, common::Uuid account) {
  CO_TRY(auto session, manager->rest_client(account));
  CO_TRY(auto list, co_await rest::get_bots(session));
  wire::JsonTextWriter out;
  out.array(list.bots.size());
  // Each bot is moved from, so the list must not be read again after this loop.
  for (auto& b : list.bots) write_app_view(app_view_from_bot(std::move(b)), out);
  out.end_array();
  co_return out.take();
}

namespace {

// The API address first (see create_app_command), then the one POST.
CommandAnswer create_with(std::shared_ptr<Manager> manager, common::Uuid account, bool manifest,
                          std::string body) {
  // A failed address lookup returns before the POST, so it can't leave behind a new app whose
  // token the caller never received.
  CO_TRY(auto api_url, webhook_base_url(*manager, account));
  CO_TRY(auto session, manager->rest_client(account));
  // Declared before the branch so that either call can fill it, and an error from either is
  // handled once, at the CO_TRY below.
  rest::RestResult<rest::BotCreated> created;
  if (manifest)
    created = co_await rest::import_bot_manifest(session, std::move(body));
  else
    created = co_await rest::create_bot(session, std::move(body));
  CO_TRY(auto bot, std::move(created));
  const auto view = app_created_result(std::move(bot), std::move(api_url));
  wire::JsonTextWriter out;
  write_created_app_view(view, out);
  co_return out.take();
}

}  // namespace

CommandAnswer create_app_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                 std::string name, std::optional<std::string> request_url) {
  BotSettingsBody body;
  body.name = std::move(name);
  body.request_url = non_blank(request_url);
  // This is a plain function, not a coroutine: the body text is built now and passed by value, so
  // the returned awaitable doesn't refer to the local body.
  return create_with(std::move(manager), account, false, bot_settings_body(body));
}

CommandAnswer import_app_manifest_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                          std::string manifest) {
  return create_with(std::move(manager), account, true, manifest_body(manifest));
}

CommandAnswer update_app_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                 common::Uuid app, AppSettings settings) {
  // Names are checked before anything is sent, so an unknown event leaves the app unchanged.
  CO_TRY(auto events, parse_bot_events(settings.events));
  CO_TRY(auto session, manager->rest_client(account));
  BotSettingsBody body;
  body.name = std::move(settings.name);
  body.channels = std::move(settings.channels);
  body.request_url = non_blank(settings.request_url);
  body.commands = std::move(settings.commands);
  body.events = std::move(events);
  // Set in every update, so the request states socket_mode even when it is false.
  body.socket_mode = settings.socket_mode;
  auto text = bot_settings_body(body);
  CO_TRY(auto bot, co_await rest::update_bot(session, app, std::move(text)));
  wire::JsonTextWriter out;
  // Built from the bot the server returned, not from the settings sent, so the caller sees what
  // the server now reports.
  write_app_view(app_view_from_bot(std::move(bot)), out);
  co_return out.take();
}

CommandAnswer delete_app_command(std::shared_ptr<Manager> manager, common::Uuid account,
                                 common::Uuid app) {
  CO_TRY(auto session, manager->rest_client(account));
  rest::ApiPath path("/bots");
  path.id(app);
  auto deleted = co_await rest::send_for_status(session, "DELETE", std::move(path), std::nullopt);
  // Only a failure matters here: it ends the command with its error, while success carries no
  // value to pass on.
  CO_TRY_VOID(deleted);
  co_return std::string("null");
}

}  // namespace tressavo::core::manager
