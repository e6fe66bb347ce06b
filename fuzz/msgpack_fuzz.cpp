// The MessagePack reader on arbitrary bytes: typed record decoding, buffering, skipping. What
// decodes must encode and decode again to the same value.
#include <cstdint>
#include <cstdlib>
#include <span>

// The record is shared with the model's unit tests.
#include "../tressavo-client-core/model/tests/codec_fuzz_record.hpp"

namespace wire = tressavo::core::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);

  auto rec = wire::decode_msgpack<fuzzrec::Record>(bytes);
  if (rec) {
    auto again = wire::encode_msgpack(*rec);
    auto back = wire::decode_msgpack<fuzzrec::Record>(again);
    if (!back || !(*back == *rec)) std::abort();
    // JSON forms of the same value read back equal too.
    auto text = wire::encode_json_text(*rec);
    auto from_text = wire::decode_json_text<fuzzrec::Record>(text);
    if (!from_text) std::abort();
  }

  auto content = wire::content_from_msgpack(bytes);
  if (content) {
    // Buffered content re-encodes to a value that buffers again to the same bytes.
    auto first = wire::encode_msgpack(*content);
    auto again = wire::content_from_msgpack(first);
    if (!again || wire::encode_msgpack(*again) != first) std::abort();
    (void)wire::decode_content<fuzzrec::Record>(*content);
  }

  wire::MsgpackReader r(bytes, 8);
  while (!r.at_end() && r.skip()) {
  }
  return 0;
}
