#pragma once
// The calls of the command layer whose replies are the REST-only records: apps, devices,
// channel browsing, slash commands, webhooks, server search, pins and uploads.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tressavo/core/model/drive_file.hpp"
#include "tressavo/core/rest/bodies.hpp"
#include "tressavo/core/rest/pipeline.hpp"
#include "tressavo/core/rest/replies.hpp"

namespace tressavo::core::rest {

inline constexpr std::uint32_t BROWSE_PAGE_SIZE = 100;
inline constexpr std::uint32_t SEARCH_PAGE_SIZE = 50;

// GET "/bots".
RestTask<BotList> get_bots(const RestSession& session);
// POST "/bots" (settings) or "/bots/manifest" ({manifest}) with the caller's JSON body, one
// attempt under a new "Idempotency-Key"; the reply carries the new app's credentials.
RestTask<BotCreated> create_bot(const RestSession& session, std::string body);
RestTask<BotCreated> import_bot_manifest(const RestSession& session, std::string body);
// PUT "/bots/{id}" with the caller's JSON body, one attempt under a new "Idempotency-Key"; the
// reply is the app.
RestTask<Bot> update_bot(const RestSession& session, common::Uuid bot, std::string body);
// GET "/devices".
RestTask<DeviceList> get_devices(const RestSession& session);
// GET "/commands".
RestTask<CommandList> get_commands(const RestSession& session);

// GET "/channels/browse?limit=100&archived=true", then "&q={text}" when the text trimmed of
// white space is not empty.
ApiPath browse_channels_path(std::string_view query);
RestTask<ChannelList> browse_channels(const RestSession& session, std::string_view query);

// POST "/channels/{id}/commands", one attempt, no idempotency key.
RestTask<CommandResult> run_command(const RestSession& session, common::Uuid channel,
                                    const RunCommandBody& body);

// GET "/channels/{id}/webhooks".
RestTask<WebhookList> get_webhooks(const RestSession& session, common::Uuid channel);
// POST "/channels/{id}/webhooks" {name}, one attempt under a new "Idempotency-Key".
RestTask<WebhookCreated> create_webhook(const RestSession& session, common::Uuid channel,
                                        std::string_view name);

// The filters of a server search.
struct SearchQuery {
  std::string text;
  std::optional<common::Uuid> from;
  std::optional<common::Uuid> channel;
  std::optional<common::Timestamp> after;
  std::optional<common::Timestamp> before;
};
// "/search?q={text}&limit=50" and then from, channel, after, before when given.
ApiPath search_path(const SearchQuery& query);
RestTask<SearchResults> search_server(const RestSession& session, const SearchQuery& query);

// GET "/channels/{id}/pins".
RestTask<PinList> get_pins(const RestSession& session, common::Uuid channel);

// PUT "/me/dnd" {until}, or DELETE "/me/dnd" without an end; one attempt.
RestTask<void> set_dnd(const RestSession& session, std::optional<common::Timestamp> until);

// POST "/channels" with the body, the reply read as the new MyChannel.
RestTask<model::MyChannel> create_channel(const RestSession& session, NewChannelBody body);

// POST "/channels/{id}/files/ticket" {name, size, mime}, one attempt under a new
// "Idempotency-Key".
RestTask<UploadTicket> request_upload_ticket(const RestSession& session, common::Uuid channel,
                                             UploadBody body);

// PUT of the bytes to the ticket's upload address with the ticket as bearer token, and none
// of the chat server's headers. An address the URL rule refuses fails with Invalid "upload URL
// is not https"; a reply that does not decode is Protocol with the decoder's message.
RestTask<DriveUploaded> upload_to_drive(const RestSession& session, UploadTicket ticket,
                                        std::string bytes);

// POST "/channels/{id}/files" with the bytes, the name in unpadded URL-safe Base64 in
// "X-Tressavo-File-Name" and the media type in "X-Tressavo-File-Mime"; one attempt.
RestTask<model::DriveFile> upload_direct(const RestSession& session, common::Uuid channel,
                                         std::string_view name, std::string_view mime,
                                         std::string bytes);

}  // namespace tressavo::core::rest
