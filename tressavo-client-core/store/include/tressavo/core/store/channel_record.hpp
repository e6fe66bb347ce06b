/*
 * Describes the state held locally for one channel and how it is laid out when stored.
 * ChannelRecord nests ChannelSeqs, which lists its gaps as SeqRange values, and carries
 * ThreadDraft entries for its threads. The two small types are written by hand as two-element
 * arrays, while the two larger ones declare a schema that names their fields for the codec. Both
 * layouts are a stored format, so changing them affects rows already on disk.
 */
#pragma once
// The account's local state of one channel, as kept in the channels table.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/membership.hpp"

namespace tressavo::core::store {

using common::Timestamp;
using common::Uuid;

// Missing sequence numbers first..last, both included; stored as [first, last].
struct SeqRange {
  // With both ends included, {3, 5} stands for 3, 4 and 5, and a single missing number is {7, 7}.
  // The default {0, 0} therefore names the number 0 and is not an empty range.
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const SeqRange&, const SeqRange&) = default;
};

// Which of the channel's messages are held locally.
struct ChannelSeqs {
  std::uint64_t local = 0;
  std::uint64_t applied = 0;
  std::vector<SeqRange> gaps;
  std::uint64_t floor = 0;
  friend bool operator==(const ChannelSeqs&, const ChannelSeqs&) = default;
};

// The unsent composer text of one thread; stored as [root, text].
struct ThreadDraft {
  std::uint64_t root = 0;
  std::string text;
  friend bool operator==(const ThreadDraft&, const ThreadDraft&) = default;
};

struct ChannelRecord {
  Uuid id;
  model::ChannelKind kind = model::ChannelKind::public_;
  std::optional<std::string> name;
  std::optional<std::string> topic;
  std::vector<Uuid> members;
  std::uint32_t member_count = 0;
  // Declared with a default in the schema, so a stored row without this field reads as false,
  // whereas the req fields must be present.
  bool has_guests = false;
  std::optional<Uuid> guest_project;
  bool archived = false;
  Timestamp created_at;
  model::ChannelRole role = model::ChannelRole::member;
  model::NotifyLevel notify = model::NotifyLevel::all;
  bool muted = false;
  bool hidden = false;
  std::optional<std::string> section;
  std::uint64_t last_seq = 0;
  std::uint64_t last_read_seq = 0;
  std::uint32_t mention_count = 0;
  ChannelSeqs seqs;
  std::optional<Timestamp> last_opened;
  std::optional<Timestamp> last_activity;
  std::uint32_t pinned_count = 0;
  bool known = false;
  std::optional<std::string> draft;
  std::vector<ThreadDraft> thread_drafts;
  // Vectors compare element by element, so the same members in another order make two records
  // unequal.
  friend bool operator==(const ChannelRecord&, const ChannelRecord&) = default;
};

wire::Result<SeqRange> wire_read(wire::Tag<SeqRange>, wire::ContentRef value);
template <class Out>
void wire_write(const SeqRange& r, Out& out) {
  // The announced length must match the number of values written before end_array, so a further
  // field needs a new count here as well as a matching change in wire_read.
  out.array(2);
  out.uint(r.first);
  out.uint(r.last);
  out.end_array();
}

wire::Result<ThreadDraft> wire_read(wire::Tag<ThreadDraft>, wire::ContentRef value);
template <class Out>
void wire_write(const ThreadDraft& d, Out& out) {
  out.array(2);
  out.uint(d.root);
  out.str(d.text);
  out.end_array();
}

constexpr auto wire_schema(wire::Tag<ChannelSeqs>) {
  using namespace wire::fields;
  return wire::record("ChannelSeqs", req("local", &ChannelSeqs::local),
                      req("applied", &ChannelSeqs::applied), req("gaps", &ChannelSeqs::gaps),
                      req("floor", &ChannelSeqs::floor));
}

constexpr auto wire_schema(wire::Tag<ChannelRecord>) {
  using namespace wire::fields;
  using R = ChannelRecord;
  // Keep the optional draft fields at the end: in the array form, trailing fields are the ones
  // that may be missing. An empty thread_drafts is not written at all.
  return wire::record(
      "ChannelRecord", req("id", &R::id), req("kind", &R::kind), opt_nil("name", &R::name),
      opt_nil("topic", &R::topic), req("members", &R::members),
      req("member_count", &R::member_count), dflt("has_guests", &R::has_guests),
      opt("guest_project", &R::guest_project), req("archived", &R::archived),
      req("created_at", &R::created_at), req("role", &R::role), req("notify", &R::notify),
      req("muted", &R::muted), req("hidden", &R::hidden), opt_nil("section", &R::section),
      req("last_seq", &R::last_seq), req("last_read_seq", &R::last_read_seq),
      req("mention_count", &R::mention_count), req("seqs", &R::seqs),
      opt_nil("last_opened", &R::last_opened), opt_nil("last_activity", &R::last_activity),
      req("pinned_count", &R::pinned_count), req("known", &R::known), opt("draft", &R::draft),
      dflt("thread_drafts", &R::thread_drafts).when_not_empty());
}

}  // namespace tressavo::core::store
