#pragma once
// The session task's inbox: three bounded queues (commands, fetch results, socket input) read by
// one receiver through a single select, with an optional deadline as a fourth source.
//
// Why not Asio's experimental channels: a select built from them with `||` loses the value the
// cancelled branch had already received, and closing one does not fail the senders waiting for
// room. Here one lock guards all three queues, so a select takes exactly one item or none, and
// closing fails every waiting sender with its item handed back.
//
// The command queue ends for the receiver when every CommandSender copy is gone (a counted
// handle) or when the mailbox closes; the inbound queue is opened anew for every connection and
// senders of an earlier connection find it closed.
#include <array>
#include <boost/asio/this_coro.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <variant>
#include <vector>

#include "tressavo/core/runtime/clock.hpp"
#include "tressavo/core/runtime/waiter.hpp"

namespace tressavo::core::runtime {

enum class Source : std::uint8_t { Commands, Fetches, Inbound };

struct MailboxCapacities {
  std::size_t commands = 256;
  std::size_t fetches = 16;
  std::size_t inbound = 64;
};

// A send that did not enqueue: the item comes back to the caller.
enum class SendFailure : std::uint8_t { Full, Closed };
template <class T>
struct Unsent {
  T item;
  SendFailure why = SendFailure::Closed;
};
template <class T>
using SendResult = common::Result<void, Unsent<T>>;

// What one select gives: an item of one queue, the deadline, or a selected queue that has ended
// (no item left and no sender, or the mailbox closed).
struct DeadlineReached {
  friend bool operator==(const DeadlineReached&, const DeadlineReached&) = default;
};
struct QueueEnded {
  Source source;
  friend bool operator==(const QueueEnded&, const QueueEnded&) = default;
};
template <class C, class F, class I>
using Received = std::variant<C, F, I, DeadlineReached, QueueEnded>;

// Which sources one select waits on.
struct Selection {
  bool commands = true;
  bool fetches = true;
  bool inbound = false;
  std::optional<Instant> deadline;
};

template <class C, class F, class I>
class Mailbox {
  template <class T>
  struct Queue {
    std::deque<T> items;
    std::size_t capacity = 0;
    std::size_t senders = 0;
    std::deque<std::pair<T, Waiter<SendResult<T>>>> waiting;
  };

  struct State {
    std::mutex mutex;
    Queue<C> commands;
    Queue<F> fetches;
    Queue<I> inbound;
    bool closed = false;
    bool inbound_open = false;
    std::uint64_t inbound_epoch = 0;
    std::shared_ptr<Clock> clock;
    std::minstd_rand rng;
    // The one waiting receiver.
    std::optional<Waiter<Received<C, F, I>>> receiver;
    Selection selection;
    std::uint64_t wait_id = 0;
    // The deadline's timer. After it fires it is kept and armed again by the next wait with a
    // deadline on the same executor, so the session's tick creates no timer per second; an
    // item that ends a wait first, a wait without a deadline and close() let it go.
    std::shared_ptr<ClockTimer> timer;
    boost::asio::any_io_executor timer_executor;
    std::uint64_t timer_wait = 0;  // the wait its current arming ends

    template <Source S>
    auto& queue() {
      if constexpr (S == Source::Commands) {
        return commands;
      } else if constexpr (S == Source::Fetches) {
        return fetches;
      } else {
        return inbound;
      }
    }
  };

  // Items and waiters released outside the lock: their destructors and completions may reach
  // other primitives.
  struct Released {
    std::vector<std::function<void()>> completions;
    void run() {
      for (auto& c : completions) c();
    }
  };

