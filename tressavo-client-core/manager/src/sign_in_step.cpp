#include "tressavo/core/manager/sign_in_step.hpp"

#include "tressavo/core/engine/event_writer.hpp"

namespace tressavo::core::manager {

// Copied, moved, destroyed and compared here once (value_members.hpp).
TRESSAVO_VALUE_TYPE_DEFAULT(SignInStep);

namespace {

struct StepJson {
  nlohmann::ordered_json& j;
  void start(const char* type, const common::Uuid& id) {
    j["type"] = type;
    j["signInId"] = common::to_string(id);
  }
  void operator()(const SignInStep::Locating& s) {
    start("locating", s.sign_in_id);
    j["email"] = s.email;
  }
  void operator()(const SignInStep::Browser& s) {
    start("browser", s.sign_in_id);
    j["url"] = s.url;
  }
  void operator()(const SignInStep::DeviceCode& s) {
    start("deviceCode", s.sign_in_id);
    j["userCode"] = s.user_code;
    j["verificationUrl"] = s.verification_url;
    j["expiresAt"] = common::format_rfc3339(s.expires_at);
  }
  void operator()(const SignInStep::Confirm& s) {
    start("confirm", s.sign_in_id);
    j["email"] = s.email;
    j["displayName"] = s.display_name;
    j["companyName"] = s.company_name;
  }
  void operator()(const SignInStep::Done& s) {
    start("done", s.sign_in_id);
    j["account"] = common::to_string(s.account);
  }
  void operator()(const SignInStep::Failed& s) {
    start("failed", s.sign_in_id);
    j["reason"] = std::string(sign_in_failure_text(s.reason));
  }
  void operator()(const SignInStep::ConfirmHost& s) {
    start("confirmHost", s.sign_in_id);
    j["host"] = s.host;
  }
};

}  // namespace

nlohmann::ordered_json sign_in_step_json(const SignInStep& step) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  std::visit(StepJson{j}, step.value);
  return j;
}

engine::CoreEvent sign_in_event(const SignInStep& step) {
  // Wrapped: the step's own "type" would otherwise stand beside the event's.
  return engine::CoreEvent{model::EventKind::SignIn,
                           R"({"step":)" + engine::json_text(sign_in_step_json(step)) + "}"};
}

}  // namespace tressavo::core::manager
