#pragma once
// Core events onto the main thread and into the shell: the badge and tray tooltip for the two
// count-carrying kinds, a desktop notification for "notify", "core://event" to the page for every
// other kind.

#include <cstdint>
#include <functional>

#include "tressavo/app/platform/app.hpp"
#include "tressavo/app/platform/shell_state.hpp"
#include "tressavo/app/shell/core_event.hpp"
#include "tressavo/app/texts/note.hpp"

namespace tressavo::app::shell {

// What the bridge hands on to the desktop (notifications, the launcher badge). Registered as a
// state; an empty function leaves that surface alone.
struct DesktopActions {
  std::function<void(platform::App&, const Note&)> notify;
  std::function<void(platform::App&, std::uint32_t count)> launcher_badge;
  // A note as the page sends it (its own and the test notification), in the shell's language.
  std::function<void(platform::App&, const texts::Note&)> show_note;
};

// The core's one event sink. Called from any thread, it never blocks: it posts the event to the
// main loop (events keep their order) and drops it once the loop has ended.
class ShellEventSink final : public core::front::EventSink {
 public:
  explicit ShellEventSink(platform::App& app) : app_(&app) {}
  void on_event(core::front::Event event) override;

 private:
  platform::App* app_;
};

// Main thread only.
void handle_core_event(platform::App& app, const core::front::Event& event);
void update_badge(platform::App& app, platform::Shell& shell, std::uint32_t count);

}  // namespace tressavo::app::shell
