#pragma once
// Where session tokens, refresh tokens and guest identities live: never in the JSON files of the
// data directory. The desktop keyring normally; a folder of private files when the application
// runs with a data-directory override (tests, portable setups).
//
// The operations block (a D-Bus round trip, a small file with fsync): async tasks call them
// through on_blocking_pool, never on the runtime's own threads.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/common/secret.hpp"
#include "velmora/account/account_error.hpp"

namespace velmora::account {

using tressavo::common::Secret;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // None when nothing is stored under the key.
  virtual Result<std::optional<Secret>, AccountError> get(std::string_view key) = 0;
  // Replaces an existing value; a failed write leaves the earlier value in place.
  virtual Result<void, AccountError> set(std::string_view key, const Secret& value) = 0;
  // A key with nothing stored is not an error.
  virtual Result<void, AccountError> remove(std::string_view key) = 0;
};

// The desktop keyring (Secret Service over D-Bus, through libsecret). Items carry the
// attributes "service" (the application's identifier) and "key". A locked keyring is reported
// as an error instead of opening an unlock prompt from a background thread.
class KeyringSecrets final : public SecretStore {
 public:
  static constexpr std::string_view default_service = "org.velmora.tressavo";
  explicit KeyringSecrets(std::string service = std::string(default_service))
      : service_(std::move(service)) {}

  Result<std::optional<Secret>, AccountError> get(std::string_view key) override;
  Result<void, AccountError> set(std::string_view key, const Secret& value) override;
  Result<void, AccountError> remove(std::string_view key) override;

 private:
  std::string service_;
};

// One file per key in `folder` (mode 0700, files 0600), written to a ".new" sibling, synced and
// renamed into place.
class FileSecrets final : public SecretStore {
 public:
  explicit FileSecrets(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Keys are 1 to 128 bytes of ASCII letters, digits, "-", ":" and "_"; else "illegal secret
  // key". The file name maps ":" to "_" and "_" to "%5F", so distinct keys never share a file.
  Result<std::filesystem::path, AccountError> key_path(std::string_view key) const;

  Result<std::optional<Secret>, AccountError> get(std::string_view key) override;
  Result<void, AccountError> set(std::string_view key, const Secret& value) override;
  Result<void, AccountError> remove(std::string_view key) override;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// The store of this run: files in "secrets" under a data-directory override, else the keyring.
std::shared_ptr<SecretStore> choose_secret_store(
    const std::optional<std::filesystem::path>& data_dir_override);

// Every character that is not an ASCII letter, digit or "-" becomes "_".
std::string sanitize_key_part(std::string_view text);

// The key of an account's refresh token: "refresh:" and the SHA-256 (hex) of the issuer URL
// text and the subject, length-prefixed, so two distinct (issuer, subject) pairs never share a
// key however they are spelled.
std::string refresh_token_key(std::string_view server, std::string_view user);

// Runs a blocking call on `pool` and resumes on the caller's executor.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> on_blocking_pool(boost::asio::any_io_executor pool,
                                                                 F call) {
  auto home = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(pool, boost::asio::use_awaitable);
  auto result = call();
  co_await boost::asio::post(home, boost::asio::use_awaitable);
  co_return result;
}

}  // namespace velmora::account
