/*
 * Collects a channel's messages under a count and a size limit, then writes them as one indented
 * JSON document. The caller keeps the list and the running total and passes both in again for each
 * message. Messages may arrive in any order and more than once, since the document step sorts by
 * seq and drops repeats.
 */
#include "tressavo/core/views/export_document.hpp"

#include <algorithm>

#include "stable_order.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/views/message_view_json.hpp"

namespace tressavo::core::views {

common::Result<void, model::CoreError> export_channel_json(std::vector<model::Message>& list,
                                                           std::uint64_t& total,
                                                           model::Message message) {
  // The compact text has the document's escaping; member order does not change its length.
  const std::uint64_t length = wire::encode_json_text(message).size();
  // Added before the test, so after a refusal the total includes the refused message while the
  // list does not. A total exactly at the byte limit still passes.
  total += length;
  if (list.size() >= export_max_messages || total > export_max_bytes)
    return std::unexpected(model::CoreError::invalid(export_limit_text));
  list.push_back(std::move(message));
  return {};
}

nlohmann::json write_export_message(std::span<const model::Message> messages) {
  nlohmann::json array = nlohmann::json::array();
  array.get_ref<nlohmann::json::array_t&>().reserve(messages.size());
  for (const model::Message& m : messages) array.push_back(wire::encode_json_value(m));
  return array;
}

std::string_view write_author_kind(model::AuthorKind kind) { return author_kind_name(kind); }

std::string build_export_document(const nlohmann::json& channel_info,
                                  std::vector<model::Message> list, common::Timestamp exported_at) {
  stable_order(list,
               [](const model::Message& a, const model::Message& b) { return a.seq < b.seq; });
  // unique only removes neighbours, so the ordering must come first: seqs 7, 5, 7 become 5, 7, 7
  // and then 5, 7.
  list.erase(
      std::unique(list.begin(), list.end(),
                  [](const model::Message& a, const model::Message& b) { return a.seq == b.seq; }),
      list.end());
  nlohmann::json doc = nlohmann::json::object();
  doc["channel"] = channel_info;
  doc["exported_at"] = std::string(common::format_rfc3339_micros(exported_at).view());
  doc["files"] = "Drive references; file contents are not included";
  doc["format"] = "tressavo-conversation-v1";
  doc["messages"] = write_export_message(list);
  // Ill-formed UTF-8 comes out as U+FFFD; the library's default handler would throw.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tressavo::core::views
