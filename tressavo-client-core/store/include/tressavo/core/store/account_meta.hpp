#pragma once
// The account-wide record kept in the meta row 'account', with the records nested in it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/message.hpp"
#include "tressavo/core/model/read_mark.hpp"
#include "tressavo/core/model/user_profile.hpp"

namespace tressavo::core::store {

using common::Timestamp;
using common::Uuid;

struct SavedEntry {
  Uuid channel;
  std::uint64_t seq = 0;
  std::optional<Timestamp> remind_at;
  Timestamp created_at;
  std::optional<model::Message> message;
  friend bool operator==(const SavedEntry&, const SavedEntry&) = default;
};

struct ThreadState {
  Uuid channel;
  std::uint64_t root = 0;
  std::uint64_t last_read = 0;
  std::uint64_t last_reply = 0;
  friend bool operator==(const ThreadState&, const ThreadState&) = default;
};

// A reminder already shown; stored as the array [channel, seq, remind_at].
struct ReminderTriple {
  Uuid channel;
  std::uint64_t seq = 0;
  Timestamp remind_at;
  friend bool operator==(const ReminderTriple&, const ReminderTriple&) = default;
};

struct PendingRead {
  Uuid id;
  model::Read receipt;
  friend bool operator==(const PendingRead&, const PendingRead&) = default;
};

struct AccountMeta {
  std::uint64_t user_seq = 0;
  std::uint64_t cell_epoch = 0;
  std::optional<model::Me> me;
  std::optional<std::uint32_t> edit_window_seconds;
  bool team_drive = false;
  std::optional<std::uint8_t> retention_months;
  std::optional<Timestamp> synced_at;
  std::vector<SavedEntry> saved;
  std::vector<ThreadState> threads;
  std::vector<ReminderTriple> reminded;
  std::optional<Timestamp> directory_at;
  std::vector<PendingRead> pending_reads;
  friend bool operator==(const AccountMeta&, const AccountMeta&) = default;
};

// The stored array form of the record and of its saved entries: in an array, `me`,
// `edit_window_seconds` and `synced_at` must have an element (nil when absent), so an array
// holds 7 to 12 elements, and a saved entry exactly 5. None when the row has that shape (or is
// not readable at all, which the record's reader reports).
std::optional<std::string> row_shape_error(std::type_identity<AccountMeta>,
                                           std::span<const std::uint8_t> bytes);

wire::Result<ReminderTriple> wire_read(wire::Tag<ReminderTriple>, wire::ContentRef value);
template <class Out>
void wire_write(const ReminderTriple& t, Out& out) {
  out.array(3);
  wire::write_value(t.channel, out);
  out.uint(t.seq);
  wire::write_value(t.remind_at, out);
  out.end_array();
}

constexpr auto wire_schema(wire::Tag<SavedEntry>) {
  using namespace wire::fields;
  using R = SavedEntry;
  return wire::record("SavedEntry", req("channel", &R::channel), req("seq", &R::seq),
                      opt_nil("remind_at", &R::remind_at), req("created_at", &R::created_at),
                      opt_nil("message", &R::message));
}

constexpr auto wire_schema(wire::Tag<ThreadState>) {
  using namespace wire::fields;
  using R = ThreadState;
  return wire::record("ThreadState", req("channel", &R::channel), req("root", &R::root),
                      req("last_read", &R::last_read), req("last_reply", &R::last_reply));
}

constexpr auto wire_schema(wire::Tag<PendingRead>) {
  using namespace wire::fields;
  return wire::record("PendingRead", req("id", &PendingRead::id),
                      req("receipt", &PendingRead::receipt));
}

constexpr auto wire_schema(wire::Tag<AccountMeta>) {
  using namespace wire::fields;
  using R = AccountMeta;
  return wire::record(
      "AccountMeta", req("user_seq", &R::user_seq), req("cell_epoch", &R::cell_epoch),
      opt_nil("me", &R::me), opt_nil("edit_window_seconds", &R::edit_window_seconds),
      dflt("team_drive", &R::team_drive), opt_nil("retention_months", &R::retention_months),
      opt_nil("synced_at", &R::synced_at), dflt("saved", &R::saved), dflt("threads", &R::threads),
      dflt("reminded", &R::reminded).when_not_empty(), opt("directory_at", &R::directory_at),
      dflt("pending_reads", &R::pending_reads).when_not_empty());
}

}  // namespace tressavo::core::store
