// Every shared record on arbitrary bytes. The first byte picks the record type (its low seven
// bits) and the form (its high bit: JSON text, else MessagePack); the rest is the input. What
// reads must write and read again to the same value, in MessagePack and in JSON.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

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
          m::UserStatus, m::SessionCreated, m::DeviceInfo>;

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
void one(std::span<const std::uint8_t> input, bool json) {
  if (json) {
    std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    if (auto v = wire::decode_json_text<T>(text)) round_trip(*v);
  } else {
    if (auto v = wire::decode_msgpack<T>(input)) round_trip(*v);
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

void silent(tressavo::common::LogLevel, std::string_view,
            std::span<const tressavo::common::LogField>) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (tressavo::common::set_log_sink(&silent), true);
  (void)quiet;
  if (size == 0) return 0;
  const std::size_t index = (data[0] & 0x7f) % count(All{});
  dispatch(All{}, index, std::span(data + 1, size - 1), (data[0] & 0x80) != 0);
  return 0;
}
