/*
 * Answers the page's two start marks, shell_ready and shell_frame, by passing them to
 * mark_ui_ready and mark_frame, and returns false for any other command to show that it was not
 * handled.
 */
#include "tressavo/app/shell/interim_commands.hpp"

#include <nlohmann/json.hpp>

#include "tressavo/app/platform/app.hpp"
#include "tressavo/app/shell/shell_handlers.hpp"

namespace tressavo::app::shell {
namespace {

class StartMarks final : public platform::CommandDispatch {
 public:
  bool call(platform::IpcRequest& request) override {
    if (request.command == "shell_ready") {
      // This form of parse does not throw: bad JSON gives a discarded value, which is no object,
      // so it counts as a missing uiMs.
      const auto payload = nlohmann::json::parse(request.payload, nullptr, false);
      std::optional<double> ui_ms;
      if (payload.is_object() && payload.contains("uiMs") && !payload["uiMs"].is_null()) {
        if (!payload["uiMs"].is_number()) {
          request.reply->reject(
              nlohmann::json("invalid args `uiMs` for command `shell_ready`: not a number").dump());
          return true;
        }
        ui_ms = payload["uiMs"].get<double>();
      }
      // True means the program has been told to exit, so the reply is left unanswered.
      if (!mark_ui_ready(*request.app, ui_ms)) request.reply->resolve("null");
      return true;
    }
    if (request.command == "shell_frame") {
      if (!mark_frame(*request.app)) request.reply->resolve("null");
      return true;
    }
    return false;
  }
};

}  // namespace

std::shared_ptr<platform::CommandDispatch> start_marks_dispatch() {
  return std::make_shared<StartMarks>();
}

}  // namespace tressavo::app::shell
