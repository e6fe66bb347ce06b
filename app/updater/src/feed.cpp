/*
 * Turns the feed's JSON text into a FeedRelease, or into an error text when something does not
 * fit. parse_feed takes the members one after another and stops at the first bad one; text_member
 * fetches the required texts and signature_text brings the signature to its plain .minisig form.
 * Nothing is verified here and the URL is passed on as it stands, so a returned release is well
 * formed and no more than that.
 */
#include "tressavo/app/updater/feed.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace tressavo::app::updater {
namespace {

using nlohmann::json;

common::Result<std::string, std::string> text_member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) {
    return std::unexpected(std::string("feed member \"") + name + "\" missing or not a text");
  }
  return it->get<std::string>();
}

// A .minisig text as is, or the base64 of one.
common::Result<std::string, std::string> signature_text(std::string value) {
  if (value.starts_with("untrusted comment:")) return value;
  if (sodium_init() < 0) return std::unexpected("libsodium could not start");
  std::vector<unsigned char> out(value.size());
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an `end` pointer, libsodium stops at the first character that is not base64 and still
  // reports success; comparing `end` with the end of the text is what rejects trailing garbage.
  // Line breaks are skipped, so wrapped base64 decodes too.
  if (sodium_base642bin(out.data(), out.size(), value.data(), value.size(), "\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != value.data() + value.size()) {
    return std::unexpected("feed signature is neither a signature nor base64");
  }
  std::string text(reinterpret_cast<const char*>(out.data()), len);
  if (!text.starts_with("untrusted comment:")) {
    return std::unexpected("feed signature is not a minisign signature");
  }
  return text;
}

}  // namespace

common::Result<FeedRelease, std::string> parse_feed(std::string_view text,
                                                    std::string_view platform) {
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::unexpected("feed is not JSON");
  if (!doc.is_object()) return std::unexpected("feed is not a JSON object");
  FeedRelease release;
  auto version_text = TRY(text_member(doc, "version"));
  auto version = parse_version(version_text);
  if (!version) return std::unexpected("feed version is not a semantic version");
  release.version = std::move(*version);
  // An absent or null member leaves the field at its default; any other type rejects the whole
  // feed.
  if (const auto it = doc.find("notes"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("feed member \"notes\" is not a text");
    release.notes = it->get<std::string>();
  }
  if (const auto it = doc.find("pub_date"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("feed member \"pub_date\" is not a text");
    release.pub_date = it->get<std::string>();
  }
  // Points into `doc`, so it must not outlive it. Once "platforms" is present the top level is no
  // fallback: a null there, or an unlisted platform, is an error even if the document has a
  // top-level "url".
  const json* package = &doc;
  if (const auto it = doc.find("platforms"); it != doc.end()) {
    if (!it->is_object()) return std::unexpected("feed member \"platforms\" is not an object");
    const auto entry = it->find(std::string(platform));
    if (entry == it->end() || !entry->is_object()) {
      return std::unexpected("feed has no package for platform " + std::string(platform));
    }
    package = &*entry;
  }
  release.url = TRY(text_member(*package, "url"));
  auto signature = TRY(text_member(*package, "signature"));
  release.signature = TRY(signature_text(std::move(signature)));
  return release;
}

}  // namespace tressavo::app::updater
