#pragma once
// Conversions between the manager's records and the front's values.
#include "tressavo/core/front/accounts.hpp"
#include "tressavo/core/front/error.hpp"
#include "tressavo/core/front/preferences.hpp"
#include "tressavo/core/manager/account_entry.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::front {

Error front_error(const model::CoreError& error);
// A view the core wrote as JSON text, or its failure as the front's error.
Result<std::string> json_answer(common::Result<std::string, model::CoreError> built);
AccountSummary summary_of(const manager::AccountEntry& entry);
Preferences preferences_of(const manager::LocalPrefs& prefs);
// Theme, density, launch at login and the notification list; the guest state stays.
void apply_preferences(manager::LocalPrefs& prefs, const Preferences& preferences);
// The page's preferences object, read under the account list, then the preferences.
std::string write_preferences_json(manager::Manager& manager);

}  // namespace tressavo::core::front
