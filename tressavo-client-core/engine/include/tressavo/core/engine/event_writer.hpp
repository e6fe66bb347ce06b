#pragma once
// Writing a core event's payload: one JSON object, its keys in the order given, written once as
// the text the page receives.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/model/json_codec.hpp"

namespace tressavo::core::engine {

class EventWriter {
 public:
  EventWriter() { out_.map(0); }
  // The object starts with "accountId".
  explicit EventWriter(const Uuid& account) : EventWriter() { id("accountId", account); }

  EventWriter& text(std::string_view key, std::string_view value) {
    out_.key(key);
    out_.str(value);
    return *this;
  }
  EventWriter& id(std::string_view key, const Uuid& value);
  EventWriter& number(std::string_view key, std::uint64_t value) {
    out_.key(key);
    out_.uint(value);
    return *this;
  }
  EventWriter& flag(std::string_view key, bool value) {
    out_.key(key);
    out_.boolean(value);
    return *this;
  }
  // A value the caller writes itself with `write(out)`.
  template <class F>
  EventWriter& value(std::string_view key, F&& write) {
    out_.key(key);
    std::forward<F>(write)(out_);
    return *this;
  }
  wire::JsonTextWriter& out() { return out_; }

  // Closes the object; the writer is spent.
  CoreEvent event(EventKind kind) {
    out_.end_map();
    return CoreEvent{kind, out_.take()};
  }

 private:
  wire::JsonTextWriter out_;
};

// Events whose payload only names the account, or the account and a channel.
CoreEvent account_event(EventKind kind, const Uuid& account);
CoreEvent channel_event(EventKind kind, const Uuid& account, const Uuid& channel);

// The text of a payload the caller built as a tree; invalid UTF-8 is written as U+FFFD rather
// than failing.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace tressavo::core::engine
