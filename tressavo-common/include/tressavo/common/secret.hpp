#pragma once
// A credential (session token, push token, signing secret, webhook address) that must never
// reach a log, an error text or a debug dump. Its stream output is a placeholder; the value
// itself is only reachable through expose(), which makes every use visible in review.
// There is deliberately no fmt or nlohmann conversion: formatting one fails to compile
// rather than leaking it.
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tressavo::common {

class Secret {
 public:
  static constexpr std::string_view placeholder = "[secret]";

  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}

  const std::string& expose() const noexcept { return value_; }
  bool empty() const noexcept { return value_.empty(); }

  // Compares without an early exit on the first differing byte, so a comparison against an
  // expected credential does not tell how much of it matched.
  friend bool operator==(const Secret& a, const Secret& b) noexcept {
    const std::string& x = a.value_;
    const std::string& y = b.value_;
    unsigned char diff = x.size() == y.size() ? 0 : 1;
    const std::size_t n = x.size() < y.size() ? x.size() : y.size();
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    return diff == 0;
  }

  friend std::ostream& operator<<(std::ostream& out, const Secret&) { return out << placeholder; }

 private:
  std::string value_;
};

}  // namespace tressavo::common
