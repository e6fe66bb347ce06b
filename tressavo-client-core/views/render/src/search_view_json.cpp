#include "tressavo/core/views/search_view_json.hpp"

#include "tressavo/core/views/message_view_json.hpp"

namespace tressavo::core::views {

namespace {

void write_hit(const SearchHitView& hit, ParticipantTexts& people, JsonWriter& out) {
  out.map(0);
  out.key("accountId");
  write_uuid(hit.account_id, out);
  out.key("channelId");
  write_uuid(hit.channel_id, out);
  out.key("channelLabel");
  out.str(hit.channel_label);
  out.key("seq");
  out.uint(hit.seq);
  if (hit.thread_root_seq) {
    out.key("threadRootSeq");
    out.uint(*hit.thread_root_seq);
  }
  out.key("author");
  people.write(hit.author, out);
  out.key("at");
  write_timestamp(hit.at, out);
  out.key("snippet");
  out.array(0);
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

}  // namespace

void search_results_to_json(const SearchView& view, JsonWriter& out) {
  out.map(0);
  out.key("query");
  out.str(view.query);
  out.key("source");
  out.str(view.source == SearchSource::Server ? "server" : "local");
  out.key("hits");
  out.array(0);
  ParticipantTexts people;
  for (const SearchHitView& hit : view.hits) write_hit(hit, people, out);
  out.end_array();
  out.key("hasMore");
  out.boolean(view.has_more);
  out.end_map();
}

}  // namespace tressavo::core::views
