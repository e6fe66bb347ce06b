// Signatures are made here with libsodium in the minisign file formats, so that every field can
// be damaged on purpose; the integration tests check the same verifier against the minisign
// program's own files.
#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "tressavo/app/updater/minisign.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::app::updater {
namespace {

// The encoded length libsodium reports includes the closing NUL, which sodium_bin2base64 also
// writes, so the string is made one longer than the text and pop_back drops that byte: 42 bytes
// give 56 characters plus the NUL.
std::string ms_b64(const unsigned char* p, std::size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Each signer draws its own random id and key pair, so two signers in one test stand for unrelated
// keys. Signing and encoding are separate steps, sign() then text(), to let a test change a field
// in between without anything being signed again.
struct MsSigner {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, 64> sk{};

  // sodium_init returns 0 the first time and 1 once the library is already set up, which happens
  // with every later signer; only a negative result is a failure.
  MsSigner() {
    EXPECT_GE(sodium_init(), 0);
    randombytes_buf(id.data(), id.size());
    crypto_sign_keypair(pk.data(), sk.data());
  }

  // The key line holds the two-byte mark, the id and the key: 2 + 8 + 32 = 42 bytes, which is 56
  // base64 characters without padding.
  std::string public_key_file() const {
    std::vector<unsigned char> raw = {'E', 'd'};
    raw.insert(raw.end(), id.begin(), id.end());
    raw.insert(raw.end(), pk.begin(), pk.end());
    return "untrusted comment: minisign public key\n" + ms_b64(raw.data(), raw.size()) + "\n";
  }

  // The signature file's fields in raw form, before base64, so that one byte of one field can be
  // flipped exactly.
  struct Parts {
    std::string alg = "ED";
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, 64> sig{};
    std::string comment;
    std::array<unsigned char, 64> global{};
  };

  // With prehashed the signature covers the 64-byte BLAKE2b hash of the message and the mark is
  // "ED"; without it the signature covers the message itself and the mark is "Ed".
  Parts sign(const std::string& message, bool prehashed, const std::string& comment) const {
    Parts p;
    p.alg = prehashed ? "ED" : "Ed";
    p.id = id;
    p.comment = comment;
    if (prehashed) {
      unsigned char h[64];
      crypto_generichash(h, 64, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), nullptr, 0);
      crypto_sign_detached(p.sig.data(), nullptr, h, 64, sk.data());
    } else {
      crypto_sign_detached(p.sig.data(), nullptr,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           sk.data());
    }
    // The global signature covers the 64 signature bytes followed by the trusted comment, so
    // changing either breaks it. The mark and the key id are outside it; damage to those has to be
    // caught by other checks.
    std::vector<unsigned char> g(p.sig.begin(), p.sig.end());
    g.insert(g.end(), comment.begin(), comment.end());
    crypto_sign_detached(p.global.data(), nullptr, g.data(), g.size(), sk.data());
    return p;
  }

  // Writes the four lines as the fields stand, damaged or not. The first base64 line holds 2 + 8 +
  // 64 = 74 bytes (100 characters), the second the 64 bytes of the global signature (88
  // characters).
  static std::string text(const Parts& p) {
    std::vector<unsigned char> raw(p.alg.begin(), p.alg.end());
    raw.insert(raw.end(), p.id.begin(), p.id.end());
    raw.insert(raw.end(), p.sig.begin(), p.sig.end());
    return "untrusted comment: signature from minisign secret key\n" +
           ms_b64(raw.data(), raw.size()) + "\ntrusted comment: " + p.comment + "\n" +
           ms_b64(p.global.data(), p.global.size()) + "\n";
  }
};

// The span only borrows the string's bytes, so the string must outlive its use.
std::span<const unsigned char> ms_bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Minisign, AcceptsBothFormsFromMemoryAndFromAFile) {
  const MsSigner signer;
  const auto key = parse_minisign_key(signer.public_key_file()).value();
  testing::TempDir dir;
  const std::string big(3 * 65536 + 17, 'x');  // several read pieces
  for (const std::string& message : {std::string(), std::string("package"), big}) {
    for (const bool prehashed : {true, false}) {
      const auto sig =
          parse_minisign_signature(MsSigner::text(signer.sign(message, prehashed, "version:0.2.0")))
              .value();
      EXPECT_EQ(sig.prehashed, prehashed);
      EXPECT_TRUE(verify_minisign(key, sig, ms_bytes(message)).has_value());
      const auto file = dir.path() / "pkg";
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the verifier opens the file. Opening it again in the next round empties the file
      // first.
      std::ofstream(file, std::ios::binary) << message;
      const auto ok = verify_minisign_file(key, sig, file);
      EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error()) << " size " << message.size();
    }
  }
}

