/*
 * Keeps secrets in the desktop keyring through libsecret, each item found by a pair of attributes,
 * the service name and the key. Each operation gets a service proxy and checks for a locked
 * keyring before it touches a secret, returning an error instead of waiting on an unlock prompt.
 * An empty search result is ambiguous, so get and remove then ask whether the default collection
 * is locked before they report that nothing is there. GLib objects and errors are mostly held in
 * unique_ptr with small deleters, so the early returns made by TRY release them.
 */
#include <libsecret/secret.h>

#include <memory>

#include "tressavo/common/result.hpp"
#include "velmora/account/secret_store.hpp"

namespace velmora::account {
namespace {

// Static because callers receive a pointer to it. The entry with a null name ends the attribute
// list. Under SECRET_SCHEMA_NONE the schema name takes part in matching, so items stored under
// another name would no longer be found.
const SecretSchema* schema() {
  static const SecretSchema s = {"org.velmora.tressavo.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// unique_ptr does not call its deleter for a null pointer, so this and the deleters below need no
// null check.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct UnrefObject {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
// Drops the reference held on each item as well as the list nodes; g_list_free alone would leak
// the items.
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

// Takes ownership of raw, which may be null; the fallback text then stands in for the message. The
// message is turned into a string before e frees the error.
AccountError take_error(GError* raw, std::string_view fallback) {
  std::unique_ptr<GError, GErrorFree> e(raw);
  return AccountError::secret_store(e && e->message ? std::string(e->message)
                                                    : std::string(fallback));
}

constexpr std::string_view kLocked = "the keyring is locked";

Result<std::unique_ptr<SecretService, UnrefObject>, AccountError> service_proxy() {
  GError* err = nullptr;
  SecretService* s =
      secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                              SECRET_SERVICE_LOAD_COLLECTIONS),
                              nullptr, &err);
  if (!s) return std::unexpected(take_error(err, "no secret service"));
  return std::unique_ptr<SecretService, UnrefObject>(s);
}

// The items stored under (service, key), without unlocking anything.
Result<std::unique_ptr<GList, ListFree>, AccountError> find_items(SecretService* service,
                                                                  const std::string& svc,
                                                                  const std::string& key,
                                                                  bool load_secrets) {
  // The attribute names must match those in schema(), and the closing nullptr ends the variable
  // argument list.
  std::unique_ptr<GHashTable, HashUnref> attrs(
      secret_attributes_build(schema(), "service", svc.c_str(), "key", key.c_str(), nullptr));
  GError* err = nullptr;
  const auto flags = load_secrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE;
  // Without SECRET_SEARCH_ALL the search stops at one match, and any_locked could miss a locked
  // duplicate.
  GList* items = secret_service_search_sync(
      service, schema(), attrs.get(), static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL),
      nullptr, &err);
  // Failure is judged by err, not by items: a null GList is simply the empty list, and callers see
  // it as a null unique_ptr.
  if (err) return std::unexpected(take_error(err, "search failed"));
  return std::unique_ptr<GList, ListFree>(items);
}

bool any_locked(GList* items) {
  for (GList* l = items; l; l = l->next) {
    if (secret_item_get_locked(SECRET_ITEM(l->data))) return true;
  }
  return false;
}

// Whether the default collection, where this store keeps its items, is locked. A keyring that
// is still locked since its daemon started shows none of its items to a search, so "nothing
// found" there means "cannot tell", not "nothing stored".
Result<bool, AccountError> default_collection_locked(SecretService* service) {
  GError* err = nullptr;
  std::unique_ptr<SecretCollection, UnrefObject> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err));
  if (err) return std::unexpected(take_error(err, "no default keyring"));
  // With no default collection and no error the answer is false, so get reports nothing stored and
  // remove succeeds. KeyringSecrets::set treats the same case as an error.
  return collection && secret_collection_get_locked(collection.get());
}

}  // namespace

// Three outcomes must stay apart: a value, an empty optional when an unlocked keyring has no
// match, and an error when the keyring is locked or the secret is unreadable. If several items
// match, the first one in the list is used.
Result<std::optional<Secret>, AccountError> KeyringSecrets::get(std::string_view key) {
  auto service = TRY(service_proxy());
  auto items = TRY(find_items(service.get(), service_, std::string(key), true));
  if (!items) {
    auto locked = TRY(default_collection_locked(service.get()));
    if (locked) return std::unexpected(AccountError::secret_store(kLocked));
    return std::optional<Secret>();
  }
  if (any_locked(items.get())) return std::unexpected(AccountError::secret_store(kLocked));
  SecretValue* value = secret_item_get_secret(SECRET_ITEM(items.get()->data));
  if (!value) return std::unexpected(AccountError::secret_store("secret could not be read"));
  const gchar* text = secret_value_get_text(value);
  std::optional<Secret> out;
  // The text belongs to value, so the Secret has to be built before the unref below. A null text
  // means the stored secret is not of a text type.
  if (text) out = Secret(text);
  secret_value_unref(value);
  if (!out) return std::unexpected(AccountError::secret_store("secret is not text"));
  return out;
}

Result<void, AccountError> KeyringSecrets::set(std::string_view key, const Secret& value) {
  auto service = TRY(service_proxy());
  // Storing into a locked collection would open an unlock prompt and block until someone
  // answers it; refuse instead.
  GError* err = nullptr;
  std::unique_ptr<SecretCollection, UnrefObject> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err));
  if (err) return std::unexpected(take_error(err, "no default keyring"));
  if (!collection) return std::unexpected(AccountError::secret_store("no default keyring"));
  if (secret_collection_get_locked(collection.get())) {
    return std::unexpected(AccountError::secret_store(kLocked));
  }
  // A string_view need not end in a null byte, and the C calls below need one.
  const std::string k(key);
  // The label is for people browsing the keyring; lookups go by the attributes alone.
  const std::string label = service_ + " " + k;
  // An item with the same attributes is replaced rather than added beside the old one, which makes
  // set an overwrite. err is still null here, as GLib requires, because the earlier call returned
  // on error.
  if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  value.expose().c_str(), nullptr, &err, "service",
                                  service_.c_str(), "key", k.c_str(), nullptr)) {
    return std::unexpected(take_error(err, "store failed"));
  }
  return {};
}

Result<void, AccountError> KeyringSecrets::remove(std::string_view key) {
  auto service = TRY(service_proxy());
  const std::string k(key);
  // Only the presence and lock state of the items matter here, so their secrets are not loaded.
  auto items = TRY(find_items(service.get(), service_, k, false));
  if (!items) {
    // Nothing may be deleted only because the locked keyring hides it.
    auto locked = TRY(default_collection_locked(service.get()));
    if (locked) return std::unexpected(AccountError::secret_store(kLocked));
    return {};
  }
  if (any_locked(items.get())) return std::unexpected(AccountError::secret_store(kLocked));
  GError* err = nullptr;
  secret_password_clear_sync(schema(), nullptr, &err, "service", service_.c_str(), "key", k.c_str(),
                             nullptr);
  // The boolean result of the clear call is also false when nothing was removed, so only err tells
  // a failure.
  if (err) return std::unexpected(take_error(err, "delete failed"));
  return {};
}

}  // namespace velmora::account
