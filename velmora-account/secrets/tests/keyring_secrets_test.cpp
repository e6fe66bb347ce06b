// Against a real gnome-keyring on a private session bus started by the test.
#include <libsecret/secret.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "tressavo/testing/peer_process.hpp"
#include "tressavo/testing/temp_dir.hpp"
#include "velmora/account/secret_store.hpp"

namespace velmora::account {
namespace {

using tressavo::testing::find_on_path;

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
    bus = std::make_unique<tressavo::testing::PeerProcess>(std::vector<std::string>{
        "dbus-run-session", "--", "sh", "-c",
        "echo \"$DBUS_SESSION_BUS_ADDRESS\"; printf test-password | gnome-keyring-daemon "
        "--unlock --components=secrets >/dev/null 2>&1; echo ready; read line"});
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

}  // namespace
}  // namespace velmora::account
