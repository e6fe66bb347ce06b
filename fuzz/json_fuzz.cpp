// The JSON reader on arbitrary text: buffering through the SAX parser and typed record decoding.
// What decodes must encode and decode again to the same value; any bytes written as a text must
// read back as that text with ill-formed UTF-8 replaced.
#include <cstdint>
#include <cstdlib>
#include <string_view>

// The record is shared with the model's unit tests.
#include "../tressavo-client-core/model/tests/codec_fuzz_record.hpp"

namespace wire = tressavo::core::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto rec = wire::decode_json_text<fuzzrec::Record>(text);
  if (rec) {
    auto again = wire::encode_json_text(*rec);
    auto back = wire::decode_json_text<fuzzrec::Record>(again);
    if (!back || !(*back == *rec)) std::abort();
    auto bytes = wire::encode_msgpack(*rec);
    if (!wire::decode_msgpack<fuzzrec::Record>(bytes)) std::abort();
    auto tree = wire::encode_json_value(*rec);
    if (!wire::decode_json_value<fuzzrec::Record>(tree)) std::abort();
  }

  // Any bytes as a text: the writer gives one JSON string that reads back as the repaired text.
  wire::JsonTextWriter w;
  w.str(text);
  auto written_text = nlohmann::json::parse(w.text(), nullptr, /*allow_exceptions=*/false);
  if (!written_text.is_string() ||
      written_text.get_ref<const std::string&>() != wire::repair_utf8(text))
    std::abort();

  auto content = wire::content_from_json_text(text);
  if (content) {
    auto written = wire::encode_json_text(*content);
    if (!wire::content_from_json_text(written)) std::abort();
  }
  return 0;
}
