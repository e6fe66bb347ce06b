// The live session's frame decoder on arbitrary bytes: it must fail cleanly or give a frame;
// a decoded frame's type text must be the one the variant stands for.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tressavo/common/log.hpp"
#include "tressavo/core/protocol/server_frame.hpp"

namespace core = tressavo::core;

namespace {
void quiet(tressavo::common::LogLevel, std::string_view,
           std::span<const tressavo::common::LogField>) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool silenced = (tressavo::common::set_log_sink(quiet), true);
  (void)silenced;
  auto f = core::decode_frame_message(std::span<const std::uint8_t>(data, size));
  if (!f) {
    if (f.error().text().empty()) std::abort();
    return 0;
  }
  auto type = f->frame.type();
  if (type != core::ServerFrameType::Unknown &&
      f->frame.type_text() != core::SERVER_FRAME_TYPES[static_cast<std::size_t>(type)])
    std::abort();
  return 0;
}
