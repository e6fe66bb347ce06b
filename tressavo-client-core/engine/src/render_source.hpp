#pragma once
// The render context of the engine's own events (messagesChanged, notifications), built from the
// shared state while the caller holds its lock. The views module cannot read the engine's state
// itself (it depends on the engine), so the engine fills the views' source records here.
#include <span>
#include <vector>

#include "tressavo/core/engine/runtime_state.hpp"
#include "tressavo/core/views/context_source.hpp"
#include "tressavo/core/views/render_context.hpp"

namespace tressavo::core::engine {

// Views into `state` (which must outlive it, under the same lock) plus the few lists converted
// for the views' records.
class EngineContextSource {
 public:
  EngineContextSource(const RuntimeStateData& state, const store::ChannelRecord* channel,
                      common::Timestamp now);
  EngineContextSource(const EngineContextSource&) = delete;
  EngineContextSource& operator=(const EngineContextSource&) = delete;

  const views::ContextSource& source() const { return source_; }
  views::RenderContext context(std::span<const common::Uuid> user_ids) const;

 private:
  const store::ChannelRecord* channel_;
  std::vector<views::MessageKey> saved_;
  std::vector<views::ThreadMark> threads_;
  std::vector<views::ChannelBot> bots_;
  bool has_bots_ = false;
  std::vector<const store::ChannelRecord*> channels_;
  views::ContextSource source_;
};

}  // namespace tressavo::core::engine
