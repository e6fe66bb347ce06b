#pragma once
// A failure of a core call, already in the form of the commands' error object, plus the core's
// own text for logs.
#include "tressavo/common/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tressavo::core::front {

struct Error {
  std::string code;     // the error object's code: "NOT_FOUND", "SESSION_EXPIRED", "INTERNAL", …
  std::string message;  // what the page may show
  std::optional<std::string> reason;
  std::string detail;  // the core's display text of the failure (for the log; never a secret)
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = common::Result<T, Error>;

// "INTERNAL", "the core did not start": every core command's answer while no core runs.
Error core_not_started();

// {"code":…,"message":…,"reason":…} compact, "reason" left out when absent.
std::string error_json(const Error& error);

}  // namespace tressavo::core::front
