// Every shared record on arbitrary bytes. The first byte picks the record type (its low seven
// bits) and the form (its high bit: JSON text, else MessagePack); the rest is the input. What
// reads must write and read again to the same value, in MessagePack and in JSON.
// The open-ended unions (attachments, card blocks) read MessagePack in place and buffer only
// what their common form does not fit, and their payloads are read under the buffered rules
// straight from the bytes: both must give what reading a buffered copy gives (the same value,
// or both fail).
// The readers of the usual form (canonical.hpp), under the default budget and one taken from the
// input's last byte: what they take must be what the general codec alone reads from the same
// bytes (same value and end, from the plain and the narrow source) and what buffered content
// reads; with their fallback, every reading must give the general codec's own result (value or
// error, and the same warnings).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tressavo/common/log.hpp"
#include "tressavo/core/model/attachment.hpp"
#include "tressavo/core/model/card.hpp"
#include "tressavo/core/model/card_block.hpp"
#include "tressavo/core/model/card_element.hpp"
#include "tressavo/core/model/channel.hpp"
#include "tressavo/core/model/device.hpp"
#include "tressavo/core/model/drive_file.hpp"
#include "tressavo/core/model/membership.hpp"
#include "tressavo/core/model/message.hpp"
#include "tressavo/core/model/page.hpp"
#include "tressavo/core/model/prefs.hpp"
#include "tressavo/core/model/read_mark.hpp"
#include "tressavo/core/model/saved.hpp"
#include "tressavo/core/model/session.hpp"
#include "tressavo/core/model/user.hpp"
#include "tressavo/core/model/user_profile.hpp"

namespace wire = tressavo::core::wire;
namespace m = tressavo::core::model;

