#pragma once
// The part of an account's state that views and commands read from other tasks. The engine is
// its only writer. Access goes through with_read / with_write so that no lock can be held across
// a co_await or while an event is emitted: the callback runs under the lock and returns a value.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/user.hpp"
#include "tressavo/core/model/user_profile.hpp"
#include "tressavo/core/protocol/server_frame_records.hpp"
#include "tressavo/core/engine/instant.hpp"
#include "tressavo/core/store/account_meta.hpp"
#include "tressavo/core/store/channel_record.hpp"

namespace tressavo::core::engine {

enum class ConnectionState : std::uint8_t {
  Idle,
  Connecting,
  Syncing,
  Online,
  Offline,
  SignInRequired,
  UpdateRequired,
};

// The JSON text of a state ("idle", "signInRequired", ...).
std::string_view connection_state_text(ConnectionState s);

// An app that is a member of a channel, as the server lists a channel's bots.
struct ChannelBot {
  common::Uuid id;
  std::string name;
  bool operator==(const ChannelBot&) const = default;
};

// Someone typing in a channel or one of its threads, until the entry expires.
struct TypingEntry {
  std::optional<std::uint64_t> thread_root;
  Instant expires{};
  common::Uuid channel;
  common::Uuid user;
  bool operator==(const TypingEntry&) const = default;
};

// A cached picture: the URL it came from and its data URL.
struct CachedPictureUrl {
  std::string url;
  std::string data_url;
  bool operator==(const CachedPictureUrl&) const = default;
};

struct RuntimeStateData {
  ConnectionState connection = ConnectionState::Idle;
  std::optional<model::Me> me;
  std::map<common::Uuid, store::ChannelRecord> channels;
  std::map<common::Uuid, model::User> users;
  std::optional<common::Uuid> open_channel;
  std::optional<std::uint32_t> edit_window_seconds;
  std::optional<std::uint8_t> retention_months;
  bool team_drive = false;
  // A channel's bots once fetched; no entry until then.
  std::map<common::Uuid, std::vector<ChannelBot>> channel_bots;
  std::vector<store::SavedEntry> saved;
  std::vector<store::ThreadState> threads;  // followed threads
  std::vector<model::UserGroup> groups;
  std::map<common::Uuid, std::string> avatars;      // cached pictures as data URLs
  std::map<common::Uuid, std::string> avatar_urls;  // the URL each cached avatar came from
  std::optional<CachedPictureUrl> logo;             // the company logo
  std::set<std::string> failed_pictures;            // picture URLs not asked for again
  std::map<common::Uuid, core::protocol::Presence> presences;
  std::vector<TypingEntry> typing;  // in arrival order
};

class RuntimeState {
 public:
  template <class F>
  auto with_read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(static_cast<const RuntimeStateData&>(data_));
  }
  template <class F>
  auto with_write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(data_);
  }

 private:
  mutable std::shared_mutex mutex_;
  RuntimeStateData data_;
};

}  // namespace tressavo::core::engine
