/*
 * Writes a finished search view as one JSON object, with the query, where the results came from,
 * the hits in their given order and whether more exist. Each snippet stays a list of parts with a
 * highlight flag, so the reader of the JSON can style matches without searching again.
 */
#include "tressavo/core/model/json_codec.hpp"
#include "tressavo/core/views/message_view_json.hpp"
#include "tressavo/core/views/search_hits.hpp"

namespace tressavo::core::views {

std::string search_results_to_json(const SearchView& view) {
  JsonWriter out;
  out.map(0);
  out.key("query");
  out.str(view.query);
  out.key("source");
  out.str(view.server ? "server" : "local");
  out.key("hits");
  out.array(view.hits.size());
  for (const SearchHitView& hit : view.hits) {
    out.map(0);
    out.key("accountId");
    write_uuid(hit.account_id, out);
    out.key("channelId");
    write_uuid(hit.channel_id, out);
    out.key("channelLabel");
    out.str(hit.channel_label);
    out.key("seq");
    out.uint(hit.seq);
    // A hit without a thread root leaves the key out instead of writing a null, so readers must
    // treat it as optional.
    if (hit.thread_root_seq) {
      out.key("threadRootSeq");
      out.uint(*hit.thread_root_seq);
    }
    out.key("author");
    write_participant(hit.author, out);
    out.key("at");
    write_timestamp(hit.at, out);
    out.key("snippet");
    out.array(hit.snippet.size());
    for (const SnippetPart& part : hit.snippet) {
      out.map(0);
      out.key("text");
      out.str(part.text);
      out.key("highlight");
      out.boolean(part.highlight);
      out.end_map();
    }
    out.end_array();
    out.end_map();
  }
  out.end_array();
  out.key("hasMore");
  out.boolean(view.has_more);
  out.end_map();
  return out.take();
}

}  // namespace tressavo::core::views
