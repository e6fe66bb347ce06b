/*
 * Exercises notifications, the launcher badge and link opening over a session bus. The code under
 * test meets peers that the tests supply: a notification server and a signal listener, each on its
 * own connection, and a handler script that leaves its argument in a file. Incoming calls and
 * signals are handled only while the main context runs, so a test starts an action and then spins
 * until the peer has recorded it. Log lines collect in captured_logs, which the tests share and
 * which those that count lines clear first. main sets up scratch folders and the environment
 * before any test runs.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tressavo/app/platform/desktop_bus.hpp"
#include "tressavo/app/platform/link_opener.hpp"
#include "tressavo/app/platform/own_environment.hpp"
#include "tressavo/app/platform/shell_commands.hpp"
#include "tressavo/app/platform/xdg_files.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace {

using namespace tressavo::app::platform;
using tressavo::app::texts::Note;

// ---- log capture ----
std::vector<std::string> captured_logs;
// main installs this as the log sink. It flattens a record to its message followed by name=value
// for each field, so the prefix "notification failed error=" matches a message together with its
// first field.
void capture_log(tressavo::common::LogLevel, std::string_view message,
                 std::span<const tressavo::common::LogField> fields) {
  std::string line(message);
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
  captured_logs.push_back(line);
}
int count_logs(std::string_view start) {
  int n = 0;
  for (const auto& l : captured_logs) n += l.starts_with(start);
  return n;
}

// Runs the default main context until `done` or a generous bound, so a lost reply fails the
// test instead of hanging it.
void spin_until(const std::function<bool()>& done) {
  // done is tested before each pass, so a condition that already holds costs nothing. Only an idle
  // pass sleeps: 20000 of them at 500 microseconds give about ten seconds. Running out of passes
  // is not reported, so callers check the outcome themselves.
  for (int i = 0; i < 20000 && !done(); ++i) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
}

// A private connection, unlike the shared one from g_bus_get_sync, makes the test's peer a
// separate client of the bus, and closing it ends that client alone. The caller owns the returned
// reference.
GDBusConnection* new_bus_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_NE(address, nullptr) << (error ? error->message : "");
  // The message-bus flag makes GLib greet the bus and obtain a unique name, without which the bus
  // would not route calls for this connection.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  EXPECT_NE(c, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  return c;
}

// A notification server of the test's own, on its own connection: records every Notify.
struct NotifyCall {
  std::string app_name, icon, summary, body;
  std::vector<std::string> actions;
  // Only the names of the hints are recorded, not their values.
  std::vector<std::string> hint_keys;
  int expire = 0;
};

// Holds the notification name while it lives, so a test decides by scope whether a server exists.
// GDBus runs on_call in the main context of the constructing thread, so calls fills only while
// that context is iterated and needs no lock. The object's address is the callback data, so it
// must not be copied or moved.
class NotificationServer {
 public:
  NotificationServer() : bus_(new_bus_connection()) {
    // GDBus checks incoming calls against this description and answers undeclared methods and
    // wrong argument types itself, so on_call can unpack its parameters without looking at the
    // method name.
    static const char xml[] =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
        "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&NotificationServer::on_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so a client that sees the name also finds the
    // object behind it.
    registration_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_NE(r, nullptr) << (error ? error->message : "");
    if (r) g_variant_unref(r);
    g_clear_error(&error);
  }
  ~NotificationServer() {
    // Unregistering first keeps calls away from an object that is going away. Closing the
    // connection then makes the bus release the name, which the tests without a server depend on.
    g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_node_info_unref(info_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  std::vector<NotifyCall> calls;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* server = static_cast<NotificationServer*>(self);
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 expire = 0;
    GVariantIter *actions = nullptr, *hints = nullptr;
    g_variant_get(params, "(&sus&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  &hints, &expire);
    NotifyCall call{app, icon, summary, body, {}, {}, expire};
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) call.actions.push_back(action);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // g_variant_iter_next hands out a new reference for each value and, unlike
    // g_variant_iter_loop, does not release it on the next round.
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      call.hint_keys.push_back(key);
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    server->calls.push_back(std::move(call));
    // The id is the number of calls including this one, so the first notification gets 1 and none
    // gets 0, which the notification specification does not allow as an id.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u)", static_cast<guint32>(server->calls.size())));
  }

  GDBusConnection* bus_;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
};

// done tells a reply that carries an error from no reply at all; without a reply, result still
// reads "not called".
struct ShowOutcome {
  bool done = false;
  tressavo::common::Result<std::uint32_t, std::string> result =
      std::unexpected(std::string("not called"));
};

ShowOutcome show_and_wait(DesktopNotifier& notifier, std::string_view title,
                          std::string_view body) {
  ShowOutcome out;
  // The lambda fills the local out by reference, so the function waits for the callback before it
  // returns. A callback that runs inside show works as well, since spin_until then returns at
  // once.
  notifier.show(title, body, [&](tressavo::common::Result<std::uint32_t, std::string> r) {
    out.result = std::move(r);
    out.done = true;
  });
  spin_until([&] { return out.done; });
  return out;
}

TEST(DesktopNotifications, WithoutAServerLogOnceAndGoOn) {
  // The log is shared, so lines from earlier tests would spoil the counts.
  captured_logs.clear();
  // One notifier serves the whole test, as the counts depend on what went before: two failures in
  // a row give one line, and after a success the next failure gives a second.
  DesktopNotifier notifier;
  const ShowOutcome first = show_and_wait(notifier, "a", "b");
  ASSERT_TRUE(first.done);
  ASSERT_FALSE(first.result.has_value());
  // The error must name the missing service; the rest of its wording is left open.
  EXPECT_NE(first.result.error().find("org.freedesktop.Notifications"), std::string::npos)
      << first.result.error();
  const ShowOutcome second = show_and_wait(notifier, "c", "d");
  ASSERT_TRUE(second.done);
  EXPECT_FALSE(second.result.has_value());
  EXPECT_EQ(count_logs("notification failed error="), 1);

  // Once a server is there, notifications are shown, and a later failure is logged again.
  {
    NotificationServer server;
    EXPECT_TRUE(show_and_wait(notifier, "e", "f").result.has_value());
    EXPECT_EQ(server.calls.size(), 1u);
  }
  EXPECT_FALSE(show_and_wait(notifier, "g", "h").result.has_value());
  EXPECT_EQ(count_logs("notification failed error="), 2);
}

TEST(DesktopNotifications, TitleAndBodyOnlyReachTheServer) {
  NotificationServer server;
  DesktopNotifier notifier;
  const ShowOutcome shown = show_and_wait(notifier, "Acme: general", "Ann: hi");
  ASSERT_TRUE(shown.result.has_value()) << shown.result.error();
  ASSERT_EQ(server.calls.size(), 1u);
  const NotifyCall& call = server.calls[0];
  EXPECT_EQ(call.app_name, "velmora Tressavo");
  EXPECT_EQ(call.summary, "Acme: general");
  EXPECT_EQ(call.body, "Ann: hi");
  EXPECT_EQ(call.icon, "");
  EXPECT_TRUE(call.actions.empty());
  EXPECT_TRUE(call.hint_keys.empty());
  // -1 leaves the time on screen to the server.
  EXPECT_EQ(call.expire, -1);
}

// The shell commands' notifications as the server receives them.
TEST(DesktopNotifications, ShellCommandsShowTheirTexts) {
  NotificationServer server;
  DesktopNotifier notifier;
  // This type has only language, so the shell commands can use nothing else of the state they are
  // given.
  struct TestShellState {
    std::uint8_t language = 0;
  } shell;

  shell.language = 1;
  shell_test_notification(shell, notifier, "Test", " hello ");
  Note reminder;
  // Text that looks like a placeholder must reach the title unchanged and not be replaced by the
  // channel name.
  reminder.company = "{channel} Corp";
  reminder.channel = "general";
  reminder.author = "Ann";
  // The 300 characters are cut so that the whole body has 240: 5 for "Ann: ", 234 of x and 1 for
  // the ellipsis.
  reminder.body = std::string(300, 'x');
  reminder.reminder = true;
  shell.language = 12;  // fr
  shell_notify(shell, notifier, reminder);
  shell.language = 200;  // beyond the table: English
  reminder.reminder = false;
  reminder.body = "\tok\n";
  shell_notify(shell, notifier, reminder);
  // The commands are given no callback here, so the server's count is the sign that all three have
  // arrived.
  spin_until([&] { return server.calls.size() == 3; });
  ASSERT_EQ(server.calls.size(), 3u);
  EXPECT_EQ(server.calls[0].summary, "velmora Tressavo: Test");
  EXPECT_EQ(server.calls[0].body, "Test: hello");
  EXPECT_EQ(server.calls[1].summary, "{channel} Corp : rappel, general");
  EXPECT_EQ(server.calls[1].body, "Ann: " + std::string(234, 'x') + "\u2026");
  EXPECT_EQ(server.calls[2].summary, "{channel} Corp: general");
  EXPECT_EQ(server.calls[2].body, "Ann: ok");
}

// Listens for the launcher's Update signal on a connection of its own.
class LauncherListener {
 public:
  // No sender is named, so Update signals from any client are recorded. Signals are not stored by
  // the bus, so the listener must exist before the badge sends.
  LauncherListener() : bus_(new_bus_connection()) {
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, gpointer self) {
          const gchar* uri = nullptr;
          GVariant* props = nullptr;
          // uri points into params and is copied into Update below; props is a reference of its
          // own that has to be released.
          g_variant_get(params, "(&s@a{sv})", &uri, &props);
          // -1 and false remain when a property is missing or has another type, so a missing count
          // cannot pass for 0.
          Update u{uri, -1, false};
          g_variant_lookup(props, "count", "x", &u.count);
          // GVariant writes a gboolean, which is an int, so it needs a variable of that type and
          // cannot go straight into the bool.
          gboolean visible = FALSE;
          g_variant_lookup(props, "count-visible", "b", &visible);
          u.visible = visible;
          g_variant_unref(props);
          static_cast<LauncherListener*>(self)->updates.push_back(u);
        },
        this, nullptr);
    // The match rule is in place once a round trip to the bus has been made.
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }
  ~LauncherListener() {
    // The subscription holds this object's address, so it ends before the object does.
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  struct Update {
    std::string uri;
    gint64 count;
    bool visible;
  };
  std::vector<Update> updates;

 private:
  GDBusConnection* bus_;
  guint subscription_ = 0;
};

TEST(LauncherBadgeSignal, CarriesTheCountAndHidesAtZero) {
  LauncherListener listener;
  LauncherBadge badge("org.velmora.tressavo.desktop");
  badge.set(5);
  badge.set(4294967295u);
  badge.set(0);
  // Three calls must give three signals in order, with none merged or dropped.
  spin_until([&] { return listener.updates.size() == 3; });
  ASSERT_EQ(listener.updates.size(), 3u);
  EXPECT_EQ(listener.updates[0].uri, "application://org.velmora.tressavo.desktop");
  EXPECT_EQ(listener.updates[0].count, 5);
  EXPECT_TRUE(listener.updates[0].visible);
  // The largest 32-bit unsigned count must arrive as a positive 64-bit number, not as -1.
  EXPECT_EQ(listener.updates[1].count, 4294967295);
  EXPECT_EQ(listener.updates[2].count, 0);
  EXPECT_FALSE(listener.updates[2].visible);
}

// ---- opening links through the desktop's default handler ----

// The handler: a script that writes the one argument it was given into a file, after the values of
// the environment variables named, each followed by "|".
class RecordingHandler {
 public:
  // Rewrites handler.sh and registers it, so a later instance with the same root replaces the
  // earlier script. root must not contain a single quote, since the script puts the record's path
  // in single quotes.
  explicit RecordingHandler(const std::filesystem::path& root,
                            const std::vector<std::string>& variables = {})
      : record_(root / "opened.txt") {
    const std::filesystem::path script = root / "handler.sh";
    std::string values;
    for (const auto& v : variables) values += "${" + v + "}|";
    std::FILE* f = std::fopen(script.c_str(), "w");
    // For one variable V the script prints "${V}|$1"; the double quotes keep the shell from
    // splitting or evaluating the link. Writing to a .tmp file and renaming it means that
    // wait_for_link, which polls for the final name, never reads a half-written record.
    std::fprintf(f, "#!/bin/sh\nprintf '%%s' \"%s$1\" > '%s.tmp' && mv '%s.tmp' '%s'\n",
                 values.c_str(), record_.c_str(), record_.c_str(), record_.c_str());
    std::fclose(f);
    // The file is closed by now, so its text is written out. The script needs the execute bit to
    // be started as a program.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const XdgDirs dirs = XdgDirs::from_environment();
    // http is absent from the schemes because NoHandlerIsAnInternalError needs a web link that
    // nothing handles.
    const DesktopEntry entry{"test-recorder", "Recorder", script.string(), {"https", "mailto"}};
    auto installed = install_url_handler(dirs, entry);
    EXPECT_TRUE(installed.has_value()) << (installed ? "" : installed.error());
  }
  std::optional<std::string> wait_for_link() {
    spin_until([&] { return std::filesystem::exists(record_); });
    if (!std::filesystem::exists(record_)) return std::nullopt;
    std::string text = tressavo::testing::file_text(record_);
    // Removed after reading, so the next wait can end only with a new link.
    std::filesystem::remove(record_);
    return text;
  }

 private:
  std::filesystem::path record_;
};

TEST(OpenExternal, OpensTheCheckedLinkWithTheDefaultHandler) {
  const char* root = std::getenv("TRESSAVO_TEST_ROOT");
  ASSERT_NE(root, nullptr);
  RecordingHandler handler{std::filesystem::path(root)};
  struct Case {
    std::string text, opened;
  };
  // Dollar signs, quotes, backticks and semicolons must arrive as plain text, which shows that no
  // shell evaluates the link on its way. Blanks at the ends are trimmed, and an upper-case scheme
  // is kept.
  const Case cases[] = {
      {"  https://example.com/a?b=1&c=$(id)  ", "https://example.com/a?b=1&c=$(id)"},
      {"https://example.com/it's;`x`", "https://example.com/it's;`x`"},
      {"MAILTO:ann@example.com", "MAILTO:ann@example.com"},
  };
  for (const Case& c : cases) {
    const auto opened = open_external(c.text);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_EQ(handler.wait_for_link(), c.opened);
  }
  // A refused link reaches no handler.
  EXPECT_EQ(open_external("file:///etc/passwd").error().code, "VALIDATION_ERROR");
}

// main() sets TRESSAVO_TEST_OURS through set_own_environment, and TRESSAVO_TEST_PERSONS as the
// person did before the program asked for its own value.
TEST(OpenExternal, TheProgramSeesThePersonsEnvironmentNotOurs) {
  const char* root = std::getenv("TRESSAVO_TEST_ROOT");
  ASSERT_NE(root, nullptr);
  // The program itself still has its own value; only the started handler must not see it.
  EXPECT_STREQ(std::getenv("TRESSAVO_TEST_OURS"), "ours");
  RecordingHandler handler{std::filesystem::path(root),
                           {"TRESSAVO_TEST_OURS", "TRESSAVO_TEST_PERSONS"}};
  ASSERT_TRUE(open_external("https://example.com/").has_value());
  // The first variable is empty for the handler, leaving just its "|". The second is back to
  // persons, although this process itself sees ours for it.
  EXPECT_EQ(handler.wait_for_link(), "|persons|https://example.com/");
}

TEST(OpenExternal, NoHandlerIsAnInternalError) {
  const auto opened = open_external("http://example.com/");  // only https and mailto have one
  ASSERT_FALSE(opened.has_value());
  // A link that passes the checks but cannot be opened gives INTERNAL, as opposed to the
  // VALIDATION_ERROR of a refused one.
  EXPECT_EQ(opened.error().code, "INTERNAL");
  EXPECT_FALSE(opened.error().message.empty());
}

// Run a second time with no session bus at all (TRESSAVO_TEST_NO_BUS set, the bus address
// disabled): every facility says so once and the caller goes on.
TEST(NoSessionBus, EveryFacilityLogsOnceAndGoesOn) {
  if (!std::getenv("TRESSAVO_TEST_NO_BUS")) GTEST_SKIP() << "runs only without a session bus";
  captured_logs.clear();
  DesktopNotifier notifier;
  LauncherBadge badge("org.velmora.tressavo.desktop");
  const ShowOutcome first = show_and_wait(notifier, "a", "b");
  ASSERT_TRUE(first.done);
  EXPECT_EQ(first.result, std::unexpected(std::string("no session bus")));
  show_and_wait(notifier, "c", "d");
  // The main context is not run after these two calls, so a line they log counts only if it is
  // written before they return.
  badge.set(3);
  badge.set(0);
  EXPECT_EQ(count_logs("no session bus"), 1);
  EXPECT_EQ(count_logs("notification failed"), 1);
}

}  // namespace

// The desktop's per-user folders point into a scratch folder before GLib reads them, so nothing
// of the user's own desktop is read or changed.
int run_second_launch_if_asked(int argc, char** argv);

int main(int argc, char** argv) {
  // Comes first because a second launch runs this same program: it must only hand over its command
  // line, not set up folders or run the tests again. A negative status means an ordinary test run.
  if (const int status = run_second_launch_if_asked(argc, argv); status >= 0) return status;
  // Lives until main returns, so the folders outlast the tests.
  tressavo::testing::TempDir root;
  const auto p = root.path();
  for (const char* sub : {"home", "data", "config", "cache", "runtime"})
    std::filesystem::create_directories(p / sub);
  ::setenv("TRESSAVO_TEST_ROOT", p.c_str(), 1);
  ::setenv("HOME", (p / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (p / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (p / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (p / "runtime").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (p / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (p / "config").c_str(), 1);
  ::setenv("TRESSAVO_TEST_PERSONS", "persons", 1);
  // Called after setenv, so there is a person's value to give back to started programs.
  // TRESSAVO_TEST_OURS gets no such value here, so a handler sees it as empty.
  set_own_environment("TRESSAVO_TEST_PERSONS", "ours");
  set_own_environment("TRESSAVO_TEST_OURS", "ours");
  tressavo::common::set_log_sink(&capture_log);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
