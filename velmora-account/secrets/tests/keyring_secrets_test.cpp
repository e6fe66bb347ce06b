// Against a real gnome-keyring on a private session bus started by the test.
#include <libsecret/secret.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tressavo/testing/peer_process.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

namespace velmora::account {
namespace {

using tressavo::testing::find_on_path;

// A session bus that starts no service on demand, for a keyring daemon the test runs itself.
std::filesystem::path write_bus_config(const std::filesystem::path& dir) {
  const auto path = dir / "bus.conf";
  std::ofstream(path) << R"(<busconfig><type>session</type>
<listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>)";
  return path;
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_on_path("dbus-run-session") || !find_on_path("gnome-keyring-daemon")) {
      GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon missing: run scripts/setup";
    }
    // The keyring file lands in this folder, and no unlock prompt may find a display.
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // The daemon is the script's own child, in the foreground, and the bus activates nothing: a
    // daemon the bus started on demand (when the first call beat the daemon's registration)
    // would outlive the bus and hold the test's output open.
    bus = std::make_unique<tressavo::testing::PeerProcess>(std::vector<std::string>{
        "dbus-run-session", "--config-file=" + write_bus_config(home.path()).string(), "--", "sh",
        "-c",
        "echo \"$DBUS_SESSION_BUS_ADDRESS\"; printf test-password | gnome-keyring-daemon "
        "--foreground --unlock --components=secrets >/dev/null 2>&1 & d=$!; "
        "gdbus wait --session --timeout 20 org.freedesktop.secrets; echo ready; "
        "read line; kill $d; wait $d"});
    const std::string address = bus->read_line();
    ASSERT_FALSE(address.empty());
    ASSERT_EQ(bus->read_line(), "ready");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    if (bus) bus->stop();
  }

  tressavo::testing::TempDir home;
  std::unique_ptr<tressavo::testing::PeerProcess> bus;
};

void lock_default_collection() {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  secret_service_lock_sync(service, objects, nullptr, nullptr, &err);
  g_list_free(objects);
  ASSERT_EQ(err, nullptr) << err->message;
  g_object_unref(collection);
  g_object_unref(service);
}

// One bus for the whole sequence: libsecret keeps its first connection for the process.
TEST_F(KeyringTest, StoreReadOverwriteDeleteThenLocked) {
  KeyringSecrets store("org.velmora.tressavo.test");
  KeyringSecrets other("org.velmora.tressavo.other");
  const std::string key = "tressavo-session:0190a1b2";
  EXPECT_EQ(store.get(key).value(), std::nullopt);
  EXPECT_TRUE(store.remove(key)) << "deleting nothing is done";

  ASSERT_TRUE(store.set(key, Secret("first")));
  EXPECT_EQ(store.get(key).value()->expose(), "first");
  ASSERT_TRUE(store.set(key, Secret("second")));
  EXPECT_EQ(store.get(key).value()->expose(), "second");
  EXPECT_EQ(other.get(key).value(), std::nullopt) << "another service's items stay apart";

  ASSERT_TRUE(store.remove(key));
  EXPECT_EQ(store.get(key).value(), std::nullopt);

  ASSERT_TRUE(store.set(key, Secret("kept")));
  lock_default_collection();
  const AccountError locked = AccountError::secret_store("the keyring is locked");
  EXPECT_EQ(store.get(key), std::unexpected(locked));
  EXPECT_EQ(store.set(key, Secret("x")), std::unexpected(locked));
  EXPECT_EQ(store.remove(key), std::unexpected(locked));
}

// The keyring is locked when the program starts: its daemon was started again (as at login
// without the password) after the item was stored. Such a keyring shows no item to a search,
// and the store must say it is locked rather than that nothing is stored, or the account would
// silently need a new sign-in.
TEST(KeyringLockedAtStart, ReadAndDeleteSayLockedNotAbsent) {
  if (!find_on_path("dbus-run-session") || !find_on_path("gnome-keyring-daemon")) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon missing: run scripts/setup";
  }
  tressavo::testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // The unlocked daemon stores the item; once the test leaves the file "stored" it ends and a
  // daemon started without the password finds the keyring file locked. Both are the script's
  // own children and end with it. The bus starts no service on demand: an activated daemon
  // would outlive the bus (and hold the test's output open).
  const auto stored_mark = home.path() / "stored";
  const auto bus_config = write_bus_config(home.path());
  tressavo::testing::PeerProcess bus(
      {"dbus-run-session", "--config-file=" + bus_config.string(), "--", "sh", "-c",
       "echo \"$DBUS_SESSION_BUS_ADDRESS\"; printf test-password | gnome-keyring-daemon "
       "--foreground --unlock --components=secrets >/dev/null 2>&1 & d=$!; "
       "gdbus wait --session --timeout 20 org.freedesktop.secrets; echo ready; "
       "while [ ! -e \"$1\" ]; do sleep 0.1; done; kill $d; wait $d; gnome-keyring-daemon "
       "--foreground --components=secrets >/dev/null 2>&1 & d=$!; "
       "gdbus wait --session --timeout 20 org.freedesktop.secrets; echo restarted; "
       "read line; kill $d; wait $d",
       "sh", stored_mark.string()});
  const std::string address = bus.read_line();
  ASSERT_FALSE(address.empty());
  ASSERT_EQ(bus.read_line(), "ready");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  const std::string key = "tressavo-session:0190a1b2";
  // libsecret keeps its first connection for the process: the writer is a child of its own.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    KeyringSecrets store("org.velmora.tressavo.test");
    ::_exit(store.set(key, Secret("kept")) && store.get(key).value() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unlocked write failed";
  std::ofstream(stored_mark) << "1";
  ASSERT_EQ(bus.read_line(), "restarted");

  KeyringSecrets store("org.velmora.tressavo.test");
  const AccountError locked = AccountError::secret_store("the keyring is locked");
  EXPECT_EQ(store.get(key), std::unexpected(locked));
  EXPECT_EQ(store.get("tressavo-session:never-stored"), std::unexpected(locked))
      << "a locked keyring cannot tell that nothing is stored";
  EXPECT_EQ(store.remove(key), std::unexpected(locked));
  bus.stop();
}

}  // namespace
}  // namespace velmora::account
