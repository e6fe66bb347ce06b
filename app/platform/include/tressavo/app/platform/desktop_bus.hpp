#pragma once
// The desktop services the shell reaches over the session bus: notifications (the freedesktop
// Notifications interface) and the launcher's unread badge (the Unity LauncherEntry signal). Both
// are spoken with GDBus directly: it is already linked, every call is asynchronous so the main
// thread never waits on another process, the bus is injectable for tests, and a failure comes
// back as the server's own error text. Without a session bus or a server each facility logs once
// and the program goes on.
#include "tressavo/common/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GDBusConnection GDBusConnection;

namespace tressavo::app::platform {

// The session bus, or nullptr with one warning for the whole process ("no session bus").
GDBusConnection* session_bus();

class DesktopNotifier {
 public:
  using Done = std::function<void(common::Result<std::uint32_t, std::string>)>;

  // `bus`: the connection to use (a reference is taken); nullptr: the session bus.
  explicit DesktopNotifier(GDBusConnection* bus = nullptr,
                           std::string app_name = "velmora Tressavo");
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Shows one notification with a title and a body and nothing else. The outcome arrives later
  // on the thread-default main context: a failure is logged as "notification failed" with
  // `error` (once while failures last), then handed to `done` when given.
  void show(std::string_view title, std::string_view body, Done done = {});

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class LauncherBadge {
 public:
  // `desktop_id`: the launcher entry's file name, such as "org.velmora.tressavo.desktop".
  explicit LauncherBadge(std::string desktop_id, GDBusConnection* bus = nullptr);
  ~LauncherBadge();
  LauncherBadge(const LauncherBadge&) = delete;
  LauncherBadge& operator=(const LauncherBadge&) = delete;

  // The count on the launcher icon; 0 hides it.
  void set(std::uint32_t count);

 private:
  std::string app_uri_;
  GDBusConnection* bus_ = nullptr;
  bool warned_ = false;
};

}  // namespace tressavo::app::platform
