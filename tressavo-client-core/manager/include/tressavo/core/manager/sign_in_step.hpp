#pragma once
// The progress of one sign-in as the page follows it: the reply of a sign-in command and the
// payload of the "signIn" core event.
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/common/value_members.hpp"
#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/manager/sign_in_failure.hpp"

namespace tressavo::core::manager {

struct SignInStep {
  struct Locating {
    common::Uuid sign_in_id;
    std::string email;
    bool operator==(const Locating&) const = default;
  };
  struct Browser {
    common::Uuid sign_in_id;
    std::string url;
    bool operator==(const Browser&) const = default;
  };
  struct DeviceCode {
    common::Uuid sign_in_id;
    std::string user_code;
    std::string verification_url;
    common::Timestamp expires_at;
    bool operator==(const DeviceCode&) const = default;
  };
  struct Confirm {
    common::Uuid sign_in_id;
    std::string email;
    std::string display_name;
    std::string company_name;
    bool operator==(const Confirm&) const = default;
  };
  struct Done {
    common::Uuid sign_in_id;
    common::Uuid account;
    bool operator==(const Done&) const = default;
  };
  struct Failed {
    common::Uuid sign_in_id;
    SignInFailure reason = SignInFailure::Other;
    bool operator==(const Failed&) const = default;
  };
  // Discovery found the organisation through DNS records naming hosts outside the address's
  // domain: nothing was sent to them; the sign-in begins again once the person accepts `host`.
  struct ConfirmHost {
    common::Uuid sign_in_id;
    std::string host;
    bool operator==(const ConfirmHost&) const = default;
  };
  using Value = std::variant<Locating, Browser, DeviceCode, Confirm, Done, Failed, ConfirmHost>;
  Value value;
  TRESSAVO_VALUE_TYPE(SignInStep);
};

// {"type", then the step's members in their order}; nothing else is written.
nlohmann::ordered_json sign_in_step_json(const SignInStep& step);

// The "signIn" core event carrying the step.
engine::CoreEvent sign_in_event(const SignInStep& step);

}  // namespace tressavo::core::manager
