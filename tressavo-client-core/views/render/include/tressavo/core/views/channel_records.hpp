#pragma once
// An account's channel records in the state's order, read where they lie: a list of records
// (tests, copies) or a list of pointers into the engine's map, so that no record is copied
// while the engine's read lock is held.
#include <cstddef>
#include <span>
#include <variant>
#include <vector>

#include "tressavo/core/store/channel_record.hpp"

namespace tressavo::core::views {

class ChannelRecords {
 public:
  ChannelRecords() = default;
  ChannelRecords(std::span<const store::ChannelRecord> records)  // NOLINT: implicit view
      : records_(records) {}
  ChannelRecords(const std::vector<store::ChannelRecord>& records)  // NOLINT: implicit view
      : records_(std::span<const store::ChannelRecord>(records)) {}
  ChannelRecords(std::span<const store::ChannelRecord* const> records)  // NOLINT: implicit view
      : records_(records) {}
  ChannelRecords(const std::vector<const store::ChannelRecord*>& records)  // NOLINT
      : records_(std::span<const store::ChannelRecord* const>(records)) {}

  std::size_t size() const {
    return std::visit([](const auto& s) { return s.size(); }, records_);
  }
  template <class F>
  void for_each(F&& f) const {
    if (const auto* s = std::get_if<std::span<const store::ChannelRecord>>(&records_)) {
      for (const store::ChannelRecord& c : *s) f(c);
    } else {
      for (const store::ChannelRecord* c : std::get<1>(records_)) f(*c);
    }
  }

 private:
  std::variant<std::span<const store::ChannelRecord>, std::span<const store::ChannelRecord* const>>
      records_;
};

}  // namespace tressavo::core::views
