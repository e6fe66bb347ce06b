/*
 * Turns a provider's discovery reply into the endpoints a sign-in may use. The strict reader
 * decodes the body, the issuer it names is normalised and compared with the expected one, then the
 * endpoints are tested, and the result is filled last. The first step that fails ends the call
 * with a Protocol error, so no partly checked set gets out.
 */
#include "velmora/account/discovery_doc.hpp"

#include "velmora/account/oauth_records.hpp"

namespace velmora::account {

Result<CheckedEndpoints, AccountError> check_discovery_doc(const ServiceUrl& issuer,
                                                           std::string_view body) {
  auto doc = read_discovery_doc(body);
  if (!doc) return std::unexpected(AccountError::protocol("discovery: " + doc.error()));
  const auto named = normalize_server_url(doc->issuer);
  if (!named) return std::unexpected(AccountError::protocol("discovery: bad issuer"));
  // Compares every field of two normalised URLs, so `issuer` must itself come from
  // normalize_server_url.
  if (!(*named == issuer))
    return std::unexpected(AccountError::protocol("discovery: issuer mismatch"));
  // In this order: the first that fails ends the check.
  const std::string* endpoints[] = {
      &doc->authorization_endpoint,
      &doc->token_endpoint,
      &doc->userinfo_endpoint,
      doc->device_authorization_endpoint ? &*doc->device_authorization_endpoint : nullptr,
      doc->introspection_endpoint ? &*doc->introspection_endpoint : nullptr,
      doc->revocation_endpoint ? &*doc->revocation_endpoint : nullptr};
  for (const std::string* e : endpoints) {
    // Null marks an optional endpoint the document left out.
    if (e && !normalize_endpoint_url(*e)) {
      return std::unexpected(AccountError::protocol("discovery: insecure endpoint"));
    }
  }
  CheckedEndpoints out;
  // The moves must stay behind the loop: its pointers refer to these strings inside doc.
  out.authorization_endpoint = std::move(doc->authorization_endpoint);
  out.token_endpoint = std::move(doc->token_endpoint);
  out.userinfo_endpoint = std::move(doc->userinfo_endpoint);
  out.device_authorization_endpoint = std::move(doc->device_authorization_endpoint);
  // Standard providers publish their introspection endpoint; the issuer-relative path is only
  // the fallback for those that do not.
  out.introspection_endpoint = doc->introspection_endpoint ? std::move(*doc->introspection_endpoint)
                                                           : issuer.url + "/auth/introspect";
  out.revocation_endpoint = std::move(doc->revocation_endpoint);
  return out;
}

}  // namespace velmora::account
