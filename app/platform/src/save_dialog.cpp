/*
 * Asks the user where to save a file and hands the answer to a callback. choose_save_path() uses a
 * SaveChooser from the app's state if one is set, and otherwise the native GTK dialog. That dialog
 * is shown without blocking, so the answer arrives in on_save_response() after show_save_dialog()
 * has returned.
 */
#include "tressavo/app/platform/save_dialog.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace tressavo::app::platform {

namespace {

struct PendingSave {
  SavePathChosen chosen;
};

// Runs once per dialog and ends the life of both the dialog and the PendingSave allocated for it.
void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
  // A value holding an empty optional means the user cancelled; an error is kept for a choice that
  // cannot be used.
  SavePathResult result = std::optional<std::filesystem::path>();
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    // g_file_get_path() gives null for a location without a local path, such as some network
    // places.
    char* path = file ? g_file_get_path(file) : nullptr;
    if (path) {
      result = std::optional<std::filesystem::path>(std::filesystem::path(path));
    } else {
      result = std::unexpected(std::string("the chosen location is not a local file"));
    }
    g_free(path);
    if (file) g_object_unref(file);
  }
  // The handler is found by the same data pointer it was connected with. The callback comes last,
  // when the dialog is already released, so it may open another one.
  g_signal_handlers_disconnect_by_data(dialog, data);
  g_object_unref(dialog);
  pending->chosen(std::move(result));
}

}  // namespace

void show_save_dialog(GtkWindow* parent, const SaveDialogRequest& request, SavePathChosen chosen) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!request.suggested_name.empty())
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  if (request.filter) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter->name.c_str());
    gtk_file_filter_add_pattern(filter, request.filter->pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Freed by on_save_response(). The dialog's own reference from the constructor is likewise kept
  // until then.
  auto* pending = new PendingSave{std::move(chosen)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void choose_save_path(App& app, SaveDialogRequest request, SavePathChosen chosen) {
  if (auto* replaced = app.try_state<SaveChooser>(); replaced && replaced->choose) {
    replaced->choose(app, std::move(request), std::move(chosen));
    return;
  }
  // Without a main window the dialog is still shown, just with no parent.
  Window* main = app.window("main");
  show_save_dialog(main ? main->gtk_window() : nullptr, request, std::move(chosen));
}

}  // namespace tressavo::app::platform
