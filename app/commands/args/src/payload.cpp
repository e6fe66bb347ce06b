#include <string>
#include <vector>

#include "tressavo/app/commands/detail/payload.hpp"

namespace tressavo::app::commands::detail {
namespace {

// Collects the payload's SAX events into buffered content, as the model's JSON reader does,
// except for the upload's data array, which is packed into one block of bytes as it arrives:
// sixty-four million byte values would otherwise each become a node.
class PayloadSax {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  PayloadSax(bool pack_upload, std::size_t byte_limit)
      : b_(wire::Origin::Json), pack_upload_(pack_upload), byte_limit_(byte_limit) {}

  bool null() {
    if (skipping()) return true;
    if (packing()) return spoil([&] { b_.nil(); });
    b_.nil();
    return value_done();
  }
  bool boolean(bool v) {
    if (skipping()) return true;
    if (packing()) return spoil([&] { b_.boolean(v); });
    b_.boolean(v);
    return value_done();
  }
  bool number_integer(number_integer_t v) {
    if (v >= 0) return number_unsigned(static_cast<number_unsigned_t>(v));
    if (skipping()) return true;
    if (packing()) return spoil([&] { b_.sint(v, 8); });
    b_.sint(v, 8);
    return value_done();
  }
  bool number_unsigned(number_unsigned_t v) {
    if (skipping()) return true;
    if (packing()) {
      if (v > 255) return spoil([&] { b_.uint(v, 8); });
      if (bytes_.size() < byte_limit_)
        bytes_.push_back(static_cast<char>(v));
      else
        too_large_ = true;
      return true;
    }
    b_.uint(v, 8);
    return value_done();
  }
  bool number_float(number_float_t v, const string_t&) {
    if (skipping()) return true;
    if (packing()) return spoil([&] { b_.float64(v); });
    b_.float64(v);
    return value_done();
  }
  bool string(string_t& s) {
    if (skipping()) return true;
    if (packing()) return spoil([&] { b_.str(s); });
    b_.str(s);
    return value_done();
  }
  bool binary(binary_t&) { return false; }  // no JSON text holds one
  bool start_object(std::size_t) { return open(true); }
  bool key(string_t& k) {
    if (skipping()) return true;
    b_.str(k);
    frames_.back().key = k;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (!too_deep_ && error_.empty()) {
      std::string what = e.what();
      auto p = what.find("] ");
      error_ = p == std::string::npos ? what : what.substr(p + 2);
    }
    return false;
  }

  std::string error_;
  bool too_deep_ = false;
  bool too_large_ = false;
  wire::ContentBuilder b_;

 private:
  enum class Pack : std::uint8_t { none, packing, spoiled, skipping };
  struct Frame {
    bool object = false;
    std::uint32_t index = 0;  // elements of an array done so far
    std::string key;          // an object's current key (kept for the two outer levels only)
  };

  bool packing() const { return pack_ == Pack::packing; }
  bool skipping() const { return pack_ == Pack::skipping; }

  // Whether the array opening now is the upload's data: args.data, or args[4].
  bool at_upload_data() const {
    if (!pack_upload_ || frames_.size() != 2) return false;
    const Frame& root = frames_[0];
    const Frame& args = frames_[1];
    if (!root.object || root.key != "args") return false;
    return args.object ? args.key == "data" : args.index == 4;
  }

  // An element that is no byte value: the array keeps its form with that element alone (the
  // reader reports it), and the rest of the array is passed over.
  template <class Emit>
  bool spoil(Emit emit) {
    b_.begin_array();
    emit();
    pack_ = Pack::skipping;
    return true;
  }

  bool open(bool object) {
    if (skipping()) {
      ++skip_depth_;
      return true;
    }
    if (packing()) {
      // A container inside the data: kept whole as the one element, then the rest passed over.
      b_.begin_array();
      pack_ = Pack::spoiled;
      spoiled_depth_ = frames_.size() + 1;
    } else if (!object && pack_ == Pack::none && at_upload_data()) {
      pack_ = Pack::packing;
      bytes_.clear();
      return true;
    }
    if (b_.depth() >= wire::JSON_DEPTH_LIMIT) {
      too_deep_ = true;
      return false;
    }
    object ? b_.begin_map() : b_.begin_array();
    frames_.push_back(Frame{object, 0, {}});
    return true;
  }

  bool close() {
    if (skipping()) {
      if (skip_depth_ > 0) {
        --skip_depth_;
        return true;
      }
      // The end of the data array that held a bad element.
      b_.end();
      pack_ = Pack::none;
      return value_done();
    }
    if (packing()) {
      b_.bin(too_large_ ? std::string_view() : std::string_view(bytes_));
      std::string().swap(bytes_);
      pack_ = Pack::none;
      return value_done();
    }
    b_.end();
    frames_.pop_back();
    if (pack_ == Pack::spoiled && frames_.size() + 1 == spoiled_depth_) {
      pack_ = Pack::skipping;
      skip_depth_ = 0;
      return true;
    }
    return value_done();
  }

  bool value_done() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
    return true;
  }

  bool pack_upload_;
  std::size_t byte_limit_;
  Pack pack_ = Pack::none;
  std::size_t spoiled_depth_ = 0;
  std::size_t skip_depth_ = 0;
  std::string bytes_;
  std::vector<Frame> frames_;
};

}  // namespace

wire::Result<Payload> read_payload(std::string_view text, bool pack_upload,
                                   std::size_t byte_limit) {
  PayloadSax sax(pack_upload, byte_limit);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax,
                                   nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    if (!sax.too_deep_ && sax.error_.empty()) sax.error_ = e.what();
    ok = false;
  }
  if (!ok) {
    if (sax.too_deep_) return wire::fail("nesting too deep");
    if (sax.error_.empty()) return wire::fail("invalid JSON");
    return wire::fail(wire::json_syntax_error(std::move(sax.error_)));
  }
  return Payload{sax.b_.finish(), sax.too_large_};
}

}  // namespace tressavo::app::commands::detail
