/*
 * Keeps track of which sequence numbers of a channel are held. `applied` is the highest number
 * accounted for, `gaps` lists the ranges at or below it that are missing, in ascending order, and
 * `local` is the end of the unbroken run from the start. Single events go through accept_sequence
 * or leave_missing and whole pages through apply_page_to_seqs; each settles `local` again after
 * changing the other two. The functions take no lock, so the caller works on its own copy or holds
 * one.
 */
#include "tressavo/core/engine/channel_seqs.hpp"

#include <algorithm>

namespace tressavo::core::engine {

namespace {

void settle_local(store::ChannelSeqs& s) {
  // With applied 12 and a first gap of 5 to 7, local is 4; without gaps it is 12.
  s.local = s.gaps.empty() ? s.applied : s.gaps.front().first - 1;
}

void bound_gaps(store::ChannelSeqs& s) {
  if (s.gaps.size() > max_seq_gaps) {
    // The list stays bounded: the two lowest holes become one, and what lay between them
    // counts as missing again (it is applied once more when it comes back).
    s.gaps[0].last = s.gaps[1].last;
    // Gaps 3-3 and 6-8 become 3-8, so 4 and 5 will be accepted a second time.
    s.gaps.erase(s.gaps.begin() + 1);
  }
}

}  // namespace

bool holds_sequence(const store::ChannelSeqs& s, std::uint64_t k) {
  if (k <= s.local) return true;
  if (k > s.applied) return false;
  return std::none_of(s.gaps.begin(), s.gaps.end(),
                      [k](const store::SeqRange& g) { return g.first <= k && k <= g.last; });
}

// Counts `k` as seen but not applied, so that a repair brings it later. With applied 10 and no
// gaps, 11 gives the gap 11-11; a following 13 stretches it to 11-13, which takes in the unseen
// 12.
void leave_missing(store::ChannelSeqs& s, std::uint64_t k) {
  if (k == 0 || k <= s.applied) return;
  if (!s.gaps.empty() && s.gaps.back().last == s.applied) {
    s.gaps.back().last = k;
  } else {
    s.gaps.push_back({s.applied + 1, k});
    bound_gaps(s);
  }
  s.applied = k;
  settle_local(s);
}

// Returns true if the caller should apply `k` now, false for zero or a number already held. With
// applied 5, number 8 opens the gap 6-7 and moves applied to 8; a late 6 then shrinks the gap to
// 7-7 and moves local to 6.
bool accept_sequence(store::ChannelSeqs& s, std::uint64_t k) {
  if (k == 0 || k <= s.local) return false;
  if (k > s.applied) {
    if (s.applied + 1 < k) {
      s.gaps.push_back({s.applied + 1, k - 1});
      bound_gaps(s);
    }
    s.applied = k;
    settle_local(s);
    return true;
  }
  auto it = std::find_if(s.gaps.begin(), s.gaps.end(),
                         [k](const store::SeqRange& g) { return g.first <= k && k <= g.last; });
  if (it == s.gaps.end()) return false;
  if (it->first == k && it->last == k) {
    s.gaps.erase(it);
  } else if (it->first == k) {
    it->first = k + 1;
  } else if (it->last == k) {
    it->last = k - 1;
  } else {
    // From the middle of 6-10, number 8 leaves 6-7 and 9-10. The upper part is copied before
    // `last` is lowered, and the insert comes last because it may invalidate `it`.
    const store::SeqRange upper{k + 1, it->last};
    it->last = k - 1;
    s.gaps.insert(it + 1, upper);
  }
  settle_local(s);
  return true;
}

// With a gap of 3-4, applied 10 and last_seq 15, the result is 2 + 5 = 7.
std::uint64_t missing_count(const store::ChannelSeqs& s, std::uint64_t last_seq) {
  std::uint64_t n = 0;
  for (const auto& g : s.gaps) n += g.last - g.first + 1;
  if (last_seq > s.applied) n += last_seq - s.applied;
  return n;
}

void apply_page_to_seqs(store::ChannelSeqs& s, std::span<const model::Message> messages,
                        bool has_more_before, bool latest) {
  std::uint64_t lowest = 0;
  std::uint64_t highest = 0;
  for (const auto& m : messages) {
    if (m.seq == 0) continue;
    lowest = lowest == 0 ? m.seq : std::min(lowest, m.seq);
    highest = std::max(highest, m.seq);
  }
  // If nothing lies before the page, history is held from 1 on; otherwise from the page's lowest
  // number.
  const std::uint64_t low = has_more_before && lowest != 0 ? lowest : 1;
  if (latest) {
    if (highest > s.applied) {
      s.applied = highest;
      s.gaps.clear();
    } else {
      // Everything up to the page's newest message is held now; holes above it stay.
      std::erase_if(s.gaps, [highest](const store::SeqRange& g) { return g.last <= highest; });
      // Trims the gap that straddles the page's end: with highest 10, gaps 3-5 and 8-12 end up as
      // 11-12.
      if (!s.gaps.empty() && s.gaps.front().first <= highest) s.gaps.front().first = highest + 1;
    }
    settle_local(s);
    s.floor = low;
  } else if (low < s.floor || s.floor == 0) {
    s.floor = low;
  }
}

}  // namespace tressavo::core::engine