 public:
  template <Source S, class T>
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& o) : state_(o.state_), epoch_(o.epoch_) { attach(); }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)), epoch_(o.epoch_) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(state_, o.state_);
      std::swap(epoch_, o.epoch_);
      return *this;
    }
    ~Sender() { detach(); }

    explicit operator bool() const { return state_ != nullptr; }

    // Enqueues when there is room; a full or closed queue hands the item back.
    SendResult<T> try_send(T item) const {
      if (!state_) return std::unexpected(Unsent<T>{std::move(item), SendFailure::Closed});
      std::unique_lock lock(state_->mutex);
      return Mailbox::offer<S>(*state_, lock, std::move(item), epoch_);
    }

    // Waits for room, then enqueues; the item comes back once the mailbox is closed, also to a
    // sender already waiting. Not a coroutine, and the item is taken by reference and moved into
    // the parked state before anything suspends: pass a named value (`std::move(cmd)`), never
    // a temporary, since g++ 12 copies non-trivial temporaries of a co_await expression
    // bitwise and destroys both.
    boost::asio::awaitable<SendResult<T>> send(T&& item) const {
      return suspend_until<SendResult<T>>([state = state_, epoch = epoch_, item = std::move(item)](
                                              Waiter<SendResult<T>> w) mutable {
        if (!state) {
          std::move(w).complete(std::unexpected(Unsent<T>{std::move(item), SendFailure::Closed}));
          return;
        }
        std::unique_lock lock(state->mutex);
        auto r = Mailbox::offer<S>(*state, lock, std::move(item), epoch);
        if (r || r.error().why == SendFailure::Closed) {
          if (lock.owns_lock()) lock.unlock();
          std::move(w).complete(std::move(r));
          return;
        }
        state->template queue<S>().waiting.emplace_back(std::move(r.error().item), std::move(w));
      });
    }

   private:
    friend class Mailbox;
    Sender(std::shared_ptr<State> state, std::uint64_t epoch)
        : state_(std::move(state)), epoch_(epoch) {
      attach();
    }

    void attach() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      if (S != Source::Inbound || epoch_ == state_->inbound_epoch) {
        ++state_->template queue<S>().senders;
      }
    }

    void detach() {
      if (!state_) return;
      std::optional<Waiter<Received<C, F, I>>> wake;
      {
        std::lock_guard lock(state_->mutex);
        if (S != Source::Inbound || epoch_ == state_->inbound_epoch) {
          auto& q = state_->template queue<S>();
          if (--q.senders == 0 && S != Source::Fetches && q.items.empty() &&
              Mailbox::selects<S>(*state_)) {
            wake = Mailbox::take_receiver(*state_);
          }
        }
      }
      if (wake) std::move(*wake).complete(QueueEnded{S});
      state_.reset();
    }

    std::shared_ptr<State> state_;
    std::uint64_t epoch_ = 0;
  };

  using CommandSender = Sender<Source::Commands, C>;
  using FetchSender = Sender<Source::Fetches, F>;
  using InboundSender = Sender<Source::Inbound, I>;

  explicit Mailbox(std::shared_ptr<Clock> clock, MailboxCapacities caps = {},
                   std::uint32_t seed = std::random_device{}())
      : state_(std::make_shared<State>()) {
    state_->clock = std::move(clock);
    state_->commands.capacity = caps.commands;
    state_->fetches.capacity = caps.fetches;
    state_->inbound.capacity = caps.inbound;
    state_->rng.seed(seed);
  }
  ~Mailbox() { close(); }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  CommandSender command_sender() const { return CommandSender(state_, 0); }
  FetchSender fetch_sender() const { return FetchSender(state_, 0); }

  // Starts the inbound queue of a new connection; what an earlier connection left is dropped
  // and its senders find the queue closed.
  InboundSender open_inbound() {
    Released released;
    std::uint64_t epoch;
    {
      std::lock_guard lock(state_->mutex);
      drop_queue(state_->inbound, released);
      state_->inbound.senders = 0;
      epoch = ++state_->inbound_epoch;
      state_->inbound_open = !state_->closed;
    }
    released.run();
    return InboundSender(state_, epoch);
  }

  // Ends the current connection's inbound queue.
  void close_inbound() {
    Released released;
    {
      std::lock_guard lock(state_->mutex);
      drop_queue(state_->inbound, released);
      state_->inbound.senders = 0;
      ++state_->inbound_epoch;
      state_->inbound_open = false;
    }
    released.run();
  }

  // Ends the mailbox: every waiting and later sender gets its item back, items not received are
  // dropped. Called by the receiver (the session task) when it ends.
  void close() {
    Released released;
    std::optional<Waiter<Received<C, F, I>>> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
      state_->closed = true;
      state_->inbound_open = false;
      drop_queue(state_->commands, released);
      drop_queue(state_->fetches, released);
      drop_queue(state_->inbound, released);
      wake = take_receiver(*state_);
    }
    released.run();
    if (wake) std::move(*wake).complete(QueueEnded{Source::Commands});
  }

  // One select: an item of a selected queue, the deadline once it has come, or the end of a
  // selected queue. Among the sources that are ready at the same time the start of the scan is
  // random, so a busy socket cannot starve commands or the tick. One receiver at a time.
  boost::asio::awaitable<Received<C, F, I>> receive(Selection sel) {
    {
      std::unique_lock lock(state_->mutex);
      if (auto r = poll(*state_, sel)) {
        lock.unlock();
        co_return std::move(*r);
      }
    }
    boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
    auto state = state_;
    auto park = [state, sel, ex](Waiter<Received<C, F, I>> w) mutable {
      std::unique_lock lock(state->mutex);
      if (auto r = poll(*state, sel)) {
        lock.unlock();
        std::move(w).complete(std::move(*r));
        return;
      }
      state->receiver.emplace(std::move(w));
      state->selection = sel;
      const auto id = ++state->wait_id;
      if (!sel.deadline) {
        drop_timer(*state);
      } else if (state->timer && state->timer_executor == ex) {
        state->timer_wait = id;
        state->timer->arm(*sel.deadline);
      } else {
        drop_timer(*state);
        std::weak_ptr<State> weak = state;
        state->timer_wait = id;
        state->timer_executor = ex;
        state->timer = state->clock->start_timer(ex, *sel.deadline, [weak] {
          auto s = weak.lock();
          if (!s) return;
          std::optional<Waiter<Received<C, F, I>>> wake;
          {
            std::lock_guard l(s->mutex);
            if (s->receiver && s->timer_wait == s->wait_id) wake = take_receiver(*s, true);
          }
          // The timer fires on the receiver's own executor, outside the lock.
          if (wake) std::move(*wake).complete_here(DeadlineReached{});
        });
      }
    };
    auto awaited = co_await suspend_until<Received<C, F, I>>(park);
    co_return awaited;
  }

  // Items waiting in each queue (for tests and diagnostics).
  std::size_t queued(Source s) const {
    std::lock_guard lock(state_->mutex);
    switch (s) {
      case Source::Commands:
        return state_->commands.items.size();
      case Source::Fetches:
        return state_->fetches.items.size();
      case Source::Inbound:
        return state_->inbound.items.size();
    }
    return 0;
  }

 private:
  template <Source S>
  static bool selects(const State& s) {
    if (!s.receiver) return false;
    if constexpr (S == Source::Commands) {
      return s.selection.commands;
    } else if constexpr (S == Source::Fetches) {
      return s.selection.fetches;
    } else {
      return s.selection.inbound;
    }
  }

  // Under the lock. A wait ended by its deadline keeps the timer, which has fired, for the
  // next wait; any other end cancels it.
  static std::optional<Waiter<Received<C, F, I>>> take_receiver(State& s,
                                                                bool by_deadline = false) {
    std::optional<Waiter<Received<C, F, I>>> w;
    w.swap(s.receiver);
    if (!by_deadline) drop_timer(s);
    return w;
  }

  static void drop_timer(State& s) {
    if (!s.timer) return;
    s.timer->cancel();
    s.timer.reset();
    s.timer_executor = {};
  }

  template <class T>
  static void drop_queue(Queue<T>& q, Released& released) {
    auto items = std::make_shared<std::deque<T>>(std::move(q.items));
    q.items.clear();
    released.completions.push_back([items] { items->clear(); });
    while (!q.waiting.empty()) {
      auto entry =
          std::make_shared<std::pair<T, Waiter<SendResult<T>>>>(std::move(q.waiting.front()));
      q.waiting.pop_front();
      released.completions.push_back([entry] {
        std::move(entry->second)
            .complete(std::unexpected(Unsent<T>{std::move(entry->first), SendFailure::Closed}));
      });
    }
  }

  // Under the lock: hands the item to the waiting receiver, or queues it, or hands it back.
  template <Source S, class T>
  static SendResult<T> offer(State& s, std::unique_lock<std::mutex>& lock, T item,
                             std::uint64_t epoch) {
    auto& q = s.template queue<S>();
    const bool closed =
        s.closed || (S == Source::Inbound && (!s.inbound_open || epoch != s.inbound_epoch));
    if (closed) return std::unexpected(Unsent<T>{std::move(item), SendFailure::Closed});
    if (q.items.size() >= q.capacity) {
      return std::unexpected(Unsent<T>{std::move(item), SendFailure::Full});
    }
    if (q.items.empty() && selects<S>(s)) {
      auto w = take_receiver(s);
      lock.unlock();
      std::move(*w).complete(
          Received<C, F, I>(std::in_place_index<static_cast<std::size_t>(S)>, std::move(item)));
      return {};
    }
    q.items.push_back(std::move(item));
    return {};
  }

  // Under the lock: takes one item, moving a waiting sender's item in behind it.
  template <Source S>
  static std::optional<Received<C, F, I>> take(State& s) {
    auto& q = s.template queue<S>();
    if (q.items.empty()) {
      // Only the end of the commands (the runtime's last user is gone) and of a connection's
      // input mean something to the receiver; fetch senders come and go with the fetch tasks.
      if constexpr (S == Source::Fetches) {
        return std::nullopt;
      } else {
        const bool ended = s.closed || q.senders == 0 || (S == Source::Inbound && !s.inbound_open);
        if (ended) return Received<C, F, I>(QueueEnded{S});
        return std::nullopt;
      }
    }
    Received<C, F, I> r(std::in_place_index<static_cast<std::size_t>(S)>,
                        std::move(q.items.front()));
    q.items.pop_front();
    if (!q.waiting.empty()) {
      auto [item, w] = std::move(q.waiting.front());
      q.waiting.pop_front();
      q.items.push_back(std::move(item));
      std::move(w).complete({});
    }
    return r;
  }

  static std::optional<Received<C, F, I>> poll(State& s, const Selection& sel) {
    std::array<int, 4> order{};
    int n = 0;
    if (sel.commands) order[n++] = 0;
    if (sel.fetches) order[n++] = 1;
    if (sel.inbound) order[n++] = 2;
    if (sel.deadline) order[n++] = 3;
    if (n == 0) return std::nullopt;
    const int start = static_cast<int>(s.rng() % static_cast<unsigned>(n));
    for (int k = 0; k < n; ++k) {
      std::optional<Received<C, F, I>> r;
      switch (order[(start + k) % n]) {
        case 0:
          r = take<Source::Commands>(s);
          break;
        case 1:
          r = take<Source::Fetches>(s);
          break;
        case 2:
          r = take<Source::Inbound>(s);
          break;
        default:
          if (s.clock->now() >= *sel.deadline) r = Received<C, F, I>(DeadlineReached{});
          break;
      }
      if (r) return r;
    }
    return std::nullopt;
  }

  std::shared_ptr<State> state_;
};

}  // namespace tressavo::core::runtime
