#pragma once
// A dispatcher over plain queues, a core that records typing signals, bodies that record what
// reached them, and replies that keep their answer.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/app/commands/dispatcher.hpp"

namespace tressavo::app::commands::testing {

class QueueExecutor final : public Executor {
 public:
  void post(std::move_only_function<void()> work) override { queue_.push_back(std::move(work)); }
  // Runs what is queued, also what the work queues meanwhile; the number run.
  std::size_t run_all() {
    std::size_t n = 0;
    while (!queue_.empty()) {
      auto w = std::move(queue_.front());
      queue_.pop_front();
      running_ = true;
      w();
      running_ = false;
      ++n;
    }
    return n;
  }
  bool empty() const { return queue_.empty(); }
  bool running() const { return running_; }

 private:
  std::deque<std::move_only_function<void()>> queue_;
  bool running_ = false;
};

class RecordingCore final : public CoreAccess {
 public:
  bool started() const override { return started_; }
  void signal_typing(const Uuid& account, const Uuid& channel) override {
    typing.push_back({account, channel});
  }
  bool started_ = true;
  std::vector<std::pair<Uuid, Uuid>> typing;
};

struct ReplyState {
  std::optional<std::string> resolved;
  std::optional<std::string> rejected;
  int answers = 0;
  bool answered_on_main = true;
};

class RecordingReply final : public platform::IpcReply {
 public:
  RecordingReply(std::shared_ptr<ReplyState> state, const QueueExecutor& pool)
      : state_(std::move(state)), pool_(&pool) {}
  void resolve(std::string json) override {
    state_->resolved = std::move(json);
    note();
  }
  void reject(std::string json) override {
    state_->rejected = std::move(json);
    note();
  }

 private:
  void note() {
    ++state_->answers;
    // An answer given while the pool's work runs came from the pool, not the main thread.
    if (pool_->running()) state_->answered_on_main = false;
  }

  std::shared_ptr<ReplyState> state_;
  const QueueExecutor* pool_;
};

}  // namespace tressavo::app::commands::testing
