#pragma once
// Where the core's events leave: the shell's sink, which only posts each event onwards, and
// the change signal the background loops wait on between passes. The manager emits and
// raises outside its own locks.
#include <memory>
#include <utility>

#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/manager/change_signal.hpp"
#include "tressavo/core/manager/event_sink.hpp"

namespace tressavo::core::manager {

class RuntimeEvents {
 public:
  explicit RuntimeEvents(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

  void emit(CoreEvent event) { sink_->emit(std::move(event)); }
  EventSink& sink() { return *sink_; }
  // Raised when an account runtime starts; the command layer raises it too.
  ChangeSignal& change_signal() { return change_signal_; }

 private:
  std::shared_ptr<EventSink> sink_;  // set once; the sink keeps its own lock
  ChangeSignal change_signal_;       // its own lock
};

}  // namespace tressavo::core::manager