TEST(Minisign, RefusesEveryDamagedPart) {
  const MsSigner signer, other;
  const auto key = parse_minisign_key(signer.public_key_file()).value();
  const std::string message = "the package bytes";
  struct Case {
    const char* what;
    std::function<void(MsSigner::Parts&, std::string&)> damage;
    const char* error;
  };
  // The error texts pin down which check speaks first. A flipped bit in the signature spoils both
  // signatures, yet the trusted comment's error is expected, so that one is reported ahead of the
  // package's. A changed package leaves the global signature intact and fails only at the last
  // check.
  const std::vector<Case> cases = {
      {"tampered package", [](auto&, std::string& m) { m[3] ^= 1; },
       "signature verification failed"},
      {"longer package", [](auto&, std::string& m) { m += "!"; }, "signature verification failed"},
      {"signature bit", [](MsSigner::Parts& p, auto&) { p.sig[10] ^= 1; },
       "trusted comment signature verification failed"},
      {"other key id", [](MsSigner::Parts& p, auto&) { p.id[0] ^= 1; },
       "signature made with a different key"},
      {"edited trusted comment", [](MsSigner::Parts& p, auto&) { p.comment = "version:9.9.9"; },
       "trusted comment signature verification failed"},
      {"global signature bit", [](MsSigner::Parts& p, auto&) { p.global[0] ^= 1; },
       "trusted comment signature verification failed"},
      {"prehashed mark on a legacy signature", [](MsSigner::Parts& p, auto&) { p.alg = "ED"; },
       "signature verification failed"},
      {"signed by another key under this id",
       [&](MsSigner::Parts& p, auto&) {
         // A complete, consistent signature by the other key, relabelled with this signer's id:
         // the id check passes, and the key itself must turn it away.
         p = other.sign(message, false, p.comment);
         p.id = signer.id;
       },
       "trusted comment signature verification failed"},
  };
  for (const auto& c : cases) {
    // Signed afresh for each case so that damage does not add up, and in the legacy form so that
    // the "ED" mark is really wrong for it.
    auto parts = signer.sign(message, false, "version:0.2.0");
    std::string m = message;
    c.damage(parts, m);
    const auto sig = parse_minisign_signature(MsSigner::text(parts));
    // The damaged text must still parse; otherwise the refusal would come from the parser and
    // prove nothing about verification.
    ASSERT_TRUE(sig.has_value()) << c.what;
    const auto r = verify_minisign(key, *sig, ms_bytes(m));
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(Minisign, RefusesMalformedFiles) {
  const MsSigner signer;
  const auto good = MsSigner::text(signer.sign("m", true, "c"));
  // Splits the good file into its four lines without their line ends, from which the bad files
  // below are put together again.
  const auto lines_of_good = [&] {
    std::vector<std::string> out;
    std::string line;
    for (char ch : good) {
      if (ch == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += ch;
      }
    }
    return out;
  }();
  auto unknown_alg = signer.sign("m", true, "c");
  unknown_alg.alg = "EX";
  // Cutting four base64 characters takes off three bytes, leaving 71 of 74; forty characters of
  // the global signature are only 30 bytes of 64. The other entries lack a line, have a wrong
  // comment prefix, carry a line too many or an unknown mark.
  const std::vector<std::string> bad = {
      "",
      lines_of_good[0] + "\n" + lines_of_good[1] + "\n" + lines_of_good[2] + "\n",
      "comment\n" + lines_of_good[1] + "\n" + lines_of_good[2] + "\n" + lines_of_good[3] + "\n",
      lines_of_good[0] + "\n" + lines_of_good[1] + "\ncomment: c\n" + lines_of_good[3] + "\n",
      lines_of_good[0] + "\n" + lines_of_good[1].substr(4) + "\n" + lines_of_good[2] + "\n" +
          lines_of_good[3] + "\n",
      lines_of_good[0] + "\n" + lines_of_good[1] + "\n" + lines_of_good[2] + "\n" +
          lines_of_good[3].substr(0, 40) + "\n",
      good + "extra line\n",
      MsSigner::text(unknown_alg),
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_minisign_signature(text).has_value()) << text;
  // The same file with CRLF line ends is still that file.
  std::string crlf;
  for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(parse_minisign_signature(crlf).has_value());
}

TEST(Minisign, ReadsPublicKeysAsLineOrFile) {
  const MsSigner signer;
  const auto file = signer.public_key_file();
  // Takes the second line without its line end: the first newline is at 38 and the file has 96
  // characters, so 96 - 38 - 2 = 56 are kept.
  const auto line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
  for (const auto& text : {file, line, "  " + line + "  "}) {
    const auto key = parse_minisign_key(text);
    ASSERT_TRUE(key.has_value()) << text;
    EXPECT_EQ(key->key_id, signer.id);
    EXPECT_EQ(key->public_key, signer.pk);
  }
  // Wrong lengths are refused in both directions: 20 characters decode to 15 bytes, and four more
  // than the full line to 45 instead of 42. "RWQ!" contains a character outside the base64
  // alphabet.
  for (const std::string& text : {std::string(), std::string("untrusted comment: x\n"),
                                  line.substr(0, 20), line + "AAAA", std::string("RWQ!")}) {
    EXPECT_FALSE(parse_minisign_key(text).has_value()) << text;
  }
}

TEST(Minisign, FindsTheSignedVersionField) {
  struct Case {
    const char* comment;
    std::optional<std::string> version;
  };
  // Fields may be parted by tabs or spaces, and the name must match from the start of a field:
  // "myversion:0.2.0" names no version.
  const Case cases[] = {
      {"version:0.2.0", "0.2.0"},
      {"timestamp:1700000000\tfile:tressavo\tversion:1.0.0-rc.1", "1.0.0-rc.1"},
      {"  version:0.2.0  platform:linux", "0.2.0"},
      {"timestamp:1700000000 file:tressavo", std::nullopt},
      {"myversion:0.2.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_version(c.comment), c.version) << c.comment;
}

}  // namespace
}  // namespace tressavo::app::updater
