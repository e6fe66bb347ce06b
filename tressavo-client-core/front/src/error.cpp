/*
 * Supplies the error for a core that is not running and writes errors as JSON: code and message
 * always, reason only when set, the fourth field never.
 */
#include "tressavo/core/front/error.hpp"

#include "tressavo/core/model/json_codec.hpp"

namespace tressavo::core::front {

Error core_not_started() {
  return Error{"INTERNAL", "the core did not start", std::nullopt, "the core did not start"};
}

std::string error_json(const Error& error) {
  wire::JsonTextWriter out;
  out.map(0);
  out.key("code");
  out.str(error.code);
  out.key("message");
  out.str(error.message);
  if (error.reason) {
    out.key("reason");
    out.str(*error.reason);
  }
  out.end_map();
  return out.take();
}

}  // namespace tressavo::core::front
