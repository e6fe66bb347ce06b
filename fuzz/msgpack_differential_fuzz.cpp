// The record reader against an independent MessagePack decoder on arbitrary bytes: whenever our
// reader takes the input as a record and nlohmann's from_msgpack takes it as a value, reading
// that value tree as the same record must give the same record. Forms only MessagePack has (bin,
// ext, non-text keys) have no tree of their own there and are left out of the comparison.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tressavo/core/model/codec.hpp"

namespace diff {
namespace wire = tressavo::core::wire;

enum class Shade { Light, Dark };
constexpr auto wire_enum(wire::Tag<Shade>) {
  return wire::enum_spec<Shade>("Shade", {{Shade::Light, "light"}, {Shade::Dark, "dark"}})
      .without_numbers()
      .without_binary();
}

struct Leaf {
  std::string name;
  std::optional<std::int64_t> delta;
  std::vector<std::uint16_t> counts;
  bool operator==(const Leaf&) const = default;
};
constexpr auto wire_schema(wire::Tag<Leaf>) {
  using namespace wire::fields;
  return wire::record("Leaf", req("name", &Leaf::name), opt("delta", &Leaf::delta),
                      dflt("counts", &Leaf::counts).when_not_empty());
}

struct Node {
  std::uint64_t seq = 0;
  std::string title;
  bool pinned = false;
  std::optional<Shade> shade;
  std::vector<std::string> tags;
  std::optional<Leaf> leaf;
  std::vector<Leaf> leaves;
  std::int32_t offset = 0;
  bool operator==(const Node&) const = default;
};
constexpr auto wire_schema(wire::Tag<Node>) {
  using namespace wire::fields;
  return wire::record("Node", req("seq", &Node::seq), dflt("title", &Node::title),
                      flag("pinned", &Node::pinned), opt("shade", &Node::shade),
                      dflt("tags", &Node::tags).when_not_empty(), opt("leaf", &Node::leaf),
                      dflt("leaves", &Node::leaves).when_not_empty(),
                      dflt("offset", &Node::offset));
}

bool has_binary(const nlohmann::json& j) {
  if (j.is_binary()) return true;
  if (j.is_array() || j.is_object())
    for (const auto& x : j)
      if (has_binary(x)) return true;
  return false;
}

template <class T>
void compare(std::span<const std::uint8_t> bytes) {
  auto ours = wire::decode_msgpack<T>(bytes);
  if (!ours) return;
  nlohmann::json j = nlohmann::json::from_msgpack(bytes, true, false);
  if (j.is_discarded() || has_binary(j)) return;
  auto theirs = wire::decode_json_value<T>(j);
  if (!theirs || !(*theirs == *ours)) std::abort();
}

}  // namespace diff

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  // nlohmann's reader recurses without a limit: only inputs within our nesting budget go to it.
  if (!tressavo::core::wire::content_from_msgpack(bytes)) return 0;
  if (data[0] & 1)
    diff::compare<diff::Leaf>(bytes);
  else
    diff::compare<diff::Node>(bytes);
  return 0;
}
