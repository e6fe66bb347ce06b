#pragma once
// The retrying reads of pages and lists, and the picture download.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/page.hpp"
#include "tressavo/core/model/saved.hpp"
#include "tressavo/core/model/user.hpp"
#include "tressavo/core/model/user_profile.hpp"
#include "tressavo/core/rest/pipeline.hpp"
#include "tressavo/core/rest/replies.hpp"

namespace tressavo::core::rest {

// The largest page of messages the server is asked for.
inline constexpr std::uint32_t MESSAGE_PAGE_MAX = 200;
inline constexpr std::uint32_t USER_PAGE_SIZE = 200;

// "/channels/{id}/members?limit={n}", the limit as given.
RestTask<model::ChannelMemberList> get_channel_members_page(const RestSession& session,
                                                            common::Uuid channel,
                                                            std::uint32_t limit);
// "/channels/{id}": one channel with its member list and the user's membership.
RestTask<model::ChannelView> get_channel_view(const RestSession& session, common::Uuid channel);
// "/channels/{id}/bots".
RestTask<ChannelBotList> get_channel_bots(const RestSession& session, common::Uuid channel);

// "/channels" for all of the user's channels, "/channels?ids={id},{id}" for the named ones.
RestTask<model::MyChannelList> get_my_channels(const RestSession& session);
RestTask<model::MyChannelList> get_my_channels(const RestSession& session,
                                               std::span<const common::Uuid> ids);

// "/channels/{id}/messages?limit={n}" with n clamped to 1..200, then "&before={seq}" when
// given, else "&after={seq}" when given.
RestTask<model::MessagePage> get_message_page(const RestSession& session, common::Uuid channel,
                                              std::uint32_t limit,
                                              std::optional<std::uint64_t> before,
                                              std::optional<std::uint64_t> after);

// The directory: "/users?limit=200", with "&cursor={cursor}" for the following pages.
ApiPath users_page_path(std::optional<std::string_view> cursor);
// Mention completion: "/users?limit={n}&q={query}".
ApiPath users_search_path(std::uint32_t limit, std::string_view query);
RestTask<model::UserList> get_users_page(const RestSession& session, ApiPath path);

// Saved messages: "/saved?limit=200", with "&cursor={cursor}" for the following pages.
inline constexpr std::uint32_t SAVED_PAGE_SIZE = 200;
ApiPath saved_page_path(std::optional<std::string_view> cursor);
RestTask<model::SavedItemList> get_saved_page(const RestSession& session, ApiPath path);
// Followed threads: "/threads?limit=200", with "&cursor={cursor}" for the following pages.
inline constexpr std::uint32_t FOLLOWED_THREADS_PAGE_SIZE = 200;
ApiPath followed_threads_page_path(std::optional<std::string_view> cursor);
RestTask<model::FollowedThreadList> get_followed_threads_page(const RestSession& session,
                                                              ApiPath path);

// GET "/me".
RestTask<model::Me> get_me(const RestSession& session);
// GET "/users/{id}".
RestTask<model::User> get_user(const RestSession& session, common::Uuid user);
// GET "/user-groups".
RestTask<model::UserGroupList> get_user_groups(const RestSession& session);
// GET "/channels/{id}/threads/{root_seq}?limit=200", with "&after={cursor}" for the replies
// after those of an earlier page.
inline constexpr std::uint32_t THREAD_PAGE_SIZE = 200;
ApiPath thread_page_path(common::Uuid channel, std::uint64_t root_seq,
                         std::optional<std::string_view> after = std::nullopt);
RestTask<model::ThreadPage> get_thread_page(const RestSession& session, common::Uuid channel,
                                            std::uint64_t root_seq,
                                            std::optional<std::string_view> after = std::nullopt);

// A downloaded picture: its content type (lower case, one of the five accepted) and bytes.
struct Picture {
  std::string content_type;
  std::string bytes;
  friend bool operator==(const Picture&, const Picture&) = default;
};

// The lower-cased media type of a Content-Type value (the part before ";", trimmed), or empty
// text for an absent header or one holding bytes outside tab and 32..126.
std::string picture_content_type(std::optional<std::string_view> header);
bool is_accepted_picture_type(std::string_view type);

// An address beginning with "/" is fetched from the account's server (base URL + address,
// without "/api/v1") with the session headers; any other address must pass the endpoint URL
// check and is fetched as it is without them. One attempt, "Accept: image/*", the body read only
// after the status and the type were accepted, at most `cap` bytes.
RestTask<Picture> fetch_picture(const RestSession& session, std::string address, std::size_t cap);

}  // namespace tressavo::core::rest
