/*
 * Collects the top-level members of one JSON object for the record decoder and words its type
 * errors. The SAX parser drives FlatSax, which tracks depth: a key at depth 1 appends a member and
 * the value event after it fills that member in. read_members runs the parse and picks the error
 * from the state the handler left.
 */
#include "velmora/account/json_record.hpp"

#include <nlohmann/json.hpp>

namespace velmora::account::json_record_detail {
namespace {

using Kind = Scalar::Kind;

Scalar of(Kind kind) {
  Scalar s;
  s.kind = kind;
  return s;
}

// Keeps the top-level members only; anything deeper is counted and dropped.
class FlatSax {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  std::vector<Member> members;
  std::optional<Kind> top;  // kind of the whole document
  std::optional<std::string> error;
  std::size_t error_at = 0;

  bool null() { return scalar(Scalar{}); }
  bool boolean(bool b) {
    Scalar s = of(Kind::Bool);
    s.boolean = b;
    return scalar(std::move(s));
  }
  // The parser sends only numbers with a minus sign here; the rest arrive as unsigned, which is
  // why an i64 field accepts both kinds.
  bool number_integer(number_integer_t v) {
    Scalar s = of(Kind::Signed);
    s.signed_value = v;
    return scalar(std::move(s));
  }
  bool number_unsigned(number_unsigned_t v) {
    Scalar s = of(Kind::Unsigned);
    s.unsigned_value = v;
    return scalar(std::move(s));
  }
  // Integers too large for 64 bits also arrive here, so 18446744073709551616 in a u64 field is
  // reported as floating point.
  bool number_float(number_float_t, const string_t&) { return scalar(of(Kind::Float)); }
  bool string(string_t& v) {
    Scalar s = of(Kind::String);
    s.text = std::move(v);
    return scalar(std::move(s));
  }
  // JSON text never raises this event, but the SAX interface demands the method.
  bool binary(binary_t&) { return scalar(of(Kind::Array)); }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_array() { return close(); }
  // The Null value is a placeholder that the next event overwrites.
  bool key(string_t& k) {
    // A repeated member is reported by the record reader, and only for members it reads.
    if (depth_ == 1) members.push_back({std::move(k), Scalar{}});
    return true;
  }
  // The library's message is dropped because it can quote the input; only the position is kept.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_at = position;
    return false;
  }

 private:
  // At depth 1 the container is the outer object, since open() refuses an outer array, so a key
  // has already been appended and members.back() exists.
  bool scalar(Scalar s) {
    if (depth_ == 0) {
      top = s.kind;
      return false;  // not an object: stop here, the caller reports the type
    }
    if (depth_ == 1) members.back().value = std::move(s);
    return true;
  }
  bool open(Kind kind) {
    if (depth_ == 0) {
      top = kind;
      if (kind != Kind::Object) return false;
    } else if (depth_ == 1) {
      members.back().value = of(kind);
    }
    // Bounded so that a deeply nested body cannot exhaust anything.
    if (++depth_ > 64) {
      // The outer object counts as level 1: 64 levels pass and the 65th opening stops the parse.
      error = "nesting too deep";
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
};

}  // namespace

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::Unsigned:
      return "integer";
    case Kind::Signed:
      return "integer";
    case Kind::Float:
      return "floating point";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

// The text "3600" in a u64 field gives: invalid type: string, expected u64 for field `expires_in`.
std::string invalid_type(const Scalar& value, std::string_view expected, std::string_view field) {
  std::string out = "invalid type: ";
  out.append(kind_name(value.kind)).append(", expected ").append(expected);
  out.append(" for field `").append(field).append("`");
  return out;
}

tressavo::common::Result<std::vector<Member>, std::string> read_members(std::string_view body,
                                                                        std::string_view record) {
  FlatSax sax;
  const bool ok = nlohmann::json::sax_parse(body.begin(), body.end(), &sax,
                                            nlohmann::json::input_format_t::json, true);
  // A handler that returns false also makes ok false, without setting a position, so top and error
  // are tested before ok. A body of [] ends here as a sequence.
  if (sax.top && *sax.top != Kind::Object) {
    return std::unexpected("invalid type: " + std::string(kind_name(*sax.top)) + ", expected " +
                           std::string(record));
  }
  if (sax.error) return std::unexpected(*sax.error);
  if (!ok) {
    return std::unexpected("invalid JSON at byte " + std::to_string(sax.error_at));
  }
  // Members keep document order, duplicates included.
  return std::move(sax.members);
}

}  // namespace velmora::account::json_record_detail
