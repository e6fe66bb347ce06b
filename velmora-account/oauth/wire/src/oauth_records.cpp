/*
 * Turns the JSON bodies of OAuth and OpenID Connect replies into typed records. Each reader pairs
 * JSON member names with struct members in a static table and passes it through the local read
 * template to decode_json_record, so a reader is little more than its table. Failures come back as
 * plain strings, and callers add the context: token_set_from_body puts "token: " in front.
 * display_name_of works on a UserInfo that is already decoded.
 */
#include "velmora/account/oauth_records.hpp"

#include "velmora/account/json_record.hpp"

namespace velmora::account {
namespace {

// Taking the table as a reference to an array lets the compiler deduce N, so the span's length
// cannot disagree with the table. The record text shows up in errors such as "expected struct
// TokenResponse", which the tests compare word for word.
template <class T, std::size_t N>
tressavo::common::Result<T, std::string> read(std::string_view body, std::string_view record,
                                              const JsonField<T> (&fields)[N]) {
  return decode_json_record<T>(body, record, std::span<const JsonField<T>>(fields, N));
}

}  // namespace

tressavo::common::Result<DiscoveryDoc, std::string> read_discovery_doc(std::string_view body) {
  // No entry says whether its field is required. The tests show the difference: a body without
  // userinfo_endpoint fails with "missing field", while one without device_authorization_endpoint
  // is read with nullopt there.
  static const JsonField<DiscoveryDoc> fields[] = {
      {"issuer", &DiscoveryDoc::issuer},
      {"authorization_endpoint", &DiscoveryDoc::authorization_endpoint},
      {"token_endpoint", &DiscoveryDoc::token_endpoint},
      {"userinfo_endpoint", &DiscoveryDoc::userinfo_endpoint},
      {"device_authorization_endpoint", &DiscoveryDoc::device_authorization_endpoint},
      {"introspection_endpoint", &DiscoveryDoc::introspection_endpoint},
      {"revocation_endpoint", &DiscoveryDoc::revocation_endpoint},
  };
  return read(body, "struct DiscoveryDoc", fields);
}

tressavo::common::Result<TokenResponse, std::string> read_token_response(std::string_view body) {
  static const JsonField<TokenResponse> fields[] = {
      {"access_token", &TokenResponse::access_token},
      {"refresh_token", &TokenResponse::refresh_token},
      {"expires_in", &TokenResponse::expires_in},
      {"id_token", &TokenResponse::id_token},
  };
  return read(body, "struct TokenResponse", fields);
}

tressavo::common::Result<OAuthErrorBody, std::string> read_oauth_error_body(std::string_view body) {
  static const JsonField<OAuthErrorBody> fields[] = {
      {"error", &OAuthErrorBody::error},
      {"error_description", &OAuthErrorBody::error_description},
  };
  return read(body, "struct OAuthErrorBody", fields);
}

tressavo::common::Result<DeviceResponse, std::string> read_device_response(std::string_view body) {
  static const JsonField<DeviceResponse> fields[] = {
      {"device_code", &DeviceResponse::device_code},
      {"user_code", &DeviceResponse::user_code},
      {"verification_uri", &DeviceResponse::verification_uri},
      {"verification_uri_complete", &DeviceResponse::verification_uri_complete},
      {"expires_in", &DeviceResponse::expires_in},
      {"interval", &DeviceResponse::interval},
  };
  return read(body, "struct DeviceResponse", fields);
}

tressavo::common::Result<UserInfo, std::string> read_user_info(std::string_view body) {
  static const JsonField<UserInfo> fields[] = {
      {"sub", &UserInfo::sub},
      {"email", &UserInfo::email},
      {"email_verified", &UserInfo::email_verified},
      {"name", &UserInfo::name},
      {"preferred_username", &UserInfo::preferred_username},
  };
  return read(body, "struct UserInfo", fields);
}

tressavo::common::Result<Introspection, std::string> read_introspection(std::string_view body) {
  static const JsonField<Introspection> fields[] = {
      {"active", &Introspection::active},
      {"username", &Introspection::username},
      {"exp", &Introspection::exp},
  };
  return read(body, "struct Introspection", fields);
}

// Presence decides, not content: a name that is present but empty is returned as it is. With none
// of the three set the result is "".
std::string display_name_of(const UserInfo& info) {
  if (info.name) return *info.name;
  if (info.preferred_username) return *info.preferred_username;
  return info.email.value_or("");
}

}  // namespace velmora::account
