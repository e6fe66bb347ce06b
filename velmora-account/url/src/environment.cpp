/*
 * Reads a flat JSON object of service URLs into an Environment, writes it back, picks the base URL
 * for meetings and finds the first service that fails is_trusted_destination. Reading runs through
 * a SAX reader whose callbacks funnel into open, close and scalar and share a depth and the index
 * of the current key. A callback that returns false ends the parse with its message in error.
 */
#include "velmora/account/environment.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace velmora::account {

std::optional<ServiceUrl> meeting_base_url(const Environment& environment,
                                           std::string_view domain) {
  if (environment.meet) return environment.meet;
  const auto& issuer = environment.issuer;
  if (issuer.https && issuer.port == 443 && issuer.path().empty() &&
      is_first_party_host(issuer.host, domain)) {
    if (auto meet = normalize_server_url(default_meeting_url)) return *std::move(meet);
  }
  return std::nullopt;
}

std::optional<ServiceUrl> first_untrusted_service(const Environment& environment,
                                                  const std::optional<ServiceUrl>& reference,
                                                  std::span<const std::string> allowed_issuers) {
  if (!is_trusted_destination(reference, allowed_issuers, environment.issuer)) {
    return environment.issuer;
  }
  for (const auto* url :
       {&environment.tressavo, &environment.drive, &environment.meet, &environment.webmail}) {
    if (*url && !is_trusted_destination(reference, allowed_issuers, **url)) return *url;
  }
  return std::nullopt;
}

namespace {

using Json = nlohmann::json;

// The index of a name is also its slot in fields and seen, and environment_from_json moves the
// slots out by number. Index 0 must stay the issuer, the one field that scalar refuses as null.
constexpr std::array<std::string_view, 5> field_names = {"issuer", "tressavo", "drive", "meet",
                                                         "webmail"};

// A SAX reader for the one flat object: known keys take a URL string (or null, except
// "issuer"); unknown keys may hold any value and are skipped whole.
class EnvironmentReader final : public nlohmann::json_sax<Json> {
 public:
  std::array<std::optional<ServiceUrl>, 5> fields;
  // Set when the key arrives, before its value, so a repeat is caught even when the first value
  // was null and left the field empty.
  std::array<bool, 5> seen{};
  std::string error;

  bool null() override { return scalar("null", nullptr); }
  bool boolean(bool) override { return scalar("boolean", nullptr); }
  bool number_integer(number_integer_t) override { return scalar("number", nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar("number", nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar("number", nullptr); }
  bool string(string_t& value) override { return scalar("string", &value); }
  bool binary(binary_t&) override { return scalar("binary", nullptr); }

  bool start_object(std::size_t) override { return open("map"); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open("sequence"); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    // Keys deeper than the root belong to a value being skipped: in {"extra":{"issuer":2}} the
    // inner issuer arrives at depth 2 and is ignored.
    if (depth_ != 1) return true;
    current_ = -1;
    for (std::size_t i = 0; i < field_names.size(); ++i) {
      if (name == field_names[i]) current_ = static_cast<int>(i);
    }
    if (current_ >= 0) {
      if (seen[current_]) return failed("duplicate field `" + name + "`");
      seen[current_] = true;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    if (error.empty()) error = "invalid JSON at byte " + std::to_string(position);
    return false;
  }

 private:
  bool open(std::string_view kind) {
    if (depth_ == 0 && kind != "map") {
      return failed("invalid type: " + std::string(kind) + ", expected an environment object");
    }
    if (depth_ == 1 && current_ >= 0) {
      return failed("invalid type: " + std::string(kind) + ", expected a URL string");
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) current_ = -1;
    return true;
  }

  bool scalar(std::string_view kind, string_t* value) {
    if (depth_ == 0) {
      return failed("invalid type: " + std::string(kind) + ", expected an environment object");
    }
    if (depth_ != 1 || current_ < 0) return true;
    const int field = std::exchange(current_, -1);
    if (!value) {
      // null leaves an optional field empty, as if the key were absent; field 0, the issuer, falls
      // through to the error.
      if (kind == "null" && field != 0) return true;
      return failed("invalid type: " + std::string(kind) + ", expected a URL string");
    }
    auto url = normalize_server_url(*value);
    if (!url) return failed(url.error().text());
    fields[field] = *std::move(url);
    return true;
  }

  bool failed(std::string text) {
    error = std::move(text);
    return false;
  }

  // Count of open objects and arrays; 1 means directly inside the root object.
  int depth_ = 0;
  // Index in field_names of the key whose value is due, or -1 for an unknown key or none.
  int current_ = -1;
};

}  // namespace

Result<Environment, std::string> environment_from_json(std::string_view text) {
  EnvironmentReader reader;
  const bool ok = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json,
                                  /*strict=*/true);
  if (!ok || !reader.error.empty()) {
    return std::unexpected(reader.error.empty() ? std::string("invalid JSON") : reader.error);
  }
  if (!reader.fields[0]) return std::unexpected(std::string("missing field `issuer`"));
  return Environment{*std::move(reader.fields[0]), std::move(reader.fields[1]),
                     std::move(reader.fields[2]), std::move(reader.fields[3]),
                     std::move(reader.fields[4])};
}

// issuer and tressavo are written in each case, tressavo as null when unset; the other three are
// left out when unset. ordered_json keeps insertion order, so the statement order here is the
// order in the text.
nlohmann::ordered_json environment_to_json(const Environment& environment) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["issuer"] = environment.issuer.url;
  out["tressavo"] = environment.tressavo ? nlohmann::ordered_json(environment.tressavo->url)
                                         : nlohmann::ordered_json(nullptr);
  if (environment.drive) out["drive"] = environment.drive->url;
  if (environment.meet) out["meet"] = environment.meet->url;
  if (environment.webmail) out["webmail"] = environment.webmail->url;
  return out;
}

}  // namespace velmora::account
