#pragma once
// The per-channel sequence bookkeeping: which sequence numbers are held locally. After every
// change: local = gaps[0].first - 1 while gaps remain, else local = applied.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tressavo/core/model/message.hpp"
#include "tressavo/core/store/channel_record.hpp"

namespace tressavo::core::engine {

inline constexpr std::size_t max_seq_gaps = 64;
// A hole this large (or a channel without local history) is replaced by a fresh page instead of
// replaying its events.
inline constexpr std::uint64_t replay_limit = 1000;
inline constexpr std::size_t max_repairs = 4;

// True when the event numbered k is new and is to be applied; the bookkeeping then counts it as
// held. Sequence number 0 and numbers already held are refused.
bool accept_sequence(store::ChannelSeqs& seqs, std::uint64_t k);

// Whether the number k is held: at most `local`, or up to `applied` and in no gap.
bool holds_sequence(const store::ChannelSeqs& seqs, std::uint64_t k);

// An event numbered k that arrived but cannot be applied yet stays missing, so that a repair
// replays it: above `applied` the hole grows to include k; at or below it nothing changes.
void leave_missing(store::ChannelSeqs& seqs, std::uint64_t k);

// Sequence numbers still missing: the gaps, plus everything above `applied` up to last_seq.
std::uint64_t missing_count(const store::ChannelSeqs& seqs, std::uint64_t last_seq);

// A stored page of top-level messages. A latest page holds everything up to its highest number;
// numbers above it that were missing stay missing (the channel may have moved on since). An
// older page only lowers the floor.
void apply_page_to_seqs(store::ChannelSeqs& seqs, std::span<const model::Message> messages,
                        bool has_more_before, bool latest);

}  // namespace tressavo::core::engine
