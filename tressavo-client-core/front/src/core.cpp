/*
 * Starts, holds and stops the client core that the shell talks to. Starting turns the shell's
 * config into the manager's, makes two thread pools and builds the manager on one of them; later
 * reads and changes go straight to that manager, and posted jobs are queued on the pools. Manager
 * events reach the shell's sink through a small bridge. Stopping marks the core stopped, lets the
 * manager end its runtimes while the workers still run, and only then stops and joins both pools,
 * so it has to wait on a thread outside them.
 */
#include "tressavo/core/front/core.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "front_events.hpp"
#include "front_values.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/manager/account_entry.hpp"
#include "tressavo/core/manager/core_config.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/views/manager_views.hpp"
#include "tressavo/core/views/sidebar.hpp"
#include "velmora/account/secret_store.hpp"
#include "velmora/account/service_url.hpp"
#include "velmora/account/sign_in.hpp"

namespace tressavo::core::front {

namespace asio = boost::asio;
using model::CoreError;

namespace {

// "host", "host:port", "[v6]:port"; port 53 when none is given.
std::optional<asio::ip::udp::endpoint> parse_nameserver(std::string_view text) {
  std::string_view host = text;
  std::uint16_t port = 53;
  std::string_view port_text;
  // Brackets separate a v6 address from its port: "[v6]:5353" gives host "v6" and port text
  // "5353", and "[v6]" keeps port 53. Text after the bracket that does not start with a colon is
  // refused.
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
    }
  } else if (auto colon = text.find(':'); colon != std::string_view::npos &&
                                          text.find(':', colon + 1) == std::string_view::npos) {
    // Reached only with exactly one colon, so "host:5353" is split. An unbracketed v6 address has
    // several colons and stays whole as the host, with port 53.
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  if (!port_text.empty() || (text.size() && text.back() == ':')) {
    // The whole port text must be a number from 1 to 65535: "53x" stops early, "65536" overflows
    // the 16-bit port, and "host:" leaves nothing to parse, so each is refused.
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0)
      return std::nullopt;
  }
  boost::system::error_code ec;
  // make_address reads numeric addresses and does no lookup, so a host name ends as nullopt; the
  // error code overload reports that without throwing.
  auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return asio::ip::udp::endpoint(address, port);
}

Error invalid_config(std::string text) { return front_error(CoreError::invalid(text)); }

// Carries every manager event to the shell's sink as the front's typed event.
class SinkBridge final : public manager::EventSink {
 public:
  explicit SinkBridge(std::shared_ptr<front::EventSink> sink) : sink_(std::move(sink)) {}
  void emit(manager::CoreEvent event) override {
    if (sink_) sink_->on_event(to_front_event(event));
  }

 private:
  std::shared_ptr<front::EventSink> sink_;
};

}  // namespace

struct Core::Impl {
  // Must stay declared before the pools: members are initialised in this order, and the pools take
  // their sizes from this config. A thread count of 0 is raised to 1, as a pool without threads
  // would never run the bootstrap that start waits for.
  Config config;
  asio::thread_pool workers;
  asio::thread_pool blocking;
  std::shared_ptr<manager::Manager> manager;
  // Held for the whole shutdown, so a second caller waits until the first has finished.
  std::mutex stop_mutex;
  std::atomic<bool> stopped{false};

  explicit Impl(Config c)
      : config(std::move(c)),
        workers(std::max(1u, config.worker_threads)),
        blocking(std::max(1u, config.blocking_threads)) {}
};

