#include "tressavo/app/shell/core_event.hpp"

namespace tressavo::app::shell {
namespace {

bool plain_type(std::string_view type) {
  if (type.empty()) return false;
  for (const char c : type) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::string write_core_event(const ShellCoreEvent& event) {
  // The type is one of the core's fixed kind names; anything else would need escaping and is a
  // fault of the producer, so the event is dropped rather than written.
  if (!plain_type(event.type)) return {};
  const std::string_view data = trim(event.data);
  if (data.size() < 2 || data.front() != '{' || data.back() != '}') return {};
  const std::string_view members = trim(data.substr(1, data.size() - 2));
  std::string out;
  out.reserve(128 > event.type.size() + members.size() + 12
                  ? 128
                  : event.type.size() + members.size() + 12);
  out.append(R"({"type":")").append(event.type).push_back('"');
  if (!members.empty()) out.append(",").append(members);
  out.push_back('}');
  return out;
}

}  // namespace tressavo::app::shell
