#include "tressavo/app/updater/update_status.hpp"

#include <nlohmann/json.hpp>

namespace tressavo::app::updater {

UpdateStatus initial_update_status(std::string current_version) {
  return UpdateStatus{"idle", std::move(current_version), std::nullopt, std::nullopt};
}

std::string write_update_status(const UpdateStatus& status) {
  nlohmann::ordered_json j;
  j["state"] = status.state;
  j["currentVersion"] = status.current_version;
  j["version"] = status.version ? nlohmann::ordered_json(*status.version) : nullptr;
  j["notes"] = status.notes ? nlohmann::ordered_json(*status.notes) : nullptr;
  // Replacement of bad UTF-8 rather than an exception: notes come from the feed.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tressavo::app::updater
