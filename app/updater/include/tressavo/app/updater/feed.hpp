#pragma once
// The update feed document ("latest.json"): the newest release's version, notes, publication
// time, and per platform the package URL and its minisign signature.
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/app/updater/version.hpp"

namespace tressavo::app::updater {

struct FeedRelease {
  Version version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  // The text of the package's .minisig file (the feed may carry it as is or base64-encoded).
  std::string signature;

  friend bool operator==(const FeedRelease&, const FeedRelease&) = default;
};

// Reads the document for `platform` (a key of "platforms", e.g. "linux-x86_64"); a document
// without "platforms" names its package at the top level. The error says what is wrong.
common::Result<FeedRelease, std::string> parse_feed(std::string_view json,
                                                    std::string_view platform);

}  // namespace tressavo::app::updater
