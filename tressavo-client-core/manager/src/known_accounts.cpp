/*
 * Keeps a list of account hints (issuer, subject and email) as one JSON text inside a single
 * secret. Each change reads the whole list, edits it and writes it all back, so remembering and
 * forgetting hold the caller's mutex for the full cycle; without it, two changes at once could
 * lose one of them. Reading and writing go through a pair of functions, which keeps the index
 * logic apart from the store behind it.
 */
#include "tressavo/core/manager/known_accounts.hpp"

#include <algorithm>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"
#include "tressavo/core/model/codec.hpp"

namespace tressavo::core::manager {

using model::CoreError;

namespace {

struct Index {
  std::vector<Hint> accounts;
  friend bool operator==(const Index&, const Index&) = default;
};

}  // namespace

constexpr auto wire_schema(wire::Tag<Hint>) {
  using namespace wire::fields;
  return wire::record("Hint", req("issuer", &Hint::issuer), req("sub", &Hint::sub),
                      req("email", &Hint::email));
}

namespace {

constexpr auto wire_schema(wire::Tag<Index>) {
  using namespace wire::fields;
  return wire::record("Index", req("accounts", &Index::accounts));
}

std::unexpected<CoreError> index_error(std::string_view message) {
  return std::unexpected(CoreError::store("rAreda account index: " + std::string(message)));
}

void log_unavailable(const CoreError& e) {
  common::log_warn("rAreda account suggestion unavailable", {{"error", e.text()}});
}

}  // namespace

common::Result<std::vector<Hint>, CoreError> decode_account_index(std::string_view text) {
  auto index = wire::decode_json_text<Index>(text);
  if (!index) return index_error(index.error().message());
  return std::move(index->accounts);
}

std::string encode_account_index(const std::vector<Hint>& hints) {
  return wire::encode_json_text(Index{hints});
}

// The returned functions refer to the secret store instead of owning it, so it must outlive them.
IndexSecret secret_store_index(velmora::account::SecretStore& secrets) {
  IndexSecret s;
  s.get =
      [&secrets]() -> common::Result<std::optional<std::string>, velmora::account::AccountError> {
    auto v = TRY(secrets.get(KNOWN_ACCOUNTS_KEY));
    // A secret that does not exist yet is no error: it comes back empty, and load_account_index
    // turns that into an empty list.
    if (!v) return std::optional<std::string>{};
    return std::optional<std::string>(v->expose());
  };
  s.set = [&secrets](const std::string& text) {
    return secrets.set(KNOWN_ACCOUNTS_KEY, common::Secret(text));
  };
  return s;
}

common::Result<std::vector<Hint>, CoreError> load_account_index(const IndexSecret& secret) {
  auto text = TRY(secret.get());
  if (!text) return std::vector<Hint>{};
  return decode_account_index(*text);
}

common::Result<void, CoreError> save_account_index(const IndexSecret& secret,
                                                   const std::vector<Hint>& hints) {
  TRY_VOID(secret.set(encode_account_index(hints)));
  return {};
}

common::Result<void, CoreError> remember_known_account(const IndexSecret& secret,
                                                       std::mutex& index_lock,
                                                       const Hint& account) {
  std::lock_guard lock(index_lock);
  // The work sits in a lambda so that each early return, including those made by TRY, passes the
  // single log line below.
  auto result = [&]() -> common::Result<void, CoreError> {
    auto hints = TRY(load_account_index(secret));
    // Issuer and subject together name an account, as a subject is unique only within its issuer.
    // The email can change, so it is updated in place, and an unchanged one writes nothing.
    auto it = std::find_if(hints.begin(), hints.end(), [&](const Hint& h) {
      return h.issuer == account.issuer && h.sub == account.sub;
    });
    if (it != hints.end()) {
      if (it->email == account.email) return {};
      it->email = account.email;
      return save_account_index(secret, hints);
    }
    // The limit applies only to a new entry: with a full list, a known account can still change
    // its email. No older entry is pushed out to make room.
    if (hints.size() >= KNOWN_ACCOUNTS_LIMIT)
      return std::unexpected(CoreError::store("rAreda account index is full"));
    hints.push_back(account);
    return save_account_index(secret, hints);
  }();
  if (!result) log_unavailable(result.error());
  return result;
}

common::Result<void, CoreError> forget_known_account(const IndexSecret& secret,
                                                     std::mutex& index_lock,
                                                     std::string_view issuer,
                                                     std::string_view sub) {
  std::lock_guard lock(index_lock);
  auto hints = TRY(load_account_index(secret));
  // Forgetting an unknown account succeeds and writes the same list back. An index that cannot be
  // read returns its error above, before the write could replace it.
  std::erase_if(hints, [&](const Hint& h) { return h.issuer == issuer && h.sub == sub; });
  return save_account_index(secret, hints);
}

}  // namespace tressavo::core::manager