Result<std::shared_ptr<Core>> Core::start(Config config, std::shared_ptr<EventSink> sink) {
  auto url = velmora::account::normalize_server_url(config.server_url);
  // A bad server address ends the start before any thread exists, so there is nothing to clean up;
  // the same goes for a bad name server below.
  if (!url) return std::unexpected(front_error(CoreError(std::move(url).error())));

  manager::CoreConfig core;
  core.data_dir = config.data_dir;
  core.server_url = url->url;
  core.device_label = config.device_label;
  core.client_version = config.client_version;
  core.background = config.background;
  core.reconnect_base_delay = config.reconnect_base_delay;
  core.http = velmora::account::HttpConfig::defaults();
  core.http.connect_timeout = config.connect_timeout;
  core.http.request_timeout = config.request_timeout;
  core.http.tls.extra_ca_file = config.extra_ca_file;
  for (const auto& text : config.nameservers) {
    auto endpoint = parse_nameserver(text);
    if (!endpoint) return std::unexpected(invalid_config("not a name server address: " + text));
    core.nameservers.push_back(*endpoint);
  }
  switch (config.secret_store) {
    case SecretStoreKind::Keyring:
      core.secrets = std::make_shared<velmora::account::KeyringSecrets>(config.keyring_service);
      break;
    case SecretStoreKind::Files:
      // Without a directory of its own, the file store uses "secrets" under the data directory.
      core.secrets = std::make_shared<velmora::account::FileSecrets>(
          config.secrets_dir.value_or(config.data_dir / "secrets"));
      break;
  }

  // config is moved away here, so everything taken from it must be read above; later uses go
  // through impl->config.
  auto impl = std::make_unique<Impl>(std::move(config));
  manager::CoreRuntime runtime;
  runtime.executor = impl->workers.get_executor();
  runtime.blocking = impl->blocking.get_executor();
  // A positive wait replaces the pause between device polls. The requested seconds are ignored:
  // with a wait of 50 ms, a request for 5 s still sleeps 50 ms. Zero or less keeps the real
  // timing.
  if (const auto wait = impl->config.device_poll_wait; wait.count() > 0) {
    runtime.seams.device_poll_timing = [wait] {
      auto timing = velmora::account::real_poll_timing();
      timing.sleep = [wait](std::chrono::seconds) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, wait);
        co_await timer.async_wait(asio::use_awaitable);
      };
      return timing;
    };
  }
  auto bridge = std::make_shared<SinkBridge>(std::move(sink));

  // The manager starts its tasks on the pool as it opens the accounts; building it on a pool
  // thread keeps the caller's thread out of the runtime's context.
  std::promise<common::Result<std::shared_ptr<manager::Manager>, CoreError>> built;
  auto result = built.get_future();
  // Capturing locals by reference works because result.get() below blocks until the job has set
  // its value. It also means core and runtime must not be touched here in the meantime.
  asio::post(impl->workers, [&] {
    built.set_value(manager::bootstrap_core(std::move(core), bridge, std::nullopt, runtime));
  });
  auto manager = result.get();
  if (!manager) {
    // No Core exists yet to do the shutdown, so both pools are ended here before the error is
    // returned. On success the manager is set before the Core is made, and the methods below use
    // it without a null check.
    impl->workers.stop();
    impl->blocking.stop();
    impl->workers.join();
    impl->blocking.join();
    return std::unexpected(front_error(manager.error()));
  }
  impl->manager = std::move(*manager);
  return std::shared_ptr<Core>(new Core(std::move(impl)));
}

Core::Core(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

void stop_core(Core::Impl& impl);

}  // namespace

Core::~Core() {
  if (!impl_) return;
  // The last holder may be a job on the core's own pools, which cannot wait for themselves: the
  // stop then runs on a thread of its own.
  if (impl_->workers.get_executor().running_in_this_thread() ||
      impl_->blocking.get_executor().running_in_this_thread()) {
    // Ownership of the state moves to the new thread, so the destructor returns at once and the
    // pools end after the job that dropped the last reference can finish.
    std::thread([impl = std::shared_ptr<Impl>(std::move(impl_))] { stop_core(*impl); }).detach();
    return;
  }
  stop_core(*impl_);
}

void Core::stop() {
  // A job of the core waiting for the core's own pools to end would wait for ever.
  if (impl_->workers.get_executor().running_in_this_thread() ||
      impl_->blocking.get_executor().running_in_this_thread()) {
    common::log_warn("the core cannot be stopped from its own threads", {});
    return;
  }
  stop_core(*impl_);
}

