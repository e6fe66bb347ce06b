#pragma once
// The running client core as the shell and the commands hold it. Everything heavy (the async
// runtime, the store, the HTTP client, the codecs) stays behind this class in the front's
// sources; a file that includes this header compiles in about the time of its standard headers.
//
// Thread rules: every call may be made from any thread, the main thread included: none waits on
// the network, a disk flush or a lock held across I/O, except stop() and set_preferences (which
// writes prefs.json, a small file) as said below.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/front/accounts.hpp"
#include "tressavo/core/front/config.hpp"
#include "tressavo/core/front/error.hpp"
#include "tressavo/core/front/event.hpp"
#include "tressavo/core/front/preferences.hpp"

namespace tressavo::core::manager {
class Manager;
}

namespace tressavo::core::front {

class Core {
 public:
  // Builds the core's thread pools, the secret store the config names and the account manager,
  // and reopens the saved accounts. Fails when the server URL is rejected, the data folder or a
  // file cannot be read, or the HTTP client cannot be built; nothing keeps running then.
  static Result<std::shared_ptr<Core>> start(Config config, std::shared_ptr<EventSink> sink);

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core();  // stop(), when not done yet

  // Stops every account runtime, waits for each to end and joins the pools. Blocks the caller
  // (the shell calls it once, at quit); safe to call twice; never from a core thread.
  void stop();
  bool stopped() const;

  // ---- accounts ----
  // The account list as the page reads it (the AccountsView object): sorted by position.
  std::string accounts_json();
  AccountsOverview accounts();
  // The sidebar object of an account. NOT_FOUND for an unknown account, SESSION_EXPIRED for
  // one that is not signed in.
  Result<std::string> sidebar_json(const Uuid& account);
  // Makes the account the active one, marks it used now, re-ranks the runtimes so it stays
  // connected, and answers its sidebar. An error changes nothing.
  Result<std::string> set_active(const Uuid& account);
  std::optional<Uuid> active_account();

  // ---- preferences and machine facts ----
  Preferences preferences();
  // The page's preferences object: theme, density, startAtLogin, notifications (a default entry
  // for each open account without a stored one) and the server-side preferences.
  std::string preferences_json();
  // Replaces the local preferences, writes prefs.json, then announces "preferencesChanged".
  // A failed write keeps the new values in memory and announces nothing.
  Result<void> set_preferences(Preferences preferences);
  // Minutes east of UTC as the page reports them, clamped to -840..840.
  void set_utc_offset_minutes(std::int32_t minutes);
  // Every running account reconnects now instead of waiting out its back-off.
  void network_changed();

  // ---- work ----
  // Runs a job on the core's async pool / its pool for blocking calls; dropped after stop().
  void post(std::function<void()> job);
  void post_blocking(std::function<void()> job);

  // The manager itself, for command bodies that need more than this front offers yet. Their
  // file then includes the manager's header and pays its compile time.
  std::shared_ptr<manager::Manager> manager() const;

  struct Impl;

 private:
  explicit Core(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tressavo::core::front
