/*
 * Holds the read calls: each builds an ApiPath and hands it to get_json with the type to decode,
 * apart from pictures. Paged lists split this in two, with one function making the path from an
 * optional cursor and another fetching it. fetch_picture works by itself, since a picture may live
 * on another host: it chooses the URL and headers by the form of the address, then checks status,
 * content type and size in that order.
 */
#include "tressavo/core/rest/reads.hpp"

#include <algorithm>
#include <array>

#include "endpoint_url.hpp"
#include "tressavo/common/result.hpp"

namespace tressavo::core::rest {

namespace account = velmora::account;

RestTask<model::ChannelMemberList> get_channel_members_page(const RestSession& session,
                                                            common::Uuid channel,
                                                            std::uint32_t limit) {
  return get_json<model::ChannelMemberList>(
      session, ApiPath("/channels").id(channel).add("/members").query("limit", limit));
}

RestTask<ChannelBotList> get_channel_bots(const RestSession& session, common::Uuid channel) {
  return get_json<ChannelBotList>(session, ApiPath("/channels").id(channel).add("/bots"));
}

RestTask<model::ChannelView> get_channel_view(const RestSession& session, common::Uuid channel) {
  return get_json<model::ChannelView>(session, ApiPath("/channels").id(channel));
}

RestTask<model::MyChannelList> get_my_channels(const RestSession& session) {
  return get_json<model::MyChannelList>(session, ApiPath("/channels"));
}

// An empty span still sends "ids=" with no value, which is a different request from the overload
// without ids.
RestTask<model::MyChannelList> get_my_channels(const RestSession& session,
                                               std::span<const common::Uuid> ids) {
  return get_json<model::MyChannelList>(session, ApiPath("/channels").query("ids", ids));
}

RestTask<model::MessagePage> get_message_page(const RestSession& session, common::Uuid channel,
                                              std::uint32_t limit,
                                              std::optional<std::uint64_t> before,
                                              std::optional<std::uint64_t> after) {
  // Keeps the limit between 1 and MESSAGE_PAGE_MAX: 0 becomes 1, and anything above the maximum
  // becomes the maximum.
  const std::uint32_t n = limit == 0 ? 1 : std::min(limit, MESSAGE_PAGE_MAX);
  ApiPath path = ApiPath("/channels").id(channel).add("/messages").query("limit", n);
  // At most one bound is sent; when both are given, `before` wins and `after` is ignored.
  if (before) {
    path.query("before", *before);
  } else if (after) {
    path.query("after", *after);
  }
  return get_json<model::MessagePage>(session, path);
}

// Without a cursor this is the first page. The cursor is percent-encoded by ApiPath::query, so it
// must be passed exactly as received, not already encoded.
ApiPath users_page_path(std::optional<std::string_view> cursor) {
  ApiPath path = ApiPath("/users").query("limit", USER_PAGE_SIZE);
  if (cursor) path.query("cursor", *cursor);
  return path;
}

// Unlike browse_channels_path, this sends the text untrimmed, and sends "q=" even when it is
// empty.
ApiPath users_search_path(std::uint32_t limit, std::string_view query) {
  return ApiPath("/users").query("limit", limit).query("q", query);
}

RestTask<model::UserList> get_users_page(const RestSession& session, ApiPath path) {
  return get_json<model::UserList>(session, path);
}

ApiPath saved_page_path(std::optional<std::string_view> cursor) {
  ApiPath path = ApiPath("/saved").query("limit", SAVED_PAGE_SIZE);
  if (cursor) path.query("cursor", *cursor);
  return path;
}

RestTask<model::SavedItemList> get_saved_page(const RestSession& session, ApiPath path) {
  return get_json<model::SavedItemList>(session, path);
}

ApiPath followed_threads_page_path(std::optional<std::string_view> cursor) {
  ApiPath path = ApiPath("/threads").query("limit", FOLLOWED_THREADS_PAGE_SIZE);
  if (cursor) path.query("cursor", *cursor);
  return path;
}

RestTask<model::FollowedThreadList> get_followed_threads_page(const RestSession& session,
                                                              ApiPath path) {
  return get_json<model::FollowedThreadList>(session, path);
}

RestTask<model::Me> get_me(const RestSession& session) {
  return get_json<model::Me>(session, ApiPath("/me"));
}

RestTask<model::User> get_user(const RestSession& session, common::Uuid user) {
  return get_json<model::User>(session, ApiPath("/users").id(user));
}

RestTask<model::UserGroupList> get_user_groups(const RestSession& session) {
  return get_json<model::UserGroupList>(session, ApiPath("/user-groups"));
}

// The root's sequence number is a path segment, while `after` is a text cursor, unlike the numeric
// `after` of get_message_page. For root 42 the path ends in "/threads/42?limit=" and the page
// size.
ApiPath thread_page_path(common::Uuid channel, std::uint64_t root_seq,
                         std::optional<std::string_view> after) {
  ApiPath path = ApiPath("/channels")
                     .id(channel)
                     .add("/threads")
                     .num(root_seq)
                     .query("limit", THREAD_PAGE_SIZE);
  if (after) path.query("after", *after);
  return path;
}

RestTask<model::ThreadPage> get_thread_page(const RestSession& session, common::Uuid channel,
                                            std::uint64_t root_seq,
                                            std::optional<std::string_view> after) {
  return get_json<model::ThreadPage>(session, thread_page_path(channel, root_seq, after));
}

// Reduces a Content-Type header to its bare lower-case type: " Image/PNG ; q=1" gives "image/png".
// A missing header, or one with a control or non-ASCII byte, gives an empty string, which
// is_accepted_picture_type refuses.
std::string picture_content_type(std::optional<std::string_view> header) {
  if (!header) return {};
  for (unsigned char c : *header) {
    if (c != '\t' && (c < 32 || c > 126)) return {};
  }
  // Without a ';', find returns npos and substr keeps the whole header.
  std::string_view v = header->substr(0, header->find(';'));
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  std::string out(v);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compares exactly, so the type must already have gone through picture_content_type; "IMAGE/PNG"
// would be refused.
bool is_accepted_picture_type(std::string_view type) {
  static constexpr std::array<std::string_view, 5> accepted = {
      "image/png", "image/gif", "image/jpeg", "image/webp", "image/svg+xml"};
  return std::find(accepted.begin(), accepted.end(), type) != accepted.end();
}

// `cap` limits the picture's bytes. The request is sent once, with no wait and retry on a 429.
RestTask<Picture> fetch_picture(const RestSession& session, std::string address, std::size_t cap) {
  account::HttpRequest request;
  request.method = "GET";
  if (!address.empty() && address.front() == '/') {
    // A path is joined to base_url directly, without the "/api/v1" that api_url inserts, so the
    // address must carry its full path.
    request.url = session.base_url + std::string(address);
    add_session_headers(request, session);
  } else {
    // Another host never sees the account's token or the guest-support header.
    if (auto ok = detail::check_endpoint_url(address); !ok) {
      // Carry the rule's own words: the error shows "invalid: " once.
      const auto* invalid = std::get_if<account::AccountError::Invalid>(&ok.error().value());
      // Only the Invalid case is rebuilt from its text; any other error is passed on as it is.
      co_return std::unexpected(invalid != nullptr ? CoreError::invalid(invalid->text)
                                                   : CoreError(std::move(ok).error()));
    }
    request.url = std::move(address);
  }
  request.header("Accept", "image/*");
  CO_TRY(auto sent, co_await send_once(session, std::move(request)));
  const unsigned status = sent.status();
  // The error is built from the status alone; the body of a failed picture request is not read.
  if (status < 200 || status > 299) {
    co_return std::unexpected(
        model::error_from_response(static_cast<std::uint16_t>(std::min(status, 65535u)), {}));
  }
  // The header must be read before the response is moved into read_body_capped below.
  std::string type = picture_content_type(sent.header("content-type"));
  // Checked before the body is read, so a reply of another type costs no download.
  if (!is_accepted_picture_type(type)) {
    co_return std::unexpected(CoreError::protocol("image of type " + type));
  }
  auto bytes = co_await account::read_body_capped(std::move(sent), cap);
  // A picture over its cap, or one that could not be read, is the server's fault: Protocol with
  // the reading's own words (a JSON read reports the same as Account).
  if (!bytes) {
    // Takes the bare text of a Protocol error, and falls back to the full text for other kinds.
    const auto* protocol = std::get_if<account::AccountError::Protocol>(&bytes.error().value());
    co_return std::unexpected(
        CoreError::protocol(protocol != nullptr ? protocol->text : bytes.error().text()));
  }
  co_return Picture{std::move(type), std::move(*bytes)};
}

}  // namespace tressavo::core::rest