namespace {

template <class... T>
struct Types {};

using All =
    Types<m::Message, m::MessagePage, m::ThreadPage, m::SavedItemList, m::FollowedThreadList,
          m::Read, m::Attachment, std::vector<m::Attachment>, m::DriveFile, m::CallCard,
          m::EventCard, m::MailCard, m::LinkPreview, m::MessageCard, m::CardBlock, m::CardButton,
          m::CardField, m::CardImage, m::Channel, m::Membership, m::MyChannelList, m::ChannelView,
          m::ChannelMemberList, m::User, m::UserList, m::UserGroupList, m::Me, m::Prefs,
          m::UserStatus, m::SessionCreated, m::DeviceInfo, std::vector<m::CardBlock>>;

template <class T>
void round_trip(const T& v) {
  auto bytes = wire::encode_msgpack(v);
  auto back = wire::decode_msgpack<T>(bytes);
  if (!back || !(*back == v)) std::abort();
  auto text = wire::encode_json_text(v);
  auto from_text = wire::decode_json_text<T>(text);
  if (!from_text || !(*from_text == v)) std::abort();
  auto from_tree = wire::decode_json_value<T>(wire::encode_json_value(v));
  if (!from_tree || !(*from_tree == v)) std::abort();
}

template <class T>
void agree(const wire::Result<T>& fast, std::span<const std::uint8_t> input) {
  auto content = wire::content_from_msgpack(input);
  if (!content) {
    // What does not even buffer (invalid UTF-8, too deep, cut short) must not read fast.
    if (fast) std::abort();
    return;
  }
  auto buffered = wire::decode_content<T>(*content);
  if (fast.has_value() != buffered.has_value()) std::abort();
  if (fast && !(*fast == *buffered)) std::abort();
}

// The unions' in-place try (with its buffered fallback) against the buffered reading.
template <class T>
inline constexpr bool open_ended = std::is_same_v<T, m::Attachment> ||
                                   std::is_same_v<T, std::vector<m::Attachment>> ||
                                   std::is_same_v<T, m::CardBlock> ||
                                   std::is_same_v<T, std::vector<m::CardBlock>>;
// The payloads, as those unions read them in place: through the narrow reader.
template <class T>
inline constexpr bool payload =
    std::is_same_v<T, m::DriveFile> || std::is_same_v<T, m::CallCard> ||
    std::is_same_v<T, m::EventCard> || std::is_same_v<T, m::MailCard> ||
    std::is_same_v<T, m::LinkPreview> || std::is_same_v<T, m::MessageCard> ||
    std::is_same_v<T, m::CardButton> || std::is_same_v<T, m::CardField> ||
    std::is_same_v<T, m::CardImage>;

template <class T>
wire::Result<T> read_narrow(std::span<const std::uint8_t> input) {
  wire::MsgpackReader raw(input);
  m::NarrowMsgpackReader narrow(raw);
  auto v = wire::read_value<T>(narrow);
  if (v && !raw.at_end()) return wire::fail("trailing bytes after the value");
  return v;
}

int g_warnings = 0;

template <class T>
struct Reading {
  bool ok = false;
  T value{};
  std::string error;
  const std::uint8_t* end = nullptr;
  int warnings = 0;
};

// Src over the bytes: the general codec alone (the head, then the codec, no usual-form try at
// the top), or read_value with its try and fallback.
template <class T, class Src, bool with_try>
Reading<T> reading(std::span<const std::uint8_t> input, unsigned budget) {
  Reading<T> out;
  g_warnings = 0;
  wire::MsgpackReader raw(input, budget);
  auto run = [&](auto& src) {
    if constexpr (with_try) {
      auto v = wire::read_value<T>(src);
      out.ok = v.has_value();
      if (v)
        out.value = std::move(*v);
      else
        out.error = v.error().message;
    } else {
      wire::Head h;
      out.ok = src.head(h) && wire::detail::read_into(h, src, out.value);
      if (!out.ok) out.error = src.error();
    }
  };
  if constexpr (std::is_same_v<Src, wire::MsgpackReader>) {
    run(raw);
  } else {
    Src src(raw);
    run(src);
  }
  out.end = raw.position();
  out.warnings = g_warnings;
  return out;
}

template <class T>
void same(const Reading<T>& a, const Reading<T>& b) {
  if (a.ok != b.ok || a.warnings != b.warnings) std::abort();
  if (a.ok && (!(a.value == b.value) || a.end != b.end)) std::abort();
  if (!a.ok && a.error != b.error) std::abort();
}

template <class T>
void canonical_agrees(std::span<const std::uint8_t> input, unsigned budget) {
  if constexpr (wire::canonical::Readable<T>) {
    T fast{};
    const std::uint8_t* q =
        wire::canonical::Reader<T>::read(input.data(), input.data() + input.size(), budget, fast);
    const auto plain = reading<T, wire::MsgpackReader, false>(input, budget);
    const auto narrow = reading<T, m::NarrowMsgpackReader, false>(input, budget);
    if (q) {
      for (const auto* g : {&plain, &narrow})
        if (!g->ok || !(g->value == fast) || g->end != q || g->warnings != 0) std::abort();
      auto c = wire::content_from_msgpack(
          std::span(input.data(), static_cast<std::size_t>(q - input.data())), budget);
      if (!c) std::abort();
      auto buffered = wire::decode_content<T>(*c);
      if (!buffered || !(*buffered == fast)) std::abort();
    }
    same(reading<T, wire::MsgpackReader, true>(input, budget), plain);
    same(reading<T, m::NarrowMsgpackReader, true>(input, budget), narrow);
    g_warnings = 0;
    auto d = wire::decode_msgpack<T>(input, budget);
    if (g_warnings != plain.warnings) std::abort();
    const bool whole = plain.ok && plain.end == input.data() + input.size();
    if (d.has_value() != whole) std::abort();
    if (d && !(*d == plain.value)) std::abort();
    if (!d && d.error().message != (plain.ok ? "trailing bytes after the value" : plain.error))
      std::abort();
  }
}

template <class T>
void one(std::span<const std::uint8_t> input, bool json) {
  if (json) {
    std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    if (auto v = wire::decode_json_text<T>(text)) round_trip(*v);
  } else {
    canonical_agrees<T>(input, wire::MSGPACK_DEFAULT_BUDGET);
    if (!input.empty()) canonical_agrees<T>(input, input.back() % 34u);
    auto v = wire::decode_msgpack<T>(input);
    if constexpr (open_ended<T>) agree(v, input);
    if constexpr (payload<T>) agree(read_narrow<T>(input), input);
    if (v) round_trip(*v);
  }
}

template <class... T>
void dispatch(Types<T...>, std::size_t index, std::span<const std::uint8_t> input, bool json) {
  std::size_t k = 0;
  (void)((k++ == index ? (one<T>(input, json), true) : false) || ...);
}

template <class... T>
constexpr std::size_t count(Types<T...>) {
  return sizeof...(T);
}

// Quiet, counting the warnings (the data a reading dropped).
void counting(tressavo::common::LogLevel level, std::string_view,
              std::span<const tressavo::common::LogField>) {
  if (level >= tressavo::common::LogLevel::warn) ++g_warnings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (tressavo::common::set_log_sink(&counting), true);
  (void)quiet;
  if (size == 0) return 0;
  const std::size_t index = (data[0] & 0x7f) % count(All{});
  dispatch(All{}, index, std::span(data + 1, size - 1), (data[0] & 0x80) != 0);
  return 0;
}
