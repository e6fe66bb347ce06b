/*
 * Finds, verifies and installs new releases, and reports each step as a status. A check reads the
 * feed, keeps a newer release from inside the release folder as the candidate, and an install
 * takes that candidate, downloads it to a staging area, verifies its signature, commits it and
 * restarts. Both must hold the permit of gate_, so they never overlap. The status and the
 * candidate each have a mutex of their own, because they can be read from outside while a check or
 * install runs.
 */
#include "tressavo/app/updater/updater.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "tressavo/app/updater/release_folder.hpp"
#include "tressavo/common/log.hpp"

#ifndef TRESSAVO_UPDATE_HOST
#define TRESSAVO_UPDATE_HOST "updates.velmora.net"
#endif
#ifndef TRESSAVO_UPDATE_PUBLIC_KEY
#define TRESSAVO_UPDATE_PUBLIC_KEY ""
#endif

namespace tressavo::app::updater {
namespace {

namespace http = velmora::account;
using common::log_info;
using common::log_warn;

// Fixed texts for callers. When reading the feed or installing fails, the detailed reason goes to
// the log instead.
constexpr const char* check_failed = "Update check failed";
constexpr const char* outside_folder = "Update URL outside Tressavo release namespace";
constexpr const char* install_failed = "Update installation failed";

std::string debug_form(const std::optional<std::string>& v) {
  return v ? "Some(\"" + *v + "\")" : "None";
}

}  // namespace

// The URLs still hold the placeholder here; Updates::create fills it in. If no install root can be
// found, the layout keeps its default root.
UpdaterSettings default_updater_settings() {
  UpdaterSettings s;
  const std::string base = std::string("https://") + TRESSAVO_UPDATE_HOST + "/tressavo/updates/";
  s.endpoint = base + "{{target}}/latest.json";
  s.release_folder = base + "{{target}}/releases/";
  s.public_key = TRESSAVO_UPDATE_PUBLIC_KEY;
  if (auto root = default_install_root()) s.layout.root = std::move(*root);
  return s;
}

// Copies the text before each placeholder, then update_target, and cuts both off the input. With
// "x/{{target}}/y" the match is at 2, so 2 + 10 characters are removed and "/y" is left for the
// last round. Inserted text is not searched again.
std::string expand_target(std::string_view url) {
  constexpr std::string_view placeholder = "{{target}}";
  std::string out;
  for (;;) {
    const auto at = url.find(placeholder);
    out += url.substr(0, at);
    if (at == std::string_view::npos) break;
    out += update_target;
    url.remove_prefix(at + placeholder.size());
  }
  return out;
}

// The callable owns its layout and arguments, since it runs long after this function has returned.
Restart restart_current(InstallLayout layout, std::vector<std::string> args) {
  return
      [layout = std::move(layout), args = std::move(args)] { return exec_current(layout, args); };
}

// Does all the checks that can fail, so that the constructor receives parsed values only. The
// object must be owned by a shared_ptr because its coroutines call shared_from_this.
common::Result<std::shared_ptr<Updates>, std::string> Updates::create(
    UpdaterSettings settings, http::HttpClient client, std::shared_ptr<core::runtime::Clock> clock,
    UpdateEventSink sink, Restart restart) {
  std::optional<MinisignKey> key;
  // An empty key is not an error here: the object is still created, but read_feed and
  // download_and_install then refuse to work.
  if (!settings.public_key.empty()) {
    auto parsed = parse_minisign_key(settings.public_key);
    if (!parsed) return std::unexpected("update public key: " + parsed.error());
    key = *parsed;
  }
  auto current = parse_version(settings.current_version);
  if (!current) return std::unexpected("running version: " + current.error());
  // Both URLs are expanded before they are stored, so the feed request and the folder check use
  // the same target.
  settings.endpoint = expand_target(settings.endpoint);
  settings.release_folder = expand_target(settings.release_folder);
  return std::make_shared<Updates>(std::move(settings), std::move(client), std::move(clock),
                                   std::move(sink), std::move(restart), key, std::move(*current));
}

// The status is built from the member settings_, as the parameter has been moved from by then.
// This needs settings_ to be declared before status_ in the class.
Updates::Updates(UpdaterSettings settings, http::HttpClient client,
                 std::shared_ptr<core::runtime::Clock> clock, UpdateEventSink sink, Restart restart,
                 std::optional<MinisignKey> key, Version current)
    : settings_(std::move(settings)),
      client_(std::move(client)),
      clock_(std::move(clock)),
      sink_(std::move(sink)),
      restart_(std::move(restart)),
      key_(key),
      current_(std::move(current)),
      status_(initial_update_status(settings_.current_version)) {}

UpdateStatus Updates::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

std::optional<FeedRelease> Updates::candidate() const {
  std::lock_guard lock(candidate_mutex_);
  return candidate_;
}

// Starts from a fresh status each time, so the version and notes of an earlier state do not linger
// when release is null.
void Updates::publish(std::string_view state, const FeedRelease* release) {
  UpdateStatus status = initial_update_status(settings_.current_version);
  status.state = std::string(state);
  if (release) {
    status.version = release->version.text();
    status.notes = release->notes;
  }
  log_info("update status", {{"state", status.state}, {"version", debug_form(status.version)}});
  {
    std::lock_guard lock(status_mutex_);
    status_ = status;
  }
  // Called after the lock is released, so a sink may itself ask for status().
  if (sink_) sink_(write_update_status(status));
}

// Has three outcomes: an error, an empty optional when there is nothing newer, or the release to
// offer.
boost::asio::awaitable<common::Result<std::optional<FeedRelease>, std::string>>
Updates::read_feed() {
  if (!key_) co_return std::unexpected("no update public key is configured");
  http::HttpRequest request;
  request.url = settings_.endpoint;
  request.timeout = settings_.feed_timeout;
  request.header("Accept", "application/json");
  auto reply = co_await http::fetch(client_, std::move(request), settings_.feed_limit);
  if (!reply) co_return std::unexpected(reply.error().text());
  // No content: the feed has nothing to offer.
  if (reply->status == 204) co_return std::nullopt;
  if (reply->status < 200 || reply->status > 299) {
    co_return std::unexpected(http::http_status_error_text(reply->status));
  }
  CO_TRY(auto release, parse_feed(reply->body, settings_.platform));
  // A feed that names the running version or an older one counts as having nothing to offer, so a
  // downgrade is not proposed.
  if (!is_newer(current_, release.version)) co_return std::nullopt;
  co_return std::move(release);
}

boost::asio::awaitable<common::Result<UpdateStatus, std::string>> Updates::check_for_update() {
  // Keeps the object alive while the coroutine is suspended, even if the caller drops its pointer.
  auto self = shared_from_this();
  auto permit = gate_.try_acquire();
  // A check that meets a running check or install does not wait and is no error; it answers with
  // the status of the work in progress.
  if (!permit) co_return status();
  publish("checking", nullptr);
  auto found = co_await read_feed();
  // The outer result tells whether the feed could be read, the inner optional whether it held
  // something newer. On failure an earlier candidate is left in place.
  if (!found) {
    log_warn("update check failed", {{"error", found.error()}});
    publish("error", nullptr);
    co_return std::unexpected(check_failed);
  }
  if (!*found) {
    publish("current", nullptr);
    std::lock_guard lock(candidate_mutex_);
    candidate_.reset();
  } else if (!inside_release_folder((*found)->url, settings_.release_folder)) {
    publish("error", nullptr);
    co_return std::unexpected(outside_folder);
  } else {
    // Must come before the move below, which empties the release that publish reads its version
    // and notes from.
    publish("available", &**found);
    std::lock_guard lock(candidate_mutex_);
    candidate_ = std::move(**found);
  }
  co_return status();
}

// The steps run from cheap to costly, and commit_release comes last, so a failure at any earlier
// step leaves the current release in use. The release is taken by reference and must outlive the
// coroutine; install_update keeps it in its own frame.
boost::asio::awaitable<common::Result<void, std::string>> Updates::download_and_install(
    const FeedRelease& release) {
  if (!key_) co_return std::unexpected("no update public key is configured");
  // Everything that can be checked before the download is: the signature's key, its trusted
  // comment and the version it was signed for.
  CO_TRY(const auto sig, parse_minisign_signature(release.signature));
  CO_TRY_VOID(verify_trusted_comment(*key_, sig));
  // The comment is read only after its own signature has been verified. If the feed offers 0.3.0
  // with a signature whose comment names 0.2.0, the install stops here, so an old signed package
  // cannot pass as a newer one.
  const auto signed_text = signed_version(sig.trusted_comment);
  if (!signed_text) co_return std::unexpected("the signature names no version");
  const auto signed_ver = parse_version(*signed_text);
  if (!signed_ver || *signed_ver != release.version) {
    co_return std::unexpected("the signature was made for another version");
  }
  if (!inside_release_folder(release.url, settings_.release_folder)) {
    co_return std::unexpected("package URL outside the release folder");
  }

  // Each early return below drops staged, and with it the partial download.
  CO_TRY(auto staged, begin_release(settings_.layout, settings_.package_limit));
  http::HttpRequest request;
  request.url = release.url;
  // The body is read chunk by chunk below instead of being held in memory whole.
  request.stream = true;
  request.header("Accept", "application/octet-stream");
  auto sent = co_await client_.send(std::move(request));
  if (!sent) co_return std::unexpected(sent.error().text);
  http::HttpResponse response = std::move(*sent);
  if (response.status() < 200 || response.status() > 299) {
    co_return std::unexpected("Download request failed with status: " +
                              std::to_string(response.status()));
  }
  // Refuses early when the server states a length. The header may be absent, so staged.write
  // enforces the same limit on the bytes that arrive.
  if (const auto length = response.content_length(); length && *length > settings_.package_limit) {
    co_return std::unexpected("package larger than allowed");
  }
  for (;;) {
    auto chunk = co_await response.read_chunk();
    if (!chunk) co_return std::unexpected(chunk.error().text);
    // An empty chunk marks the end of the body.
    if (chunk->empty()) break;
    CO_TRY_VOID(staged.write(*chunk));
  }
  CO_TRY_VOID(staged.finish());
  // The signature covers the whole file, so it can be checked only once the last byte is written,
  // and must be checked before the commit.
  CO_TRY_VOID(verify_minisign_file(*key_, sig, staged.file()));
  co_return commit_release(settings_.layout, staged, release.version);
}

boost::asio::awaitable<common::Result<void, std::string>> Updates::install_update() {
  auto self = shared_from_this();
  auto permit = gate_.try_acquire();
  if (!permit) co_return std::unexpected("Update already in progress");
  std::optional<FeedRelease> release;
  {
    std::lock_guard lock(candidate_mutex_);
    // Takes the candidate out under the lock, so it is absent while the install runs; the failure
    // path below puts it back.
    release = std::exchange(candidate_, std::nullopt);
  }
  if (!release) co_return std::unexpected("Check for an update first");
  publish("installing", &*release);
  auto installed = co_await download_and_install(*release);
  if (installed) {
    // The program is replaced here; a restart that comes back with an error leaves the new
    // release installed all the same, to start next time.
    if (!restart_) co_return common::Result<void, std::string>{};
    installed = restart_();
    if (installed) co_return installed;
  }
  log_warn("update installation failed", {{"error", installed.error()}});
  {
    std::lock_guard lock(candidate_mutex_);
    // Lets the user try again without a new check. This is also reached when only the restart
    // failed.
    candidate_ = *release;
  }
  publish("error", nullptr);
  co_return std::unexpected(install_failed);
}

// Runs without end and ignores each result, because check_for_update has already published and
// logged it.
boost::asio::awaitable<void> Updates::update_check_loop() {
  auto self = shared_from_this();
  for (;;) {
    // Taken before the check, so the interval counts from start to start: with an interval of 60
    // minutes and a check of 2, the wait is 58.
    const auto began = clock_->now();
    (void)co_await check_for_update();
    co_await core::runtime::sleep_until(*clock_, began + settings_.check_interval);
  }
}

void start_update_check_loop(const std::shared_ptr<Updates>& updates,
                             const boost::asio::any_io_executor& executor) {
  // With the detached token nobody waits for the loop; its findings reach others through the
  // status, the sink and the log.
  boost::asio::co_spawn(executor, updates->update_check_loop(), boost::asio::detached);
}

// The pointer is taken by value, so the coroutine frame owns a share while it is suspended. A
// failed check passes its error text on instead of a status.
boost::asio::awaitable<common::Result<std::string, std::string>> shell_check_update(
    std::shared_ptr<Updates> updates) {
  auto checked = co_await updates->check_for_update();
  CO_TRY(const auto status, std::move(checked));
  co_return write_update_status(status);
}

boost::asio::awaitable<common::Result<void, std::string>> shell_install_update(
    std::shared_ptr<Updates> updates) {
  co_return co_await updates->install_update();
}

// A null pointer is allowed and gives the initial idle status.
std::string shell_update_status(const Updates* updates) {
  return write_update_status(updates ? updates->status() : initial_update_status());
}

}  // namespace tressavo::app::updater
