// Every shared record on arbitrary bytes. The first byte picks the record type (its low seven
// bits) and the form (its high bit: JSON text, else MessagePack); the rest is the input. What
// reads must write and read again to the same value, in MessagePack and in JSON.
// The open-ended unions (attachments, card blocks) read MessagePack in place and buffer only
// what their common form does not fit, and their payloads are read under the buffered rules
// straight from the bytes: both must give what reading a buffered copy gives (the same value,
// or both fail).
// The record reader under the default budget and one taken from the input's last byte, entered
// from the value's head and through read_value, from the plain and the narrow source: each must
// give the same result (value or error, and the same warnings), and what both sources read alike
// buffered content reads too (source_agree.hpp).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "source_agree.hpp"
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
    // What does not even buffer (invalid UTF-8, too deep, cut short) must not read fast, except
    // that an attachment holding text that is not UTF-8 falls back to its kind's unknown form.
    constexpr bool attachments =
        std::is_same_v<T, m::Attachment> || std::is_same_v<T, std::vector<m::Attachment>>;
    if (fast && !(attachments && content.error().message() == wire::INVALID_TEXT)) std::abort();
    return;
  }
  auto buffered = wire::decode_content<T>(*content);
  if (fast.has_value() != buffered.has_value()) std::abort();
  if (fast && !(*fast == *buffered)) std::abort();
}

// The unions' in-place try (with its buffered fallback) against the buffered reading.
template <class T>
inline constexpr bool open_ended =
    std::is_same_v<T, m::Attachment> || std::is_same_v<T, std::vector<m::Attachment>> ||
    std::is_same_v<T, m::CardBlock> || std::is_same_v<T, std::vector<m::CardBlock>>;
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

template <class T>
void one(std::span<const std::uint8_t> input, bool json) {
  if (json) {
    std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    if (auto v = wire::decode_json_text<T>(text)) round_trip(*v);
  } else {
    source_agree::check_budgets<T, true>(input);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (tressavo::common::set_log_sink(&source_agree::counting_sink), true);
  (void)quiet;
  if (size == 0) return 0;
  const std::size_t index = (data[0] & 0x7f) % count(All{});
  dispatch(All{}, index, std::span(data + 1, size - 1), (data[0] & 0x80) != 0);
  return 0;
}
