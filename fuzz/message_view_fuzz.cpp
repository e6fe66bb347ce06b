// Any bytes as a message body (and, after a NUL, a notification keyword and a card's texts),
// rendered to the page's JSON. Whatever the input, the JSON parses and is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tressavo/core/model/wire_error.hpp"
#include "tressavo/core/views/message_view_json.hpp"
#include "tressavo/core/views/render.hpp"
#include "tressavo/core/views/text.hpp"

using namespace tressavo::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  // With no NUL, nul is npos, so substr takes the whole input as the body and extra stays empty.
  // "hi\0bob" gives body "hi" and extra "bob"; later NULs stay inside extra.
  const std::string_view body = input.substr(0, nul);
  const std::string_view extra = nul == std::string_view::npos ? "" : input.substr(nul + 1);

  views::RenderContext context;
  context.me.bytes[0] = 1;
  if (!extra.empty()) context.keywords.push_back(views::lower_case(extra));
  model::Message m;
  m.body = std::string(body);
  // Differs from context.me, whose first byte is 1, so the message comes from someone other than
  // the reader, while the reaction below is the reader's own.
  m.author_id.bytes[0] = 2;
  m.author_name = std::string(extra);
  m.author_kind = model::AuthorKind::webhook;
  m.reactions.push_back({std::string(extra), 1, {context.me}});
  if (!extra.empty()) {
    model::MessageCard card;
    card.fallback = std::string(extra);
    card.blocks.push_back({model::CardBlock::Header{std::string(extra)}});
    card.blocks.push_back({model::CardBlock::Context{std::string(extra), std::nullopt}});
    m.attachments.push_back({card});
    m.attachments.push_back(
        {model::LinkPreview{std::string(extra), std::string(body), {}, {}, {}}});
  }
  // The null third argument means there is no previous message, as for the first row of a page.
  const views::MessageView view = views::render_message(context, m, nullptr);
  (void)views::preview_source_text(m);
  (void)views::message_preview(m.body, context);

  views::JsonWriter out;
  // One entry: write_message_views adds the "messages" key together with its array.
  out.map(1);
  views::write_message_views("messages", std::span(&view, 1), out);
  out.end_map();
  // Body and extra went in as raw bytes, so ill-formed sequences must be gone from the output by
  // here.
  if (!wire::valid_utf8(out.text())) std::abort();
  if (!nlohmann::json::accept(out.text())) std::abort();
  return 0;
}