namespace {

void stop_core(Core::Impl& impl) {
  // Explicit stop followed by destruction comes here twice. The flag makes the second pass return,
  // and the lock makes it do so only once the first has joined the pools.
  std::lock_guard lock(impl.stop_mutex);
  if (impl.stopped.exchange(true)) return;
  std::promise<void> done;
  auto finished = done.get_future();
  // The handler takes the exception and ignores it, so a failing stop_runtimes still releases the
  // wait below. Its reference to done stays valid because the workers are joined before done is
  // destroyed.
  asio::co_spawn(
      impl.workers, [m = impl.manager]() -> asio::awaitable<void> { co_await m->stop_runtimes(); },
      [&done](std::exception_ptr) { done.set_value(); });
  finished.wait();
  // Idle pooled connections and their timers would keep the pools busy for minutes.
  impl.workers.stop();
  // Both pools are told to stop before either is joined; jobs still queued at that point are not
  // run.
  impl.blocking.stop();
  impl.workers.join();
  impl.blocking.join();
}

}  // namespace

// Turns true when shutdown begins, not when it has ended.
bool Core::stopped() const { return impl_->stopped.load(); }

std::string Core::accounts_json() { return impl_->manager->accounts_view_json(); }

AccountsOverview Core::accounts() {
  AccountsOverview out;
  for (const auto& e : impl_->manager->account_list()) out.accounts.push_back(summary_of(e));
  std::vector<manager::UnreadCounts> badges;
  // The total is computed from the same summaries that are returned, so it agrees with the listed
  // badges even if the manager's counts move meanwhile.
  for (const auto& a : out.accounts) badges.push_back({a.badge.unread, a.badge.mentions});
  const auto total = manager::total_unread(badges);
  out.total = {total.unread, total.mentions};
  out.active = impl_->manager->active_account();
  return out;
}

Result<std::string> Core::sidebar_json(const Uuid& account) {
  auto sidebar = views::build_sidebar(*impl_->manager, account);
  if (!sidebar) return std::unexpected(front_error(sidebar.error()));
  wire::JsonTextWriter out;
  views::write_sidebar(*sidebar, out);
  return out.take();
}

Result<std::string> Core::set_active(const Uuid& account) {
  // Built first so that an account without a sidebar fails before the active account is changed.
  auto sidebar = sidebar_json(account);
  if (!sidebar) return sidebar;
  auto& m = *impl_->manager;
  m.set_active_account(account);
  // Gone between the two steps: the sidebar is dropped.
  if (auto record = m.active_account_summary(account); !record)
    return std::unexpected(front_error(record.error()));
  // Recency ranks the runtimes; the account may have gone in between, which the next read shows.
  (void)m.set_last_used(account, common::now_micros());
  // Ranking comes after the last-used time is written, as it would otherwise work from the old
  // recency.
  m.rank_runtimes();
  return sidebar;
}

std::optional<Uuid> Core::active_account() { return impl_->manager->active_account(); }

Preferences Core::preferences() {
  return impl_->manager->with_prefs([](const manager::LocalPrefs& p) { return preferences_of(p); });
}

std::string Core::preferences_json() { return write_preferences_json(*impl_->manager); }

Result<void> Core::set_preferences(Preferences preferences) {
  auto& m = *impl_->manager;
  m.with_prefs([&](manager::LocalPrefs& p) { apply_preferences(p, preferences); });
  if (auto saved = m.save_prefs(); !saved) return std::unexpected(front_error(saved.error()));
  // Sent only after the save succeeded, so listeners are not told of preferences that failed to be
  // stored.
  m.sink().emit(manager::CoreEvent(model::EventKind::PreferencesChanged));
  return {};
}

void Core::set_utc_offset_minutes(std::int32_t minutes) {
  // 840 minutes are 14 hours; a value of 900 is stored as 840 and -900 as -840.
  impl_->manager->set_utc_offset_minutes(std::clamp(minutes, -840, 840));
}

void Core::network_changed() { impl_->manager->network_changed(); }

void Core::post(std::function<void()> job) {
  // The job is dropped without a word to the caller, so one that owes an answer must give it on
  // destruction, as open_channel's does.
  if (impl_->stopped) return;
  asio::post(impl_->workers, std::move(job));
}

void Core::post_blocking(std::function<void()> job) {
  if (impl_->stopped) return;
  asio::post(impl_->blocking, std::move(job));
}

// The caller gets a share of ownership, so the manager can outlive this Core.
std::shared_ptr<manager::Manager> Core::manager() const { return impl_->manager; }

}  // namespace tressavo::core::front
