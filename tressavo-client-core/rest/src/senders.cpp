/*
 * Holds calls for bots, commands, webhooks, search, pins, do-not-disturb, channels and uploads.
 * Reads go through get_json; writes turn their body into text first and then use a single-send
 * helper, so a body that cannot be serialized stops the call before any request. An upload through
 * a ticket takes two steps: request_upload_ticket obtains the URL and ticket, and upload_to_drive
 * sends the bytes there. upload_direct instead posts the bytes to the session's own server.
 */
#include "tressavo/core/rest/senders.hpp"

#include "endpoint_url.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/model/validation.hpp"
#include "velmora/account/encoding.hpp"

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 with optimisation pairs a coroutine frame's sized delete (Asio's awaitable frames bring
// their own new and delete) with a new it never used and reports a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tressavo::core::rest {

namespace account = velmora::account;

RestTask<BotList> get_bots(const RestSession& session) {
  return get_json<BotList>(session, ApiPath("/bots"));
}

// `body` is ready JSON text and is sent as given. The closing `true` asks for an Idempotency-Key,
// as it does in the other calls here that pass it.
RestTask<BotCreated> create_bot(const RestSession& session, std::string body) {
  return send_json_once<BotCreated>(session, "POST", ApiPath("/bots"), std::move(body), true);
}

RestTask<BotCreated> import_bot_manifest(const RestSession& session, std::string body) {
  return send_json_once<BotCreated>(session, "POST", ApiPath("/bots/manifest"), std::move(body),
                                    true);
}

RestTask<Bot> update_bot(const RestSession& session, common::Uuid bot, std::string body) {
  return send_json_once<Bot>(session, "PUT", ApiPath("/bots").id(bot), std::move(body), true);
}

RestTask<DeviceList> get_devices(const RestSession& session) {
  return get_json<DeviceList>(session, ApiPath("/devices"));
}

RestTask<CommandList> get_commands(const RestSession& session) {
  return get_json<CommandList>(session, ApiPath("/commands"));
}

// A query of nothing but white space leaves "q" out entirely, so it browses the whole list.
// Archived channels are requested in either case.
ApiPath browse_channels_path(std::string_view query) {
  // Unicode white space, as the page's text fields may hold a no-break or ideographic space.
  query = model::trim_white_space(query);
  ApiPath path = ApiPath("/channels/browse")
                     .query("limit", std::uint64_t{BROWSE_PAGE_SIZE})
                     .query("archived", std::string_view("true"));
  if (!query.empty()) path.query("q", query);
  return path;
}

RestTask<ChannelList> browse_channels(const RestSession& session, std::string_view query) {
  return get_json<ChannelList>(session, browse_channels_path(query));
}

// Passes false for the idempotency key, so the server gets nothing by which to recognise a repeat
// of the same command.
RestTask<CommandResult> run_command(const RestSession& session, common::Uuid channel,
                                    const RunCommandBody& body) {
  return send_json_once<CommandResult>(session, "POST",
                                       ApiPath("/channels").id(channel).add("/commands"),
                                       wire::encode_json_text(body), false);
}

RestTask<WebhookList> get_webhooks(const RestSession& session, common::Uuid channel) {
  return get_json<WebhookList>(session, ApiPath("/channels").id(channel).add("/webhooks"));
}

// The name is copied into the body during the call, so the view need not outlive it.
RestTask<WebhookCreated> create_webhook(const RestSession& session, common::Uuid channel,
                                        std::string_view name) {
  return send_json_once<WebhookCreated>(
      session, "POST", ApiPath("/channels").id(channel).add("/webhooks"),
      wire::encode_json_text(NewWebhookBody{std::string(name)}), true);
}

// "q" and "limit" are sent even for an empty text; a filter appears only when it is set. Each
// filter picks the ApiPath::query overload for its own type, which decides how the value is
// written.
ApiPath search_path(const SearchQuery& query) {
  ApiPath path = ApiPath("/search")
                     .query("q", std::string_view(query.text))
                     .query("limit", std::uint64_t{SEARCH_PAGE_SIZE});
  if (query.from) path.query("from", *query.from);
  if (query.channel) path.query("channel", *query.channel);
  if (query.after) path.query("after", *query.after);
  if (query.before) path.query("before", *query.before);
  return path;
}

