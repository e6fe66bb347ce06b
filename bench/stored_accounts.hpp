#pragma once
// A data folder as the program keeps it for signed-in accounts: accounts.json, prefs.json, one
// SQLite store per account and the secrets where the test build's file secret store reads them
// ("secrets" under the folder). Each account holds the test chat server's demo organisation
// (10,000 messages in nine channels, with threads, reactions, edits, files, link previews, cards
// and calendar, call and mail attachments) as the server sends it over REST: the JSON that
// testserver/src/dump.js writes, read by the client's own record readers and stored through the
// store's batch writer, the channels merged as the engine merges a channel list. Every account
// is its own copy of the organisation (its ids changed), signed in as the owner who belongs to
// every channel. The accounts' servers are a closed loopback port: they never connect, as on a
// start without network.
#include <filesystem>
#include <string>

namespace tressavo::bench {

struct StoredAccounts {
  int accounts = 5;
  // Where the identity provider and chat server of every account are said to be.
  std::string server = "http://127.0.0.1:9";
};

// Fills `dir` (made if missing) from the test server's dump, which `node` (the build's Node)
// writes; the error text on failure.
std::string fill_data_folder(const std::filesystem::path& dir, const StoredAccounts& shape,
                             const std::filesystem::path& source_dir,
                             const std::filesystem::path& node);

}  // namespace tressavo::bench
