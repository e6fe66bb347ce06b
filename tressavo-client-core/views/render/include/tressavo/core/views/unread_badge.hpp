#pragma once
// The unread badge the page shows on a channel, an account and the total over accounts.
#include <cstdint>

namespace tressavo::core::views {

// {"unread", "mentions"}; `Out` is a writer of the model's codec (JsonTextWriter, or
// JsonTreeWriter<J> where the object goes into a value tree).
template <class Out>
void write_unread_badge(bool unread, std::uint32_t mentions, Out& out) {
  out.map(2);
  out.key("unread");
  out.boolean(unread);
  out.key("mentions");
  out.uint(mentions);
  out.end_map();
}

}  // namespace tressavo::core::views
