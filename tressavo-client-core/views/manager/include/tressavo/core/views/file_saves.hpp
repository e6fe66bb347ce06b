#pragma once
// The two saves to a file the person chose: a channel's whole conversation as the export
// document, and one file a message refers to. Both build the channel's detail view first (the
// access check), fetch from the chat server one request after another, and replace the target
// only when everything arrived: a save that fails or is cut off leaves the target as it was.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/errors.hpp"

namespace tressavo::core::views {

// A save that failed: a core error, or the file system's own text (answered as "INTERNAL" with
// that text as it is).
struct SaveFailure {
  std::optional<model::CoreError> core;
  std::string io;
  static SaveFailure of(model::CoreError e) { return {std::move(e), {}}; }
  static SaveFailure file(std::string text) { return {std::nullopt, std::move(text)}; }
  bool operator==(const SaveFailure&) const = default;
};

// Pages of 200, the history newest first, each root's thread before the root; Protocol "export
// history did not advance" / "export thread did not advance" for a server that keeps answering
// the same page; the document is written on the blocking pool.
boost::asio::awaitable<common::Result<void, SaveFailure>> export_conversation(
    std::shared_ptr<manager::Manager> manager, common::Uuid account, common::Uuid channel,
    std::filesystem::path target);

struct FileToSave {
  common::Uuid account;
  common::Uuid channel;
  std::string drive;  // the drive the file lives on
  common::Uuid node;
  common::Uuid version;
  std::uint64_t size = 0;
  std::optional<common::Timestamp> delete_after;
};

// The file's bytes streamed into a temporary file beside the target (written on the blocking
// pool, a megabyte at a time), then moved over the target. Files of guest-project channels and
// of managed guest accounts come from the chat server; other accounts' files live on their
// drive: Invalid "Drive is not configured" without one, and "Drive downloads are not available
// yet" with one.
boost::asio::awaitable<common::Result<void, SaveFailure>> download_file(
    std::shared_ptr<manager::Manager> manager, FileToSave file, std::filesystem::path target);

// The name the save dialog suggests: the part after the last slash or backslash ("download"
// when that is empty), control characters dropped, at most 200 characters.
std::string suggested_file_name(std::string_view name);

}  // namespace tressavo::core::views
