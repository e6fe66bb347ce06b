#include "tressavo/app/shell/event_bridge.hpp"

#include "tressavo/app/platform/main_loop.hpp"
#include "tressavo/app/shell/shell_texts.hpp"

namespace tressavo::app::shell {

void ShellEventSink::emit(ShellCoreEvent event) const {
  platform::App* app = app_;
  // The job owns its copy of the event; after the loop has ended it is dropped unseen.
  platform::post_to_main([app, event = std::move(event)] { handle_core_event(*app, event); });
}

void update_badge(platform::App& app, platform::Shell& shell, std::uint32_t count) {
  shell.badge = count;
  {
    std::lock_guard lock(shell.tray_mutex);
    if (shell.tray) shell.tray->set_tooltip(tooltip_text(shell_text_row(shell.language), count));
  }
  if (app.window("main")) {
    if (auto* actions = app.try_state<DesktopActions>(); actions && actions->launcher_badge) {
      actions->launcher_badge(app, count);
    }
  }
}

void handle_core_event(platform::App& app, const ShellCoreEvent& event) {
  auto& shell = app.state<platform::Shell>();
  if (event.type == "notify") {
    if (!event.note) return;
    if (auto* actions = app.try_state<DesktopActions>(); actions && actions->notify)
      actions->notify(app, *event.note);
    return;
  }
  // The badge first, so that a page reading it in its handler sees the new value.
  if ((event.type == "accountsChanged" || event.type == "allChanged") && event.total_mentions) {
    update_badge(app, shell, *event.total_mentions);
  }
  const std::string json = write_core_event(event);
  if (json.empty()) return;
  app.emit_to("main", "core://event", json);
}

}  // namespace tressavo::app::shell
