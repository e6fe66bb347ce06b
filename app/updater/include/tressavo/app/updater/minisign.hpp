#pragma once
// Verification of minisign signatures on libsodium. A signature file has four lines: an
// untrusted comment, the base64 of algorithm (2) + key id (8) + Ed25519 signature (64), the
// "trusted comment: " line and the base64 of a global signature over signature + comment,
// which is what makes the comment trustworthy. "ED" signs the BLAKE2b-512 hash of the file,
// the legacy "Ed" the file itself.
#include "tressavo/common/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tressavo::app::updater {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The base64 line of a public-key file, or the whole file (its comment line is skipped).
common::Result<MinisignKey, std::string> parse_minisign_key(std::string_view text);

// The text of a .minisig file.
common::Result<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Key id and the global signature over the trusted comment: all that can be checked before the
// signed file is at hand. The texts name what failed, never key material.
common::Result<void, std::string> verify_trusted_comment(const MinisignKey& key,
                                                         const MinisignSignature& sig);

// The full check over bytes in memory (trusted comment included).
common::Result<void, std::string> verify_minisign(const MinisignKey& key,
                                                  const MinisignSignature& sig,
                                                  std::span<const unsigned char> message);

// The full check over a file, read in pieces for "ED" and mapped for the legacy form, so a large
// package is never copied into memory.
common::Result<void, std::string> verify_minisign_file(const MinisignKey& key,
                                                       const MinisignSignature& sig,
                                                       const std::filesystem::path& file);

// The version a trusted comment names, from its "version:<v>" field (fields are separated by
// spaces or tabs); none when there is no such field.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace tressavo::app::updater
