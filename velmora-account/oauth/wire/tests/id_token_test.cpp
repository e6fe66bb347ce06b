#include "velmora/account/id_token.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velmora/account/encoding.hpp"

namespace velmora::account {
namespace {

// A compact JWS with the given payload; header and signature are not read.
std::string jws(const std::string& payload) {
  return base64_encode(std::string_view(R"({"alg":"RS256"})"), base64_url_safe, false) + "." +
         base64_encode(std::string_view(payload), base64_url_safe, false) + ".c2ln";
}

TEST(IdToken, BoundToIssuerClientAndNonce) {
  struct Case {
    std::string token;
    std::string want;  // "" = accepted, else the error text
  };
  const std::string iss = "https://id.example.com";
  const Case cases[] = {
      {jws(R"({"iss":"https://id.example.com","aud":"velmora-desktop","nonce":"n1"})"), ""},
      // A list audience naming us, and an issuer written with its trailing slash.
      {jws(R"({"iss":"https://id.example.com/","aud":["other","velmora-desktop"],"nonce":"n1"})"),
       ""},
      {jws(R"({"iss":"https://id.example.com","aud":"velmora-desktop","nonce":"n2"})"),
       "protocol: id token: nonce mismatch"},
      // A provider that ignored the nonce we sent: a token replayed from another sign-in.
      {jws(R"({"iss":"https://id.example.com","aud":"velmora-desktop"})"),
       "protocol: id token: nonce mismatch"},
      {jws(R"({"iss":"https://evil.example.com","aud":"velmora-desktop","nonce":"n1"})"),
       "protocol: id token: issuer mismatch"},
      {jws(R"({"iss":"https://id.example.com","aud":"someone-else","nonce":"n1"})"),
       "protocol: id token: audience mismatch"},
      {jws(R"({"iss":"https://id.example.com","nonce":"n1"})"), "protocol: id token: no aud"},
      {jws(R"({"iss":"https://id.example.com","aud":[1],"nonce":"n1"})"),
       "protocol: id token: aud is not a list of texts"},
      {jws(R"({"iss":"https://id.example.com","aud":"velmora-desktop","nonce":7})"),
       "protocol: id token: nonce is not a text"},
      {jws("[1]"), "protocol: id token: payload is not a JSON object"},
      {"only.one", "protocol: id token: not a compact JWS"},
      {"a.b*c.d", "protocol: id token: payload is not base64url"},
  };
  for (const auto& c : cases) {
    auto got = check_id_token(c.token, iss, "velmora-desktop", tressavo::common::Secret("n1"));
    EXPECT_EQ(got ? std::string() : got.error().text(), c.want) << c.token;
  }
}

}  // namespace
}  // namespace velmora::account
