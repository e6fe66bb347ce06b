#pragma once
// The short list of identities signed in on this device (issuer, subject, e-mail address), kept
// as one secret. Kept only on platforms whose shell offers them as account suggestions.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/core/model/errors.hpp"
#include "velmora/account/account_error.hpp"
#include "velmora/account/secret_store.hpp"

namespace tressavo::core::manager {

inline constexpr std::string_view KNOWN_ACCOUNTS_KEY = "rareda:accounts:v1";
inline constexpr std::size_t KNOWN_ACCOUNTS_LIMIT = 100;

struct Hint {
  std::string issuer;
  std::string sub;
  std::string email;
  friend bool operator==(const Hint&, const Hint&) = default;
};

// The stored text: {"accounts": [...]} (or that object as the one element of an array).
// Failure: CoreError::Store "rAreda account index: {decoder's message}".
common::Result<std::vector<Hint>, model::CoreError> decode_account_index(std::string_view text);
// Compact: {"accounts":[{"issuer":…,"sub":…,"email":…},…]}.
std::string encode_account_index(const std::vector<Hint>& hints);

// The secret the index lives in, as the secret store offers it.
struct IndexSecret {
  std::function<common::Result<std::optional<std::string>, velmora::account::AccountError>()> get;
  std::function<common::Result<void, velmora::account::AccountError>(const std::string&)> set;
};

// The index as one secret of the store, under KNOWN_ACCOUNTS_KEY.
IndexSecret secret_store_index(velmora::account::SecretStore& secrets);

// Nothing stored: an empty list.
common::Result<std::vector<Hint>, model::CoreError> load_account_index(const IndexSecret& secret);
common::Result<void, model::CoreError> save_account_index(const IndexSecret& secret,
                                                          const std::vector<Hint>& hints);

// Adds or updates the account's entry under `index_lock`. Never fails the caller: a failure is
// logged as "rAreda account suggestion unavailable" and returned for tests.
common::Result<void, model::CoreError> remember_known_account(const IndexSecret& secret,
                                                              std::mutex& index_lock,
                                                              const Hint& account);
// Removes every entry of (issuer, sub) and saves the rest, also when nothing was removed.
common::Result<void, model::CoreError> forget_known_account(const IndexSecret& secret,
                                                            std::mutex& index_lock,
                                                            std::string_view issuer,
                                                            std::string_view sub);

}  // namespace tressavo::core::manager
