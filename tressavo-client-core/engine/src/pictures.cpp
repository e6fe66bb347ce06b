// Pictures, avatars and the directory refresh. Images reach the page as data URLs from the
// store's image cache; what the cache lacks is fetched, and the fetch result fills the cache.
#include "tressavo/common/log.hpp"
#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/engine/image_urls.hpp"
#include "tressavo/core/views/sidebar.hpp"

namespace tressavo::core::engine {

namespace {

// Brings the account's images to the page and asks for a directory refresh when one is due. The
// image loaders share one path: a URL must belong to the account's server, the store's image cache
// is asked under a prefixed key, and a miss becomes a fetch request. A cache hit sets
// images_changed; logos and avatars are first copied into the runtime state as data URLs, while
// pictures stay in the store. The store is read outside the state lock.
inline constexpr std::int64_t directory_refresh_seconds = 21'600;

}  // namespace

// An absolute URL must match the server in host and port, and may not drop from TLS to plain: with
// a TLS server, http on the same host and port is refused, while a plain server also accepts
// https. A URL that does not parse counts as foreign.
bool is_own_image_url(const ServerEndpoint& server, std::string_view url) {
  // "//host/..." names another host; a backslash is read as a slash by lenient URL parsers.
  if (url.starts_with('/'))
    return !url.starts_with("//") && url.find('\\') == std::string_view::npos;
  // Query and fragment are cut off first, so that only the part before them decides which host is
  // named.
  const auto base = url.substr(0, url.find_first_of("?#"));
  auto e = parse_server_endpoint(base);
  if (!e) return false;
  return e->host == server.host && e->port == server.port && (e->tls || !server.tls);
}

std::string data_url(std::string_view content_type, std::span<const std::uint8_t> bytes) {
  return views::data_url(content_type, bytes);
}

void Engine::refresh_directory(common::Timestamp wall_now) {
  // Without an own user record the role is unknown, so nothing is requested; guests never request
  // the directory.
  if (!meta.me || meta.me->user.role == model::Role::guest) return;
  if (meta.directory_at) {
    // Whole seconds, rounded down; a clock set back counts as not due.
    const std::int64_t elapsed = (wall_now.micros - meta.directory_at->micros) / 1'000'000;
    if (wall_now.micros < meta.directory_at->micros || elapsed < directory_refresh_seconds) return;
  }
  request_fetch(FetchRequest{FetchRequest::Directory{}});
}

void Engine::load_company_logo() {
  if (!meta.me || !meta.me->company.logo) return;
  const std::string& url = *meta.me->company.logo;
  // The logo is compared by URL, so a company that changes its logo URL gets the new one loaded
  // even though an old logo is held.
  const bool known = state().with_read([&](const RuntimeStateData& d) {
    return (d.logo && d.logo->url == url) || d.failed_pictures.contains(url);
  });
  if (known) return;
  if (!is_own_image_url(endpoint(), url)) {
    common::log_debug("company logo outside the account's server not loaded");
    return;
  }
  auto cached = store().image("logo:" + url);
  // A failed cache read is treated like a miss here, so the logo is fetched in both cases.
  if (!cached || !*cached) {
    request_fetch(FetchRequest{FetchRequest::Logo{url}});
    return;
  }
  std::string data = data_url((*cached)->mime, (*cached)->data);
  state().with_write([&](RuntimeStateData& d) { d.logo = CachedPictureUrl{url, std::move(data)}; });
  images_changed = true;
}

SyncCommandResult handle_command(Engine& engine, C::LoadPictures& c, Instant, common::Timestamp) {
  for (const std::string& url : c.urls) {
    // Skipping URLs that failed before keeps a page that asks again and again from causing a fetch
    // each time.
    const bool failed = engine.state().with_read(
        [&](const RuntimeStateData& d) { return d.failed_pictures.contains(url); });
    if (failed) continue;
    if (!is_own_image_url(engine.endpoint(), url)) {
      common::log_debug("picture outside the account's server not loaded");
      continue;
    }
    auto cached = engine.store().image("picture:" + url);
    // A store error is only logged and the loop goes on, so one unreadable entry does not hold up
    // the other pictures.
    if (!cached) {
      common::log_warn("image cache", {{"error", cached.error().text()}});
    } else if (!*cached) {
      engine.request_fetch(FetchRequest{FetchRequest::Picture{url}});
    } else {
      // The views read the cached image themselves.
      engine.images_changed = true;
    }
  }
  return std::nullopt;
}

SyncCommandResult handle_command(Engine& engine, C::LoadAvatars& c, Instant, common::Timestamp) {
  for (const auto& [user, url] : c.avatars) {
    if (!is_own_image_url(engine.endpoint(), url)) {
      common::log_debug("avatar outside the account's server not loaded");
      continue;
    }
    auto cached = engine.store().image("avatar:" + url);
    if (!cached) {
      common::log_warn("image cache", {{"error", cached.error().text()}});
    } else if (!*cached) {
      engine.request_fetch(FetchRequest{FetchRequest::Avatar{user, url}});
    } else {
      std::string data = data_url((*cached)->mime, (*cached)->data);
      // Image and URL are set under one write lock, so a reader never sees the new avatar beside
      // the old URL. If a user appears twice in the command, the later cached entry wins.
      engine.state().with_write([&](RuntimeStateData& d) {
        d.avatars.insert_or_assign(user, std::move(data));
        d.avatar_urls.insert_or_assign(user, url);
      });
      engine.images_changed = true;
    }
  }
  return std::nullopt;
}

}  // namespace tressavo::core::engine
