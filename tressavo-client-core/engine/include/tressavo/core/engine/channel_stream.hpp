#pragma once
// Keeping each channel's history whole: the repairs of holes ("channel.events_since", at most
// four at a time, the rest waiting in a queue), the fresh latest page where a hole is too large,
// the back-off of a latest page that failed while live, and the channel-state pass of a new
// connection gathered until its last frame. The held sequence numbers themselves are in each
// channel's record (channel_seqs.hpp). All of it is cleared with the connection: its successor
// catches up anew.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/engine/engine_context.hpp"
#include "tressavo/core/engine/instant.hpp"
#include "tressavo/core/engine/retry_backoff.hpp"

namespace tressavo::core::model {
enum class ErrorCode : std::uint8_t;
}  // namespace tressavo::core::model

namespace tressavo::core::protocol {
struct ChannelEvents;
struct ChannelsState;
struct ChannelStateRow;
}  // namespace tressavo::core::protocol

namespace tressavo::core::engine {

class ChannelStream {
 public:
  // retry_base: the back-off unit of a failed catch-up page; random: eight random bytes for
  // each back-off wait (empty: the system's random source).
  ChannelStream(std::chrono::steady_clock::duration retry_base,
                std::function<std::uint64_t()> random);
  ChannelStream(ChannelStream&&) noexcept;
  ChannelStream& operator=(ChannelStream&&) noexcept;
  ~ChannelStream();

  // Channels whose "channel.events_since" is in flight.
  const std::set<common::Uuid>& repairing() const { return repairing_; }
  // Channels waiting for a repair to end before theirs starts.
  const std::deque<common::Uuid>& catch_up_queue() const { return catch_up_queue_; }
  // Rows of a channel-state pass whose last frame has not come yet.
  bool gathering_state() const { return !state_rows_.empty(); }

  // The last welcome's user_seq_now, taken by the channel-state pass that follows it.
  std::uint64_t welcome_user_seq() const { return welcome_user_seq_now_; }
  void set_welcome_user_seq(std::uint64_t seq) { welcome_user_seq_now_ = seq; }
  // One "channels.state" frame; the whole list once a frame says no more follow.
  std::optional<std::vector<protocol::ChannelStateRow>> gather_state(
      const protocol::ChannelsState& frame);

  // While live, a channel that misses sequence numbers is repaired by replaying its events from
  // the last one held, or given a fresh latest page when the hole is too large.
  void catch_up(EngineContext c, const common::Uuid& channel, bool live, Instant now);
  // Asks for the events after `from` and counts the repair as running.
  void start_repair(EngineContext c, const common::Uuid& channel, std::uint64_t from, Instant now);
  // Channels to catch up one after another as repairs end (replacing those waiting).
  void queue_catch_ups(std::deque<common::Uuid> later) { catch_up_queue_ = std::move(later); }
  // Starts queued repairs while fewer than four run.
  void drain_queue(EngineContext c, bool live, Instant now);
  // A page of a repair was applied: the next page is asked for, or the repair ends.
  void repair_page_applied(EngineContext c, const protocol::ChannelEvents& page, bool live,
                           Instant now);
  // A refused repair of channel (code: the error's).
  void repair_refused(EngineContext c, const common::Uuid& channel, model::ErrorCode code,
                      bool live, Instant now);
  // A latest page came (stored: it was written); even one that could not be stored ends the
  // channel's catch-up, and the queue moves on.
  void latest_page_done(EngineContext c, const common::Uuid& channel, bool stored, bool live,
                        Instant now);
  // A latest page failed: while live and still behind, asked for again after the back-off.
  void catch_up_failed(EngineContext c, const common::Uuid& channel, bool live, Instant now);
  // The tick's step: the catch-ups whose back-off is over are asked for again.
  void retry_catch_ups(EngineContext c, bool live, Instant now);
  // The connection ended.
  void end_connection();

 private:
  std::chrono::steady_clock::duration retry_base_;
  std::function<std::uint64_t()> random_;
  std::set<common::Uuid> repairing_;  // at most four
  std::deque<common::Uuid> catch_up_queue_;
  std::map<common::Uuid, RetryBackoff> catch_up_retries_;
  std::vector<protocol::ChannelStateRow> state_rows_;
  std::uint64_t welcome_user_seq_now_ = 0;
};

}  // namespace tressavo::core::engine