// The path is complete before the task is returned, so `query` need not outlive the call.
RestTask<SearchResults> search_server(const RestSession& session, const SearchQuery& query) {
  return get_json<SearchResults>(session, search_path(query));
}

RestTask<PinList> get_pins(const RestSession& session, common::Uuid channel) {
  return get_json<PinList>(session, ApiPath("/channels").id(channel).add("/pins"));
}

RestTask<void> set_dnd(const RestSession& session, std::optional<common::Timestamp> until) {
  // No end time means clearing the setting: a DELETE with an empty optional as body, so no
  // Content-Type is sent either. With a time, the PUT carries it as JSON.
  if (!until) co_return co_await send_for_status(session, "DELETE", ApiPath("/me/dnd"), {});
  CO_TRY(auto body, serialize_dnd_body(*until));
  co_return co_await send_for_status(session, "PUT", ApiPath("/me/dnd"), std::move(body));
}

// Goes through send_for_channel, which decodes the reply as a MyChannel and adds no idempotency
// key.
RestTask<model::MyChannel> create_channel(const RestSession& session, NewChannelBody body) {
  CO_TRY(auto text, serialize_new_channel(body));
  co_return co_await send_for_channel(session, "POST", ApiPath("/channels"), std::move(text));
}

RestTask<UploadTicket> request_upload_ticket(const RestSession& session, common::Uuid channel,
                                             UploadBody body) {
  CO_TRY(auto text, serialize_upload_request(body));
  co_return co_await send_json_once<UploadTicket>(
      session, "POST", ApiPath("/channels").id(channel).add("/files/ticket"), std::move(text),
      true);
}

// The ticket's URL may point to another host, so the request is built by hand: it has neither the
// session's access token nor its other headers, and the ticket itself is the bearer token.
RestTask<DriveUploaded> upload_to_drive(const RestSession& session, UploadTicket ticket,
                                        std::string bytes) {
  // The check's own reason is replaced by this fixed text, whichever part of the URL rule failed.
  if (!detail::check_endpoint_url(ticket.upload_url)) {
    co_return std::unexpected(CoreError::invalid("upload URL is not https"));
  }
  account::HttpRequest request;
  request.method = "PUT";
  request.url = ticket.upload_url;
  request.bearer(ticket.ticket);
  // The size must be taken before the bytes are moved into the body below.
  request.header("Content-Length", std::to_string(bytes.size()));
  request.header("Content-Type", "application/octet-stream");
  request.body = std::move(bytes);
  CO_TRY(auto sent, co_await send_once(session, std::move(request)));
  CO_TRY(auto body, co_await read_reply_body(std::move(sent)));
  // The body has already passed the status check in read_reply_body, so a failure here means a 2xx
  // reply of the wrong shape.
  auto value = wire::decode_json_text<DriveUploaded>(body);
  if (!value) co_return std::unexpected(CoreError::protocol(value.error().message()));
  co_return std::move(*value);
}

// `name` and `mime` are views read when the coroutine runs, so their text must stay alive until
// the request has been built.
RestTask<model::DriveFile> upload_direct(const RestSession& session, common::Uuid channel,
                                         std::string_view name, std::string_view mime,
                                         std::string bytes) {
  auto request = make_request(session, "POST", ApiPath("/channels").id(channel).add("/files"));
  // A file name may hold bytes a header cannot carry, so it travels as URL-safe base64: the UTF-8
  // name "é.txt" becomes "w6kudHh0". The MIME type is sent unencoded.
  request.header("X-Tressavo-File-Name",
                 account::base64_encode(name, account::base64_url_safe, false));
  request.header("X-Tressavo-File-Mime", std::string(mime));
  add_session_headers(request, session);
  request.body = std::move(bytes);
  CO_TRY(auto sent, co_await send_once(session, std::move(request)));
  co_return co_await read_json_response<model::DriveFile>(std::move(sent));
}

}  // namespace tressavo::core::rest
