#pragma once
// Local reads the page asks for synchronously (search, a message's source, message links) and
// the two saves to a file the user chose (a conversation export, a file download).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/front/core.hpp"
#include "tressavo/core/front/error.hpp"

namespace tressavo::core::front {

// ---- synchronous: local data only, no network, answered as JSON text ----

// The search answer {"query","source":"local","hits","hasMore"} over every open account.
Result<std::string> search_json(Core& core, std::string_view query);
// The stored body (by seq, which wins) or a queued send's body (by key), as a JSON string.
Result<std::string> message_source_json(Core& core, const Uuid& account, const Uuid& channel,
                                        std::optional<std::uint64_t> seq, std::optional<Uuid> key);
// The message's link as a JSON string.
Result<std::string> message_link_json(Core& core, const Uuid& account, const Uuid& channel,
                                      std::uint64_t seq);
// {"accountId","channelId","seq"} of the first open account whose server the link names, or null.
std::string resolve_link_json(Core& core, std::string_view url);

// ---- saves: started on the core's runtime, answered once through `done` from any thread ----

using SaveDone = std::move_only_function<void(Result<std::string>)>;

// The channel's whole conversation, thread replies included, as the export document at
// `target` (a file the person chose). Answers "true"; a failure leaves the target as it was.
void export_channel(Core& core, const Uuid& account, const Uuid& channel,
                    std::filesystem::path target, SaveDone done);

// A file a message refers to, as the page sends it.
struct FileToDownload {
  Uuid account;
  Uuid channel;
  std::string drive;
  Uuid node_id;
  Uuid version;
  std::uint64_t size = 0;
  std::optional<std::int64_t> delete_after_micros;
};

// Streams the file into a temporary file beside `target` and moves it over the target once
// all of it arrived. Answers "true".
void download_file(Core& core, FileToDownload file, std::filesystem::path target, SaveDone done);

// What the save dialog suggests for a file of that name: its last path part ("download" for
// none), without control characters, at most 200 characters.
std::string suggested_download_name(std::string_view name);

}  // namespace tressavo::core::front
