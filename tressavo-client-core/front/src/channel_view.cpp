/*
 * Builds one channel's detail view as JSON, either at once for a direct caller or as a job on the
 * core that passes its result to a completion. The job form also starts the manager's call_runtime
 * for that channel and answers without waiting for it. Its completion sits in a shared holder
 * whose destructor answers if nothing else has, so a job thrown away unrun still reaches the
 * caller.
 */
#include "tressavo/core/front/channel_view.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <memory>
#include <utility>

#include "front_values.hpp"
#include "tressavo/core/manager/core_runtime.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/views/channel_views.hpp"

namespace tressavo::core::front {

namespace {

namespace asio = boost::asio;

// Answers once; a job dropped without running (the core stopped meanwhile) still answers.
class AnswerOnce {
 public:
  explicit AnswerOnce(std::move_only_function<void(Result<std::string>)> done)
      : done_(std::move(done)) {}
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  ~AnswerOnce() {
    if (done_) answer(std::unexpected(core_not_started()));
  }
  void answer(Result<std::string> result) {
    // done_ is emptied before the call, so a second answer, or the destructor after an answer,
    // finds nothing left to call.
    auto done = std::exchange(done_, nullptr);
    if (done) done(std::move(result));
  }

 private:
  std::move_only_function<void(Result<std::string>)> done_;
};

}  // namespace

Result<std::string> channel_view_json(Core& core, const common::Uuid& account,
                                      const common::Uuid& channel) {
  auto view = views::build_channel_detail_view(*core.manager(), account, channel);
  if (!view) return std::unexpected(front_error(view.error()));
  return views::channel_view_to_json(*view);
}

void open_channel(Core& core, const common::Uuid& account, const common::Uuid& channel,
                  std::move_only_function<void(Result<std::string>)> done) {
  // Core::post takes a std::function, which needs a copyable callable; the shared holder lets the
  // job be copied while the move-only completion stays single.
  auto once = std::make_shared<AnswerOnce>(std::move(done));
  if (core.stopped()) return;  // `once` answers as it goes
  core.post([manager = core.manager(), account, channel, once] {
    auto view = views::build_channel_detail_view(*manager, account, channel);
    if (!view) return once->answer(std::unexpected(front_error(view.error())));
    // Started before the answer is written; its outcome is not reported.
    asio::co_spawn(
        manager->core_runtime().executor,
        [manager, account, channel]() -> asio::awaitable<void> {
          (void)co_await manager->call_runtime(account, channel);
        },
        asio::detached);
    once->answer(views::channel_view_to_json(*view));
  });
}

}  // namespace tressavo::core::front
