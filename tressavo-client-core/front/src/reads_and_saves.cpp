#include "tressavo/core/front/reads_and_saves.hpp"

#include "front_values.hpp"
#include "tressavo/core/manager/manager.hpp"
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/views/local_reads.hpp"
#include "tressavo/core/views/search_view_json.hpp"

namespace tressavo::core::front {

namespace {

std::string json_string(std::string_view text) {
  wire::JsonTextWriter out;
  out.str(text);
  return out.take();
}

}  // namespace

Result<std::string> search_json(Core& core, std::string_view query) {
  auto found = views::search_local(*core.manager(), query);
  if (!found) return std::unexpected(front_error(found.error()));
  wire::JsonTextWriter out;
  views::search_results_to_json({query, views::SearchSource::Local, found->hits, found->has_more},
                                out);
  return out.take();
}

Result<std::string> message_source_json(Core& core, const Uuid& account, const Uuid& channel,
                                        std::optional<std::uint64_t> seq, std::optional<Uuid> key) {
  auto body = views::message_source(*core.manager(), account, channel, seq, key);
  if (!body) return std::unexpected(front_error(body.error()));
  return json_string(*body);
}

Result<std::string> message_link_json(Core& core, const Uuid& account, const Uuid& channel,
                                      std::uint64_t seq) {
  auto link = views::message_link(*core.manager(), account, channel, seq);
  if (!link) return std::unexpected(front_error(link.error()));
  return json_string(*link);
}

std::string resolve_link_json(Core& core, std::string_view url) {
  return views::resolved_link_json(views::resolve_message_link(*core.manager(), url));
}

}  // namespace tressavo::core::front
