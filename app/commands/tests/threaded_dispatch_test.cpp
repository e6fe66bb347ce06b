// Task commands on real threads: many requests at once, bodies answering from pool threads,
// every request answered exactly once and only where the main loop runs its queue.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "tressavo/app/commands/dispatcher.hpp"

namespace tressavo::app::commands {
namespace {

// Runs posted jobs on n real threads that share one queue under m_, so command bodies can overlap
// in time. One worker takes each job under the lock and runs it outside.
class ThreadedPool final : public Executor {
 public:
  explicit ThreadedPool(int n) {
    for (int k = 0; k < n; ++k) threads_.emplace_back([this] { work(); });
  }
  ~ThreadedPool() override {
    {
      // Set under the lock, so that a worker between testing its condition and falling asleep
      // cannot miss both the flag and the notify, which would leave join waiting for ever.
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void post(std::move_only_function<void()> job) override {
    {
      std::lock_guard lock(m_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // A stopped pool still finishes its queue: a worker leaves only when it finds no job, so
      // work posted before the destructor has run by the time join returns.
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // Unlocked before the call, so that the workers overlap and a job may itself post without
      // blocking on m_.
      lock.unlock();
      job();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The main loop: a queue the test's own thread drains.
class LockedMain final : public Executor {
 public:
  void post(std::move_only_function<void()> job) override {
    {
      std::lock_guard lock(m_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }
  // Runs jobs on this thread until `done` holds after one.
  template <class Done>
  void run_until(Done done) {
    // The condition is looked at between jobs, not during the wait, so it has to become true
    // through a job run here. If it holds at the start, no job runs.
    while (!done()) {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> jobs_;
};

class StartedCore final : public CoreAccess {
 public:
  bool started() const override { return true; }
  void signal_typing(const Uuid&, const Uuid&) override {}
};

// Answers core_send from a thread of its own (as a body that hands work on would), the others
// from the pool thread that runs them.
class HandOnBodies final : public CommandBodies {
 public:
  void core_send(const CallContext&, SendArgs, Completion done) override {
    // Several pool threads can be in here together, so adding to helpers_ needs the lock. The
    // completion moves into the helper, which may call it after core_send has returned.
    std::lock_guard lock(m_);
    helpers_.emplace_back([d = std::move(done)]() mutable { d(std::string("\"sent\"")); });
  }
  void core_mark_read(const CallContext&, SeqArgs args, Completion done) override {
    done(std::to_string(args.seq));
  }
  ~HandOnBodies() override {
    std::lock_guard lock(m_);
    // Joining lets each helper finish its completion; destroying a thread that is still joinable
    // would end the program.
    for (auto& t : helpers_) t.join();
  }

 private:
  std::mutex m_;
  std::vector<std::thread> helpers_;
};

struct CountingReply final : platform::IpcReply {
  CountingReply(std::thread::id main, std::atomic<int>& answers, std::atomic<int>& off_main,
                std::string& last)
      : main_(main), answers_(answers), off_main_(off_main), last_(last) {}
  void resolve(std::string json) override { note(std::move(json)); }
  void reject(std::string json) override { note(std::move(json)); }
  void note(std::string json) {
    if (std::this_thread::get_id() != main_) ++off_main_;
    last_ = std::move(json);  // written on the main thread only
    // Counted after last_ is written, so once the count reaches 600 the strings are in place.
    ++answers_;
  }
  std::thread::id main_;
  std::atomic<int>& answers_;
  std::atomic<int>& off_main_;
  std::string& last_;
};

TEST(ThreadedDispatch, EveryTaskIsAnsweredOnceOnTheMainThread) {
  // Declared before bodies and so destroyed after it: a helper may still be leaving post when its
  // job has already run here, and the bodies' destructor joins it first.
  LockedMain main;
  StartedCore core;
  HandOnBodies bodies;
  std::atomic<int> answers{0}, off_main{0};
  // One slot per request, sized up front because each reply keeps a reference to its element. A
  // request without an answer leaves its slot empty, which fails its check below even if another's
  // second answer made up the count.
  std::vector<std::string> last(600);
  {
    ThreadedPool pool(4);
    InvokeHandler handler(bodies, core, main, pool,
                          InvokeOptions{"app://main",
                                        [](const platform::IpcRequest&) {
                                          return RequestSource{"app://main/index.html", true};
                                        },
                                        DecodeLimits{}});
    const std::string ids = R"("accountId": "0190a3b4-5c6d-7e8f-9012-3456789abc01", )"
                            R"("channelId": "0190a3b4-5c6d-7e8f-9012-3456789abc02")";
    for (int k = 0; k < 600; ++k) {
      std::string command, payload;
      // The three kinds take turns, 200 requests each. For k = 4, 4 % 3 is 1, so core_mark_read
      // carries seq 4 and last[4] must read "4"; an answer given to the wrong request would show.
      switch (k % 3) {
        case 0:
          command = "core_send";
          payload = "{\"args\": {" + ids + ", \"draft\": {\"body\": \"x\"}}}";
          break;
        case 1:
          command = "core_mark_read";
          payload = "{\"args\": {" + ids + ", \"seq\": " + std::to_string(k) + "}}";
          break;
        default:
          command = "core_pins";  // not built: answered with its error from the pool
          payload = "{\"args\": {" + ids + "}}";
          break;
      }
      platform::IpcRequest req{
          command, payload,
          std::make_unique<CountingReply>(std::this_thread::get_id(), answers, off_main, last[k]),
          nullptr};
      ASSERT_TRUE(handler.call(req));
    }
    main.run_until([&] { return answers.load() == 600; });
  }
  EXPECT_EQ(off_main.load(), 0);
  for (int k = 0; k < 600; ++k) {
    SCOPED_TRACE(k);
    switch (k % 3) {
      case 0:
        EXPECT_EQ(last[k], "\"sent\"");
        break;
      case 1:
        EXPECT_EQ(last[k], std::to_string(k));
        break;
      default:
        EXPECT_NE(last[k].find("core_pins is not available yet"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tressavo::app::commands
