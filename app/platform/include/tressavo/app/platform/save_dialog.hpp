#pragma once
// Asking the person where to save a file: the desktop's own save dialog (through the file
// chooser portal when the program runs sandboxed), or a test's fixed answer in its place.
// Everything here runs on the main thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tressavo/app/platform/app.hpp"

namespace tressavo::app::platform {

struct SaveFileFilter {
  std::string name;     // "JSON"
  std::string pattern;  // "*.json"
};

struct SaveDialogRequest {
  std::string suggested_name;
  std::optional<SaveFileFilter> filter;
};

// The chosen file, none when the person cancelled, or why the chosen location is no local path.
using SavePathResult = common::Result<std::optional<std::filesystem::path>, std::string>;
using SavePathChosen = std::move_only_function<void(SavePathResult)>;

// Registered as an app state to replace the dialog (tests and automation).
struct SaveChooser {
  std::function<void(App& app, SaveDialogRequest request, SavePathChosen chosen)> choose;
};

// The native save dialog, modal over `parent` (may be null), asking before it replaces an
// existing file. `chosen` is called once, from the main loop.
void show_save_dialog(GtkWindow* parent, const SaveDialogRequest& request, SavePathChosen chosen);

// The registered SaveChooser, else the native dialog over the "main" window.
void choose_save_path(App& app, SaveDialogRequest request, SavePathChosen chosen);

}  // namespace tressavo::app::platform
