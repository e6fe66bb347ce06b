/*
 * Reads minisign keys and signatures and checks them with Ed25519. The two parsers turn text into
 * fixed-size arrays, and both full checks begin with verify_trusted_comment, so a wrong key or an
 * altered comment is refused before the message is hashed or the package opened. What follows
 * depends on `prehashed`: the signature is checked against a 64-byte hash or against the message
 * itself. signed_version only picks a field out of a comment and checks no signature, so its
 * answer counts for something only after a check has succeeded.
 */
#include "tressavo/app/updater/minisign.hpp"
#include "tressavo/common/unique_fd.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tressavo::app::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

bool sodium_ready() {
  // A function-local static is initialised once even with several threads calling, and the result
  // is kept for later calls.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string_view trim_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits into lines on "\n" (a trailing "\r" is dropped), keeping empty ones.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(trim_line_end(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

common::Result<std::vector<unsigned char>, std::string> base64_decode(std::string_view b64,
                                                                      std::size_t expected_len) {
  std::vector<unsigned char> out(expected_len + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Success takes three things: valid base64, nothing left after it and exactly the expected
  // length. The length check is what makes the fixed offsets in the callers' memcpy calls valid.
  // No characters are skipped, so a space or line break inside the text fails.
  if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size() || len != expected_len) {
    return std::unexpected("bad base64");
  }
  out.resize(len);
  return out;
}

bool verify_detached(const std::array<unsigned char, 64>& sig, const unsigned char* msg,
                     std::size_t len, const MinisignKey& key) {
  return crypto_sign_verify_detached(sig.data(), msg, len, key.public_key.data()) == 0;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

common::Result<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
  if (!sodium_ready()) return std::unexpected("libsodium could not start");
  std::string_view line;
  // The first line that is neither empty nor a comment is taken as the key, and later lines are
  // not looked at. If there is none, `line` stays empty and fails the length check below.
  for (auto l : lines_of(text)) {
    l = trim_spaces(l);
    if (l.empty() || l.starts_with(untrusted_prefix)) continue;
    line = l;
    break;
  }
  // 42 bytes, which is 56 base64 characters: algorithm at 0, key id at 2, public key at 10.
  auto raw = base64_decode(line, 2 + 8 + 32);
  if (!raw) return std::unexpected("invalid minisign public key");
  // A key carries "Ed" whichever form its signatures take; "ED" occurs in signatures alone.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected("unsupported minisign public key algorithm");
  }
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

common::Result<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  if (!sodium_ready()) return std::unexpected("libsodium could not start");
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected("malformed minisign signature");
  }
  // Empty lines after the fourth are tolerated, anything else there is refused.
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!lines[i].empty()) return std::unexpected("malformed minisign signature");
  }
  // 74 bytes, or 100 base64 characters with padding: algorithm at 0, key id at 2, signature at 10.
  auto raw = base64_decode(trim_spaces(lines[1]), 2 + 8 + 64);
  if (!raw) return std::unexpected("malformed minisign signature");
  MinisignSignature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return std::unexpected("unsupported minisign signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Not trimmed of spaces, unlike the base64 lines: the global signature covers the comment byte
  // for byte, so dropping one trailing space would make it fail.
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  auto global = base64_decode(trim_spaces(lines[3]), 64);
  if (!global) return std::unexpected("malformed minisign signature");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

common::Result<void, std::string> verify_trusted_comment(const MinisignKey& key,
                                                         const MinisignSignature& sig) {
  if (!sodium_ready()) return std::unexpected("libsodium could not start");
  // The id is not proof of anything, it merely gives a clearer error than a failed signature would
  // when the key is another one.
  if (sig.key_id != key.key_id) return std::unexpected("signature made with a different key");
  // The signed bytes are the 64 raw signature bytes followed by the comment without its "trusted
  // comment: " prefix; a comment of 20 bytes makes 84. This ties the comment to that one
  // signature, so it cannot be moved to another.
  std::vector<unsigned char> signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!verify_detached(sig.global_signature, signed_part.data(), signed_part.size(), key)) {
    return std::unexpected("trusted comment signature verification failed");
  }
  return {};
}

common::Result<void, std::string> verify_minisign(const MinisignKey& key,
                                                  const MinisignSignature& sig,
                                                  std::span<const unsigned char> message) {
  TRY_VOID(verify_trusted_comment(key, sig));
  bool valid;
  if (sig.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // Unkeyed and at the full 64-byte length; a shorter hash would be a different message and
    // would not verify.
    crypto_generichash(hash, sizeof hash, message.data(), message.size(), nullptr, 0);
    valid = verify_detached(sig.signature, hash, sizeof hash, key);
  } else {
    valid = verify_detached(sig.signature, message.data(), message.size(), key);
  }
  if (!valid) return std::unexpected("signature verification failed");
  return {};
}

common::Result<void, std::string> verify_minisign_file(const MinisignKey& key,
                                                       const MinisignSignature& sig,
                                                       const std::filesystem::path& file) {
  TRY_VOID(verify_trusted_comment(key, sig));
  common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno_text("open package"));
  bool valid;
  if (sig.prehashed) {
    crypto_generichash_state state;
    // The length given here must equal the one given to crypto_generichash_final. Feeding the file
    // in pieces yields the same hash as verify_minisign gets in one call.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      // An interrupted read is repeated; 0 means the end of the file, and a short read is simply
      // hashed as it is.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno_text("read package"));
      if (n == 0) break;
      crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
    }
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    valid = verify_detached(sig.signature, hash, sizeof hash, key);
  } else {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text("stat package"));
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file is checked as an empty message without a
    // mapping.
    if (size == 0) {
      valid = verify_detached(sig.signature, nullptr, 0, key);
    } else {
      // The legacy form needs the whole message in one contiguous block, which a mapping gives
      // without loading it all at once. The file must not shrink meanwhile, as touching a page
      // beyond its new end raises SIGBUS.
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
      if (map == MAP_FAILED) return std::unexpected(errno_text("map package"));
      valid = verify_detached(sig.signature, static_cast<const unsigned char*>(map), size, key);
      ::munmap(map, size);
    }
  }
  if (!valid) return std::unexpected("signature verification failed");
  return {};
}

std::optional<std::string> signed_version(std::string_view comment) {
  constexpr std::string_view field = "version:";
  // Each round skips blanks and cuts one field. In "timestamp:5\tversion:1.2.3" the first field
  // does not match and is removed, then the second gives "1.2.3". The name must stand at the start
  // of a field, so "xversion:1" does not count; the first match wins, and a bare "version:" gives
  // an empty text rather than none.
  while (!comment.empty()) {
    const auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const auto end = comment.find_first_of(" \t");
    const auto token = comment.substr(0, end);
    if (token.starts_with(field)) return std::string(token.substr(field.size()));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return std::nullopt;
}

}  // namespace tressavo::app::updater
