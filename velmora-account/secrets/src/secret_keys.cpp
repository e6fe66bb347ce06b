#include <openssl/sha.h>

#include "velmora/account/secret_store.hpp"

namespace velmora::account {

std::string sanitize_key_part(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out.push_back(plain ? static_cast<char>(c) : '_');
    // One "_" per character: skip the continuation bytes of a UTF-8 sequence.
    ++i;
    if (c >= 0x80) {
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

std::string refresh_token_key(std::string_view server, std::string_view user) {
  // Sanitising and cutting both texts (the obvious readable key) maps distinct accounts to
  // one key ("a.b" and "a_b"); a digest of both, each prefixed by its length, cannot.
  std::string material = std::to_string(server.size());
  material.push_back(':');
  material.append(server);
  material.append(std::to_string(user.size()));
  material.push_back(':');
  material.append(user);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string key = "refresh:";
  for (unsigned char b : digest) {
    key.push_back(hex[b >> 4]);
    key.push_back(hex[b & 15]);
  }
  return key;
}

std::shared_ptr<SecretStore> choose_secret_store(
    const std::optional<std::filesystem::path>& data_dir_override) {
  if (data_dir_override) return std::make_shared<FileSecrets>(*data_dir_override / "secrets");
  return std::make_shared<KeyringSecrets>();
}

}  // namespace velmora::account
