/*
 * Parses, prints and orders semantic versions. parse_version cuts the text from its right end,
 * first build, then pre-release, then the three numbers, and Version::text puts the same parts
 * together again. Ordering works on the parsed parts and leaves build metadata out.
 */
#include "tressavo/app/updater/version.hpp"

#include <charconv>

namespace tressavo::app::updater {
namespace {

// Empty text is not a number, which lets parse_number refuse a missing field such as the one in
// "1..3".
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

common::Result<std::uint64_t, std::string> parse_number(std::string_view s) {
  if (!is_digits(s)) return std::unexpected("not a number");
  if (s.size() > 1 && s[0] == '0') return std::unexpected("leading zero");
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports overflow through ec: 18446744073709551616 is one more than 64 bits hold and
  // is refused.
  if (ec != std::errc() || end != s.data() + s.size()) return std::unexpected("number too large");
  return v;
}

// Splits at dots and refuses empty parts, as in "a..b". With numeric_rule set, as for
// pre-releases, "01" is refused; build metadata may contain it.
common::Result<std::vector<std::string>, std::string> parse_identifiers(std::string_view s,
                                                                        bool numeric_rule) {
  std::vector<std::string> out;
  for (;;) {
    const auto dot = s.find('.');
    const auto part = s.substr(0, dot);
    if (!is_identifier(part)) return std::unexpected("bad identifier");
    if (numeric_rule && is_digits(part) && part.size() > 1 && part[0] == '0')
      return std::unexpected("leading zero");
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // Testing out for emptiness is enough to place the dots, because parsed identifiers are never
    // empty.
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

// Digit strings are compared without conversion, so their length is not bound by an integer type:
// "9" is below "10" because it is shorter.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    // Equal-length digit strings without leading zeros compare as numbers.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below one with letters, so "1" comes before "alpha".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string Version::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "-" + a temporary here.
  if (!pre_release.empty()) {
    out += '-';
    out += join(pre_release);
  }
  if (!build.empty()) {
    out += '+';
    out += join(build);
  }
  return out;
}

// For "v1.2.3-rc.1+b5" this yields build {b5}, pre-release {rc, 1} and the numbers 1, 2 and 3.
common::Result<Version, std::string> parse_version(std::string_view text) {
  const std::string bad = "invalid version";
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  Version v;
  // Build goes first because it may contain a hyphen: in "1.0.0+a-b" the hyphen must not start a
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::unexpected(bad);
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::unexpected(bad);
    v.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::unexpected(bad);
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::unexpected(bad);
    *fields[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // True ranks above false, so the version without a pre-release wins: 1.0.0 is above 1.0.0-rc.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // When all shared identifiers are equal the longer list wins: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

// Equal precedence is not newer, so 1.0.0+b is no update for 1.0.0+a.
bool is_newer(const Version& running, const Version& offered) {
  return compare_precedence(offered, running) > 0;
}

}  // namespace tressavo::app::updater
