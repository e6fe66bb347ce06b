#include "tressavo/core/model/error_reply.hpp"

#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tressavo::core::model {
namespace {

// A parsed JSON value that keeps what the DOM of the JSON library loses: repeated keys and
// their order, and the kind of each number.
struct Node {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  std::string text;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
};

Node node_of(Node::Kind kind) {
  Node n;
  n.kind = kind;
  return n;
}

// Error bodies are small and flat; anything nested deeper is not an error reply.
constexpr std::size_t MAX_DEPTH = 32;

class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;

  bool null() override { return put(Node{}); }
  bool boolean(bool v) override {
    Node n = node_of(Node::Kind::Bool);
    n.boolean = v;
    return put(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n = node_of(Node::Kind::Int);
    n.int_value = v;
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n = node_of(Node::Kind::Uint);
    n.uint_value = v;
    return put(std::move(n));
  }
  bool number_float(number_float_t, const string_t&) override {
    return put(node_of(Node::Kind::Float));
  }
  bool string(string_t& v) override {
    Node n = node_of(Node::Kind::String);
    n.text = std::move(v);
    return put(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  bool key(string_t& k) override {
    stack_.back()->members.emplace_back(std::move(k), Node{});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::vector<Node*> stack_;
  bool have_root_ = false;

  // Places a value where the parser is: the root, the next array element or the member whose
  // key was just read. Returns the placed node.
  Node* place(Node&& n) {
    if (stack_.empty()) {
      root = std::move(n);
      have_root_ = true;
      return &root;
    }
    Node* parent = stack_.back();
    if (parent->kind == Node::Kind::Array) {
      parent->items.push_back(std::move(n));
      return &parent->items.back();
    }
    parent->members.back().second = std::move(n);
    return &parent->members.back().second;
  }
  bool put(Node&& n) {
    place(std::move(n));
    return true;
  }
  bool open(Node::Kind kind) {
    if (stack_.size() >= MAX_DEPTH) return false;
    // Children are only appended to the innermost open container, so the pointers held on the
    // stack stay valid while it is open.
    stack_.push_back(place(node_of(kind)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

std::optional<Node> parse_tree(std::string_view body) {
  TreeBuilder builder;
  try {
    if (!nlohmann::json::sax_parse(body.begin(), body.end(), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/true)) {
      return std::nullopt;
    }
  } catch (...) {  // the parser reports through the handler; this only guards the boundary
    return std::nullopt;
  }
  return std::move(builder.root);
}

using Fail = std::unexpected<std::string>;

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Identifier text: 36 characters with hyphens, 32 digits, the hyphenated form in braces, or the
// "urn:uuid:" form; digits in either case.
std::optional<std::array<std::uint8_t, 16>> parse_uuid_text(std::string_view t) {
  if (t.size() == 45) {
    if (t.substr(0, 9) != "urn:uuid:") return std::nullopt;
    t.remove_prefix(9);
  } else if (t.size() == 38) {
    if (t.front() != '{' || t.back() != '}') return std::nullopt;
    t = t.substr(1, 36);
  }
  const bool hyphenated = t.size() == 36;
  if (!hyphenated && t.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (t[pos] != '-') return std::nullopt;
      ++pos;
    }
    const auto hi = hex_value(t[pos]);
    const auto lo = hex_value(t[pos + 1]);
    if (!hi || !lo) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*hi << 4 | *lo);
    pos += 2;
  }
  return out;
}

// Sets one details field from its value; false when the value does not fit the field. A null
// leaves the field absent.
bool read_detail(ErrorDetails& d, std::size_t field, const Node& v) {
  if (v.kind == Node::Kind::Null) return true;
  auto text_into = [&](std::optional<std::string>& out) {
    if (v.kind != Node::Kind::String) return false;
    out = v.text;
    return true;
  };
  auto u64_into = [&](std::optional<std::uint64_t>& out) {
    if (v.kind == Node::Kind::Uint) {
      out = v.uint_value;
      return true;
    }
    if (v.kind == Node::Kind::Int && v.int_value >= 0) {
      out = static_cast<std::uint64_t>(v.int_value);
      return true;
    }
    return false;
  };
  switch (field) {
    case 0:
      return text_into(d.reason);
    case 1:
      return text_into(d.field);
    case 2:
      return u64_into(d.retry_after_ms);
    case 3:
      return text_into(d.url);
    case 4:
      if (v.kind != Node::Kind::Bool) return false;
      d.wipe = v.boolean;
      return true;
    case 5: {
      if (v.kind != Node::Kind::String) return false;
      auto id = parse_uuid_text(v.text);
      if (!id) return false;
      d.channel = *id;
      return true;
    }
    case 6:
      return u64_into(d.limit);
    default:
      return true;  // unknown key: skipped
  }
}

constexpr std::array<std::string_view, 7> DETAIL_KEYS = {
    "reason", "field", "retry_after_ms", "url", "wipe", "channel", "limit"};

template <class T>
bool has(const std::optional<T>& o) {
  return o.has_value();
}

bool field_is_set(const ErrorDetails& d, std::size_t field) {
  switch (field) {
    case 0:
      return has(d.reason);
    case 1:
      return has(d.field);
    case 2:
      return has(d.retry_after_ms);
    case 3:
      return has(d.url);
    case 4:
      return has(d.wipe);
    case 5:
      return has(d.channel);
    case 6:
      return has(d.limit);
    default:
      return false;
  }
}

// Lenient by design: an entry that does not fit, or that repeats a field already read, is
// dropped and the rest is kept. A details value of another kind reads as no details.
std::optional<ErrorDetails> read_details(const Node& n) {
  ErrorDetails d;
  if (n.kind == Node::Kind::Object) {
    for (const auto& [key, value] : n.members) {
      std::size_t field = DETAIL_KEYS.size();
      for (std::size_t i = 0; i < DETAIL_KEYS.size(); ++i) {
        if (DETAIL_KEYS[i] == key) field = i;
      }
      if (field_is_set(d, field)) continue;
      (void)read_detail(d, field, value);
    }
    return d;
  }
  if (n.kind == Node::Kind::Array) {
    for (std::size_t i = 0; i < n.items.size() && i < DETAIL_KEYS.size(); ++i) {
      (void)read_detail(d, i, n.items[i]);
    }
    return d;
  }
  return std::nullopt;
}

std::expected<ErrorCode, std::string> read_code(const Node& n) {
  if (n.kind == Node::Kind::String) return error_code_from_wire(n.text);
  // The single-key map form {"NOT_FOUND": null}.
  if (n.kind == Node::Kind::Object && n.members.size() == 1 &&
      n.members[0].second.kind == Node::Kind::Null) {
    return error_code_from_wire(n.members[0].first);
  }
  return Fail("invalid type for `code`, expected an error code");
}

std::expected<ErrorBody, std::string> read_body(const Node& n) {
  const Node* fields[4] = {};
  constexpr std::array<std::string_view, 4> KEYS = {"code", "message", "request_id", "details"};
  if (n.kind == Node::Kind::Object) {
    for (const auto& [key, value] : n.members) {
      for (std::size_t i = 0; i < KEYS.size(); ++i) {
        if (KEYS[i] != key) continue;
        if (fields[i]) return Fail("duplicate field `" + std::string(key) + "`");
        fields[i] = &value;
      }
    }
  } else if (n.kind == Node::Kind::Array) {
    if (n.items.size() > KEYS.size()) return Fail("invalid length, expected struct ErrorBody");
    for (std::size_t i = 0; i < n.items.size(); ++i) fields[i] = &n.items[i];
  } else {
    return Fail("invalid type, expected struct ErrorBody");
  }

  ErrorBody body;
  if (!fields[0] || fields[0]->kind == Node::Kind::Null) return Fail("missing field `code`");
  auto code = read_code(*fields[0]);
  if (!code) return Fail(code.error());
  body.code = *code;
  if (!fields[1] || fields[1]->kind == Node::Kind::Null) return Fail("missing field `message`");
  if (fields[1]->kind != Node::Kind::String) return Fail("invalid type for `message`");
  body.message = fields[1]->text;
  if (fields[2] && fields[2]->kind != Node::Kind::Null) {
    if (fields[2]->kind != Node::Kind::String) return Fail("invalid type for `request_id`");
    body.request_id = fields[2]->text;
  }
  if (fields[3] && fields[3]->kind != Node::Kind::Null) body.details = read_details(*fields[3]);
  return body;
}

std::expected<ErrorEnvelope, std::string> read_envelope(const Node& n) {
  const Node* error = nullptr;
  if (n.kind == Node::Kind::Object) {
    for (const auto& [key, value] : n.members) {
      if (key != "error") continue;
      if (error) return Fail("duplicate field `error`");
      error = &value;
    }
  } else if (n.kind == Node::Kind::Array) {
    if (n.items.size() > 1) return Fail("invalid length, expected struct ErrorEnvelope");
    if (!n.items.empty()) error = &n.items[0];
  } else {
    return Fail("invalid type, expected struct ErrorEnvelope");
  }
  if (!error || error->kind == Node::Kind::Null) return Fail("missing field `error`");
  auto body = read_body(*error);
  if (!body) return Fail(body.error());
  return ErrorEnvelope{std::move(*body)};
}

}  // namespace

std::expected<ErrorEnvelope, std::string> parse_error_envelope(std::string_view body) {
  auto tree = parse_tree(body);
  if (!tree) return Fail("not a JSON value");
  return read_envelope(*tree);
}

CoreError error_from_response(std::uint16_t status, std::string_view body) {
  if (auto envelope = parse_error_envelope(body)) {
    ErrorBody& e = envelope->error;
    std::optional<std::string> reason;
    if (e.details) reason = std::move(e.details->reason);
    return CoreError::server(e.code, e.message, std::move(reason));
  }
  const std::string text = "HTTP " + std::to_string(status);
  if (status >= 500) return CoreError::network(text);
  return CoreError::server(ErrorCode::Unknown, text);
}

}  // namespace tressavo::core::model
