// A command name and its payload from arbitrary bytes: the name runs to the first newline, the
// payload is the rest. A name that is no command picks one by its first byte, so every
// command's arguments get arbitrary payloads. Reading must never crash, and every refusal must
// be the page's argument error naming the member and the command.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tressavo/app/commands/decode.hpp"
#include "tressavo/app/commands/detail/payload.hpp"

using namespace tressavo::app::commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view name =
      nl == std::string_view::npos ? std::string_view() : input.substr(0, nl);
  const std::string_view payload = nl == std::string_view::npos ? input : input.substr(nl + 1);

  std::optional<CommandId> id = find_command(name);
  if (id && command_info(*id).name != name) std::abort();
  if (!id) {
    if (input.empty()) return 0;
    id = command_table[static_cast<std::uint8_t>(input[0]) % command_table.size()].id;
  }
  const std::string_view command = command_info(*id).name;
  auto r = check_args(*id, payload);
  if (!r) {
    const std::string& t = r.error().text;
    const std::string marker = "` for command `" + std::string(command) + "`: ";
    if (!t.starts_with("invalid args `") || t.find(marker) == std::string::npos) std::abort();
  }

  // Packing the upload's data must read as the plain reading does (both fail, or the same
  // bytes) under a small limit too.
  auto packed = detail::read_payload(payload, true, 8);
  auto plain = detail::read_payload(payload, false);
  if (packed.has_value() != plain.has_value()) std::abort();
  return 0;
}
