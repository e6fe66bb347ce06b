#pragma once
// The account's access-token refresh as the session tick paces it: when the next one is due,
// and the answer of the refresh job while one runs. The job itself and its answer's type are
// in refresh_job.hpp; here the answer is only held.
#include <memory>
#include <optional>

#include "tressavo/core/engine/instant.hpp"

namespace tressavo::core::engine {

struct RefreshReply;

class TokenRefresh {
 public:
  TokenRefresh();
  TokenRefresh(TokenRefresh&&) noexcept;
  TokenRefresh& operator=(TokenRefresh&&) noexcept;
  ~TokenRefresh();

  // When the next refresh is due; none: none is planned.
  std::optional<Instant> due_at() const { return refresh_at_; }
  void schedule(Instant at) { refresh_at_ = at; }
  // Due by `now` and none running.
  bool due(Instant now) const { return refresh_at_ && *refresh_at_ <= now && !running(); }

  bool running() const { return reply_ != nullptr; }
  // The running job's answer, looked at by the tick without waiting; null when none runs.
  RefreshReply* reply() { return reply_.get(); }
  void started(std::unique_ptr<RefreshReply> reply);
  // The answer was read, or the job ended without one.
  void finished();

 private:
  std::optional<Instant> refresh_at_;
  std::unique_ptr<RefreshReply> reply_;
};

}  // namespace tressavo::core::engine
