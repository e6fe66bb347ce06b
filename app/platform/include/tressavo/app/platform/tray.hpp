#pragma once
// The notification-area icon: a StatusNotifierItem of our own on the session bus, its menu
// exported with libdbusmenu. A host that shows the item calls Activate on a primary click; that
// is the Linux stand-in for a double click on the icon. With no StatusNotifierWatcher (no panel)
// or no session bus at all, the icon simply is not shown and the program runs on.

#include "tressavo/common/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tressavo::app::platform {

class App;

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool separator = false;
};

enum class TrayIconEvent { activate, secondary_activate };

struct TrayOptions {
  std::string id;     // the item's Id property ("tressavo-tray")
  std::string title;  // the item's Title property
  std::span<const std::uint8_t> png;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void set_tooltip(std::string_view text) = 0;
  // Replaces the whole menu; item ids stay the ids the menu handler receives.
  virtual common::Result<void, std::string> set_menu(const std::vector<TrayMenuItem>& items) = 0;
  virtual std::string tooltip() const = 0;
};

// Decodes the PNG (an unreadable image is an error), exports the item and its menu and registers
// with the watcher when there is one. Menu clicks go to the application's menu handlers
// (`App::menu_event`); pointer events of the icon go to `on_icon`.
common::Result<std::unique_ptr<TrayIcon>, std::string> create_tray_icon(
    App& app, TrayOptions options, std::function<void(App&, TrayIconEvent)> on_icon);

}  // namespace tressavo::app::platform
