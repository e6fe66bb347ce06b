// The known-user step: users that messages and members name are read from the store or fetched.
#include <algorithm>

#include "tressavo/core/engine/command_dispatch.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/views/render_context.hpp"

namespace tressavo::core::engine {

void Engine::ensure_users(std::vector<Uuid> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  state().with_read([&](const RuntimeStateData& d) {
    std::erase_if(ids, [&](const Uuid& id) { return id.is_nil() || d.users.contains(id); });
  });
  if (ids.empty()) return;
  // A failed read only means the users are fetched instead.
  auto stored = store().users(ids);
  std::vector<model::User> found = stored ? std::move(*stored) : std::vector<model::User>{};
  std::vector<Uuid> missing;
  state().with_write([&](RuntimeStateData& d) {
    for (auto& u : found) {
      const Uuid key = u.id;
      d.users.insert_or_assign(key, std::move(u));
    }
    for (const Uuid& id : ids) {
      if (!d.users.contains(id)) missing.push_back(id);
    }
  });
  for (const Uuid& id : missing) request_fetch(FetchRequest{FetchRequest::User{id}});
}

void Engine::ensure_authors(std::span<const model::Message> messages) {
  std::vector<Uuid> ids;
  for (const auto& m : messages) {
    if (m.author_kind == model::AuthorKind::user) views::message_user_ids(m, ids);
  }
  ensure_users(std::move(ids));
}

}  // namespace tressavo::core::engine
