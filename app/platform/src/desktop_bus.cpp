/*
 * Sends desktop notifications and launcher badge counts over the D-Bus session bus. Both senders
 * take their own reference to the connection they are given, or else to the shared one from
 * session_bus(), and do without a bus if neither exists. A notification is an asynchronous call
 * whose outcome goes through State::report() to the caller's callback, while the badge is a signal
 * with no answer.
 */
#include "tressavo/app/platform/desktop_bus.hpp"

#include <gio/gio.h>

#include <atomic>

#include "tressavo/common/log.hpp"

namespace tressavo::app::platform {
namespace log = tressavo::common;

// The static is initialised once, so a failed connection is remembered as null and not tried
// again. The reference stays with the static: callers that keep the pointer take their own.
GDBusConnection* session_bus() {
  static GDBusConnection* const bus = [] {
    GError* error = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!c) {
      log::log_warn("no session bus: notifications, the launcher badge and single instance are off",
                    {{"error", error ? error->message : ""}});
      g_clear_error(&error);
    }
    return c;
  }();
  return bus;
}

struct DesktopNotifier::State {
  // Kept by every call in flight as well, so a reply may arrive after the notifier has gone.
  GDBusConnection* bus = nullptr;
  ~State() {
    if (bus) g_object_unref(bus);
  }
  std::string app_name;
  // Failures are logged once while they last: without a notification server every message
  // would otherwise log the same line. A success logs the next failure again.
  std::atomic<bool> failing{false};

  // exchange() returns the previous value, so of three failures in a row the first finds false and
  // logs, and the other two find true and stay quiet. The callback still gets every outcome.
  void report(common::Result<std::uint32_t, std::string> outcome, const Done& done) {
    if (outcome) {
      failing = false;
    } else if (!failing.exchange(true)) {
      log::log_warn("notification failed", {{"error", outcome.error()}});
    }
    if (done) done(std::move(outcome));
  }
};

DesktopNotifier::DesktopNotifier(GDBusConnection* bus, std::string app_name)
    : state_(std::make_shared<State>()) {
  state_->bus = bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr;
  if (!state_->bus) {
    if (GDBusConnection* s = session_bus()) state_->bus = G_DBUS_CONNECTION(g_object_ref(s));
  }
  state_->app_name = std::move(app_name);
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::show(std::string_view title, std::string_view body, Done done) {
  // Without a bus the callback runs before show() returns; otherwise it runs later, when the reply
  // is dispatched. Callers must cope with both.
  if (!state_->bus) {
    state_->report(std::unexpected(std::string("no session bus")), done);
    return;
  }
  // string_view need not end in a null byte, and g_variant_new() wants C strings, so both texts
  // are copied first.
  const std::string summary(title), text(body);
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // g_variant_new() consumes both builders, which are left empty here. The 0 means no earlier
  // notification is replaced, and -1 leaves the display time to the server.
  GVariant* params = g_variant_new("(susssasa{sv}i)", state_->app_name.c_str(), 0u, "",
                                   summary.c_str(), text.c_str(), &actions, &hints, -1);
  struct Call {
    std::shared_ptr<State> state;
    Done done;
  };
  // Ownership passes through the C callback's data pointer: the unique_ptr in the callback takes
  // it back and frees it on both the failure and the success path.
  auto* call = new Call{state_, std::move(done)};
  g_dbus_connection_call(
      state_->bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
          std::string text = error ? error->message : "no reply";
          g_clear_error(&error);
          call->state->report(std::unexpected(std::move(text)), call->done);
          return;
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        call->state->report(id, call->done);
      },
      call);
}

LauncherBadge::LauncherBadge(std::string desktop_id, GDBusConnection* bus)
    : app_uri_("application://" + desktop_id) {
  bus_ = bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr;
  if (!bus_) {
    if (GDBusConnection* s = session_bus()) bus_ = G_DBUS_CONNECTION(g_object_ref(s));
  }
}

LauncherBadge::~LauncherBadge() {
  if (bus_) g_object_unref(bus_);
}

void LauncherBadge::set(std::uint32_t count) {
  if (!bus_) return;  // session_bus() has said so once
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
  // A count of 0 hides the badge instead of showing a zero.
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count != 0));
  GError* error = nullptr;
  // A signal is queued, not awaited: nothing here waits for a listener.
  if (!g_dbus_connection_emit_signal(bus_, nullptr, "/org/velmora/tressavo/launcher",
                                     "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", app_uri_.c_str(), &props), &error)) {
    // warned_ is not cleared in this method, so a later success does not bring the warning back,
    // unlike the notifier's flag.
    if (!warned_) log::log_warn("launcher badge failed", {{"error", error ? error->message : ""}});
    warned_ = true;
    g_clear_error(&error);
  }
}

}  // namespace tressavo::app::platform
