#pragma once
// One version of one file on a team drive, as a message shows it.
#include <cstdint>
#include <optional>
#include <string>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/codec.hpp"

namespace tressavo::core::model {

struct DriveFile {
  std::string drive;  // address of the drive that holds the file
  common::Uuid node_id;
  common::Uuid version;
  std::string name;  // as the sender gave it: strip path parts before saving under this name
  std::uint64_t size = 0;
  std::string mime;
  std::optional<std::string> thumb;  // shown only when it is a "data:image/" URL
  bool received = false;             // stored in the team drive
  std::optional<common::Timestamp> delete_after;
  bool operator==(const DriveFile&) const = default;
};

constexpr auto wire_schema(wire::Tag<DriveFile>) {
  using namespace wire::fields;
  return wire::record(
      "DriveFile", req("drive", &DriveFile::drive), req("node_id", &DriveFile::node_id),
      req("version", &DriveFile::version), req("name", &DriveFile::name),
      req("size", &DriveFile::size), req("mime", &DriveFile::mime), opt("thumb", &DriveFile::thumb),
      flag("received", &DriveFile::received), opt("delete_after", &DriveFile::delete_after));
}

}  // namespace tressavo::core::model
