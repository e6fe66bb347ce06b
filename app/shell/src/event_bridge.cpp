#include "tressavo/app/shell/event_bridge.hpp"

#include "tressavo/app/platform/main_loop.hpp"
#include "tressavo/app/shell/shell_texts.hpp"

namespace tressavo::app::shell {

void ShellEventSink::on_event(core::front::Event event) {
  platform::App* app = app_;
  // The job owns the event; after the loop has ended it is dropped unseen.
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

void handle_core_event(platform::App& app, const core::front::Event& event) {
  using core::front::EventKind;
  auto& shell = app.state<platform::Shell>();
  if (event.kind == EventKind::Notify) {
    if (!event.notification) return;
    if (auto* actions = app.try_state<DesktopActions>(); actions && actions->notify) {
      actions->notify(app, note_from(*event.notification));
    }
    return;
  }
  // The badge first, so that a page reading it in its handler sees the new value.
  if ((event.kind == EventKind::AccountsChanged || event.kind == EventKind::AllChanged) &&
      event.badge) {
    update_badge(app, shell, *event.badge);
  }
  if (event.json.empty()) return;  // the core could not write it: dropped
  app.emit_to("main", "core://event", event.json);
}

}  // namespace tressavo::app::shell
