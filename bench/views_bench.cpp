// View figures against references measured in the same run:
//   Page/Write       the message-view JSON of a rendered page of 200 messages;
//   Page/Nlohmann    nlohmann::json building and dumping the same fields and texts in the same
//                    key order (ordered_json): the reference for Page/Write;
//   Page/Render      rendering the 200 stored messages and writing their JSON, the whole path
//                    from stored record to the text the page receives;
//   Search/Local     one local search over 5 accounts of 100,000 messages each: full-text
//                    query, users, hit texts and snippets, merge by time;
//   Search/Raw       the same full-text query per account in plain SQL, rows decoded.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ratio_reporter.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "tressavo/core/views/local_search.hpp"
#include "tressavo/core/views/message_view_json.hpp"
#include "tressavo/core/views/render.hpp"

namespace {

using namespace tressavo::core;
using tressavo::common::Uuid;
using views::MessageView;

// Puts the kind in byte 0 and the low 24 bits of a in bytes 1 to 3: uuid(300, 0xAA) starts AA 00
// 01 2C. Ids of different kinds therefore never meet, and numbers below 16,777,216 stay distinct
// within a kind.
Uuid uuid(std::uint32_t a, std::uint8_t kind) {
  Uuid u;
  u.bytes[0] = kind;
  u.bytes[1] = static_cast<std::uint8_t>(a >> 16);
  u.bytes[2] = static_cast<std::uint8_t>(a >> 8);
  u.bytes[3] = static_cast<std::uint8_t>(a);
  u.bytes[6] = 0x70;
  u.bytes[8] = 0x80;
  return u;
}

// The code below indexes this table modulo a literal 20, so its length and those literals must
// change together. The search benchmarks look for "deploy" and the prefix "ser", which "server"
// alone among these words matches.
const char* const kWords[] = {"release", "deploy", "meeting", "lunch",   "review",
                              "budget",  "design", "server",  "client",  "window",
                              "thread",  "answer", "coffee",  "rollout", "metrics",
                              "alert",   "cache",  "index",   "query",   "ticket"};

// A chat page: plain lines, mentions, links, code spans and blocks, lists, quotes, reactions,
// a file and a link preview, authors alternating in runs so that some rows group.
std::vector<model::Message> chat_page(int n) {
  std::vector<model::Message> page;
  const Uuid channel = uuid(1, 0xC0);
  for (int i = 0; i < n; ++i) {
    model::Message m;
    m.channel = channel;
    m.seq = static_cast<std::uint64_t>(1000 + i);
    m.id = uuid(static_cast<std::uint32_t>(i), 0xAA);
    // Runs of three: messages 0 to 2 come from user 0, 3 to 5 from user 1, and message 18 is back
    // at user 0. These six users are the ones page_context knows.
    m.author_id = uuid(static_cast<std::uint32_t>((i / 3) % 6), 0x10);
    m.created_at = {1'790'000'000'000'000 + std::int64_t{i} * 45'000'000};
    // 7 and 20 share no factor, so w2 also goes through all twenty words, in another order than
    // w1. Message 3 gets "lunch" and "deploy".
    const std::string w1 = kWords[i % 20], w2 = kWords[(i * 7) % 20];
    switch (i % 8) {
      case 0:
        m.body = "Morning all, the " + w1 + " for " + w2 + " is ready for a look";
        break;
      case 1:
        // i is odd in this case, so i % 6 is 1, 3 or 5, and the mention never names user 0, who is
        // the reader in page_context.
        m.body = "<@" + to_string(uuid(static_cast<std::uint32_t>(i % 6), 0x10)) +
                 "> can you check the **" + w1 + "** numbers before <#" + to_string(channel) +
                 "> sync?";
        break;
      case 2:
        m.body = "See https://wiki.example.com/" + w1 + "/" + w2 +
                 " and [the doc](https://docs.example.com/x)";
        break;
      case 3:
        m.body = "Run `make " + w1 + "` then:\n```cpp\nint main() { return run(\"" + w2 +
                 "\", 42); }\n```";
        break;
      case 4:
        m.body = "- " + w1 + " done\n- " + w2 + " _in progress_\n- ~~old item~~";
        break;
      case 5:
        m.body = "> " + w1 + " is failing again\nI think it is the " + w2 + " cache 🙂";
        break;
      case 6:
        m.body = "<!here> " + w1 + " starts in 5 minutes";
        break;
      default:
        m.body = "ok 👍";
        break;
    }
    // Each count equals the number of users listed with it. User 0 is in neither list, so none of
    // the reactions is the reader's own. Messages divisible by 20, such as 20 and 40, carry both.
    if (i % 4 == 0) m.reactions.push_back({"+1", 3, {uuid(1, 0x10), uuid(2, 0x10), uuid(3, 0x10)}});
    if (i % 10 == 0) m.reactions.push_back({"tada", 1, {uuid(4, 0x10)}});
    if (i % 25 == 0)
      m.attachments.push_back({model::DriveFile{
          "https://drive.example.com", uuid(i, 0xD0), uuid(i, 0xD1), "report-" + w1 + ".pdf",
          123456, "application/pdf", std::nullopt, true, std::nullopt}});
    // The same remainder as the case with links above, so previews sit on messages whose body
    // holds a wiki link. The picture URL is the key page_context stores its image under.
    if (i % 8 == 2)
      m.attachments.push_back(
          {model::LinkPreview{"https://wiki.example.com/" + w1, "The " + w1 + " page",
                              "All about " + w2, "Wiki", "https://wiki.example.com/i.png"}});
    if (i % 12 == 0) {
      m.reply_count = 4;
      m.last_reply_at = m.created_at;
    }
    page.push_back(std::move(m));
  }
  return page;
}

// The reader's side of the page, matched to chat_page: its six authors, its one channel and its
// preview picture all have entries here. The search corpus uses the same context for its hits.
views::RenderContext page_context() {
  views::RenderContext c;
  c.me = uuid(0, 0x10);
  c.now = {1'790'000'100'000'000};
  for (std::uint32_t k = 0; k < 6; ++k) {
    model::User u;
    u.id = uuid(k, 0x10);
    u.display_name = "Person " + std::to_string(k);
    u.email = "p" + std::to_string(k) + "@example.com";
    c.users.emplace(u.id, u);
    c.avatars.emplace(
        u.id, "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk");
  }
  c.channel_labels.emplace(uuid(1, 0xC0), "general");
  c.keywords = {"deploy"};
  c.pictures.emplace("https://wiki.example.com/i.png", "data:image/png;base64,AAAA");
  return c;
}

// The member initialisers build messages and context before the constructor body runs, so the body
// can render from both. The messages stay next to their views because BM_Page_Render starts again
// from them.
struct Page {
  std::vector<model::Message> messages = chat_page(200);
  views::RenderContext context = page_context();
  std::vector<MessageView> views;
  Page() {
    for (std::size_t k = 0; k < messages.size(); ++k)
      views.push_back(views::render_message(context, messages[k], k ? &messages[k - 1] : nullptr));
  }
};

// Built on the first call and shared by the three page benchmarks. They call it ahead of their
// timing loops, which keeps the set-up out of the figures.
Page& page() {
  static Page p;
  return p;
}

// ---- the reference: the same document through nlohmann ----
using OJ = nlohmann::ordered_json;

// The view points into the formatted temporary, so its characters are copied to a string before
// that temporary goes away.
std::string ts(tressavo::common::Timestamp t) {
  return std::string(tressavo::common::format_rfc3339_micros(t).view());
}

// Declared ahead because the two functions call each other: bold, italic, strike and link nodes
// hold further inline lists.
OJ inlines_json(const views::InlineList& list);
// Keys come out in the order they are set, so the order of these assignments is part of the
// comparison. An alternative that none of the branches handles would come out as null.
OJ inline_json(const views::RenderedInline& in) {
  using RI = views::RenderedInline;
  OJ o;
  if (auto* t = std::get_if<RI::Text>(&in.value)) {
    o["type"] = "text";
    o["text"] = t->text;
  } else if (std::holds_alternative<RI::LineBreak>(in.value)) {
    o["type"] = "lineBreak";
  } else if (auto* b = std::get_if<RI::Bold>(&in.value)) {
    o["type"] = "bold";
    o["children"] = inlines_json(b->children);
  } else if (auto* i = std::get_if<RI::Italic>(&in.value)) {
    o["type"] = "italic";
    o["children"] = inlines_json(i->children);
  } else if (auto* s = std::get_if<RI::Strike>(&in.value)) {
    o["type"] = "strike";
    o["children"] = inlines_json(s->children);
  } else if (auto* c = std::get_if<RI::Code>(&in.value)) {
    o["type"] = "code";
    o["text"] = c->text;
  } else if (auto* l = std::get_if<RI::Link>(&in.value)) {
    o["type"] = "link";
    o["url"] = l->url;
    o["children"] = inlines_json(l->children);
  } else if (auto* m = std::get_if<RI::Mention>(&in.value)) {
    o["type"] = "mention";
    OJ target;
    // Indexed by the numeric value of the target's type, so the names must keep the order of that
    // enum.
    static const char* const types[] = {"bot", "user", "channel", "group", "here", "everyone"};
    target["type"] = types[static_cast<int>(m->target.type)];
    if (m->target.id) target["id"] = to_string(*m->target.id);
    o["target"] = std::move(target);
    o["label"] = m->label;
    o["me"] = m->me;
  }
  return o;
}
OJ inlines_json(const views::InlineList& list) {
  // Starts as an explicit array so that an empty list is written as [] and not as null.
  OJ a = OJ::array();
  for (const auto& in : list) a.push_back(inline_json(in));
  return a;
}
// Calls itself for quotes, whose content is a block list again. Optional parts of a code block,
// its token list among them, are left out when absent or empty.
OJ blocks_json(const views::BlockList& blocks) {
  using RB = views::RenderedBlock;
  OJ a = OJ::array();
  for (const auto& b : blocks) {
    OJ o;
    if (auto* p = std::get_if<RB::Paragraph>(&b.value)) {
      o["type"] = "paragraph";
      o["inlines"] = inlines_json(p->inlines);
    } else if (auto* c = std::get_if<RB::Code>(&b.value)) {
      o["type"] = "code";
      if (c->lang) o["lang"] = *c->lang;
      if (c->label) o["label"] = *c->label;
      o["text"] = c->text;
      // Without tokens the key is omitted and the plain text above is the whole content.
      if (!c->tokens.empty()) {
        OJ tokens = OJ::array();
        for (const auto& t : c->tokens)
          tokens.push_back(
              OJ{{"kind", std::string(highlight::token_kind_name(t.kind))}, {"text", t.text}});
        o["tokens"] = std::move(tokens);
      }
    } else if (auto* q = std::get_if<RB::Quote>(&b.value)) {
      o["type"] = "quote";
      o["blocks"] = blocks_json(q->blocks);
    } else if (auto* l = std::get_if<RB::List>(&b.value)) {
      o["type"] = "list";
      o["ordered"] = l->ordered;
      o["start"] = l->start;
      OJ items = OJ::array();
      for (const auto& item : l->items) items.push_back(inlines_json(item));
      o["items"] = std::move(items);
    }
    a.push_back(std::move(o));
  }
  return a;
}
// Builds the tree for one row. Optional fields that are unset get no key at all, since a null
// would change both the text and its size.
OJ view_json(const MessageView& v) {
  OJ o;
  o["key"] = to_string(v.key);
  o["channelId"] = to_string(v.channel_id);
  if (v.seq) o["seq"] = *v.seq;
  if (v.id) o["id"] = to_string(*v.id);
  OJ author;
  author["guest"] = v.author.guest;
  author["id"] = to_string(v.author.id);
  author["name"] = v.author.name;
  // A constant, like "delivery" at the end: neither is read from the view. They hold for the
  // ordinary stored messages of chat_page, so this function is no general serialiser for views.
  author["kind"] = "user";
  if (v.author.avatar_url) author["avatarUrl"] = *v.author.avatar_url;
  author["isMe"] = v.author.is_me;
  o["author"] = std::move(author);
  o["createdAt"] = ts(v.created_at);
  if (v.edited_at) o["editedAt"] = ts(*v.edited_at);
  o["deleted"] = v.deleted;
  o["blocks"] = blocks_json(v.blocks);
  OJ cards = OJ::array();
  // Handles files and link previews, the two attachment kinds chat_page creates. A card of another
  // kind would be added as null, so a new kind in the page needs a branch here.
  for (const auto& c : v.cards) {
    OJ card;
    if (auto* f = std::get_if<model::DriveFile>(&c.value)) {
      card["type"] = "file";
      card["drive"] = f->drive;
      card["nodeId"] = to_string(f->node_id);
      card["version"] = to_string(f->version);
      card["name"] = f->name;
      card["size"] = f->size;
      card["mime"] = f->mime;
      if (f->received) card["received"] = true;
    } else if (auto* p = std::get_if<views::LinkPreviewView>(&c.value)) {
      card["type"] = "linkPreview";
      card["url"] = p->url;
      if (p->title) card["title"] = *p->title;
      if (p->description) card["description"] = *p->description;
      if (p->site_name) card["siteName"] = *p->site_name;
      if (p->image) card["image"] = *p->image;
    }
    cards.push_back(std::move(card));
  }
  o["cards"] = std::move(cards);
  OJ reactions = OJ::array();
  for (const auto& r : v.reactions)
    reactions.push_back(
        OJ{{"emoji", r.emoji}, {"count", r.count}, {"mine", r.mine}, {"names", r.names}});
  o["reactions"] = std::move(reactions);
  if (v.thread_root_seq) o["threadRootSeq"] = *v.thread_root_seq;
  if (v.thread) {
    OJ t;
    t["replyCount"] = v.thread->reply_count;
    if (v.thread->last_reply_at) t["lastReplyAt"] = ts(*v.thread->last_reply_at);
    t["unread"] = v.thread->unread;
    o["thread"] = std::move(t);
  }
  o["pinned"] = v.pinned;
  o["saved"] = v.saved;
  o["mentionsMe"] = v.mentions_me;
  o["grouped"] = v.grouped;
  o["canEdit"] = v.can_edit;
  o["canDelete"] = v.can_delete;
  o["delivery"] = "sent";
  return o;
}

// Writes views that were rendered beforehand, so the loop times the JSON writer alone. The writer
// is created anew in each pass, which counts its buffer growth as part of the work.
void BM_Page_Write(benchmark::State& state) {
  const auto& p = page();
  std::size_t bytes = 0;
  for (auto _ : state) {
    views::JsonWriter out;
    // Opens the outer object with its single entry, "messages".
    out.map(1);
    views::write_message_views("messages", p.views, out);
    out.end_map();
    bytes = out.text().size();
    benchmark::DoNotOptimize(out.text().data());
  }
  // A rate counter is divided by the elapsed time: 2,000 passes in half a second show as 4,000.
  // main hands the same counter name to its reporter, so the two strings must agree.
  state.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The size of one document. BM_Page_Nlohmann reports it too, so a difference between the two
  // shows that they no longer write the same text.
  state.counters["bytes"] = static_cast<double>(bytes);
}
// Builds the whole tree and dumps it within each pass, so both costs count, as the writer's single
// step covers both.
void BM_Page_Nlohmann(benchmark::State& state) {
  const auto& p = page();
  std::size_t bytes = 0;
  for (auto _ : state) {
    OJ doc;
    OJ list = OJ::array();
    for (const auto& v : p.views) list.push_back(view_json(v));
    doc["messages"] = std::move(list);
    const std::string text = doc.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}
// Repeats the rendering done in Page's constructor inside the timed loop and then writes as
// BM_Page_Write does. Each message gets its predecessor and the first gets a null pointer, so the
// rows equal those of the stored views.
void BM_Page_Render(benchmark::State& state) {
  const auto& p = page();
  for (auto _ : state) {
    std::vector<MessageView> rendered;
    rendered.reserve(p.messages.size());
    for (std::size_t k = 0; k < p.messages.size(); ++k)
      rendered.push_back(
          views::render_message(p.context, p.messages[k], k ? &p.messages[k - 1] : nullptr));
    views::JsonWriter out;
    out.map(1);
    views::write_message_views("messages", rendered, out);
    out.end_map();
    benchmark::DoNotOptimize(out.text().data());
  }
  state.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// main selects these by the prefix BM_Page and looks up their rates by full name, so renaming a
// function means changing main as well.
BENCHMARK(BM_Page_Write)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page_Render)->Unit(benchmark::kMicrosecond);

// ---- local search ----
constexpr int kAccounts = 5;
constexpr int kPerAccount = 100'000;

// Owns a fresh directory with a unique name and deletes it with all its contents on destruction.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the trailing X characters in place, so it needs this writable string and
    // not a literal.
    std::string t = (std::filesystem::temp_directory_path() / "views-bench-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
  }
  ~TempDir() { std::filesystem::remove_all(dir_); }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

// The three words follow the base-20 digits of i, giving 8,000 combinations before they repeat;
// the item number keeps each body unique. Body 27 reads "server", "deploy", "release" and so
// matches the benchmark query, as do 114 of every 8,000.
std::string search_body(int i) {
  return "**" + std::string(kWords[i % 20]) + "** the " + kWords[(i / 20) % 20] + " of " +
         kWords[(i / 400) % 20] + " for <@" +
         to_string(uuid(static_cast<std::uint32_t>(i % 50), 0x10)) + "> `item " +
         std::to_string(i) + "` see _notes_";
}

// Members are destroyed in reverse order: the accounts with their pointers into stores go first,
// then the stores, and last the directory holding their files. Keep dir declared first.
struct SearchCorpus {
  TempDir dir;
  std::vector<store::SqliteStore> stores;
  std::vector<views::SearchAccount> accounts;

  // Rows go in with plain prepared inserts in one transaction per account, like the store's
  // own write path minus its per-row bookkeeping, so that setting up 500,000 rows stays quick.
  SearchCorpus() {
    std::vector<model::User> users;
    for (std::uint32_t k = 0; k < 50; ++k) {
      model::User u;
      u.id = uuid(k, 0x10);
      // Appended piecewise: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string here.
      u.display_name = "Person ";
      u.display_name += std::to_string(k);
      u.email = "p";
      u.email += std::to_string(k);
      u.email += "@example.com";
      u.enabled = true;
      users.push_back(u);
    }
    for (int a = 0; a < kAccounts; ++a) {
      stores.push_back(
          std::move(*store::open_store_file(dir.path("a" + std::to_string(a) + ".sqlite"))));
      auto& s = stores.back();
      (void)s.write_batch(std::vector<store::StoreWrite>{store::StoreWrite::PutUsers{users}});
      (void)s.write([&](store::Connection& c) -> store::Result<void> {
        // Both statements are prepared once and reused for all rows of the account. Every row has
        // a null thread_root, so the corpus holds no thread replies.
        auto ins =
            TRY(c.prepare("INSERT INTO messages (channel, seq, thread_root, created_at, data) "
                          "VALUES (?1, ?2, NULL, ?3, ?4)"));
        auto fts = TRY(c.prepare("INSERT INTO fts (rowid, text) VALUES (?1, ?2)"));
        for (int i = 0; i < kPerAccount; ++i) {
          model::Message m;
          m.channel = uuid(static_cast<std::uint32_t>(i % 8), 0xC0);
          // Numbers run through the whole account, not per channel: the first channel gets 1, 9,
          // 17 and so on. Each pair of channel and seq is still unique.
          m.seq = static_cast<std::uint64_t>(i + 1);
          // Distinct within an account, while the same ids return in the other accounts' stores.
          m.id = uuid(static_cast<std::uint32_t>(i), 0xAA);
          m.author_id = uuid(static_cast<std::uint32_t>(i % 50), 0x10);
          m.body = search_body(i);
          // Rows are one second apart, and the account number adds microseconds: row 10 lies at
          // +10,000,000 in account 0 and +10,000,003 in account 3. No two rows share a time, and a
          // merge by time alternates between the accounts.
          m.created_at = {1'700'000'000'000'000 + std::int64_t{i} * 1'000'000 + a};
          const auto row = wire::encode_msgpack(m);
          TRY_VOID(ins.bind_blob(1, m.channel.bytes));
          TRY_VOID(ins.bind_int(2, static_cast<std::int64_t>(m.seq)));
          TRY_VOID(ins.bind_int(3, m.created_at.micros));
          TRY_VOID(ins.bind_blob(4, row));
          TRY_VOID(ins.run());
          // SQLite refuses new bindings on a statement that has been stepped until it is reset, so
          // each pass must end with this.
          ins.reset();
          // Gives the index row the id of the message just inserted. The join in BM_Search_Raw
          // finds the message through this equality, so the id is read before another insert takes
          // place.
          TRY_VOID(fts.bind_int(1, c.last_insert_rowid()));
          // The index holds the body's plain text, as the store writes it.
          std::string text = tressavo::common::markdown::markdown_plain_text(
              tressavo::common::markdown::parse_markdown(m.body));
          TRY_VOID(fts.bind_text(2, text));
          TRY_VOID(fts.run());
          fts.reset();
        }
        return {};
      });
    }
    // A second loop, because adding to stores can move its elements. The addresses taken here stay
    // valid since no store is added afterwards.
    for (int a = 0; a < kAccounts; ++a) {
      views::SearchAccount acc;
      acc.account_id = uuid(static_cast<std::uint32_t>(a), 0xEE);
      acc.store = &stores[static_cast<std::size_t>(a)];
      // Gives the same answer for every channel id, so no hit is lost for want of a known channel.
      acc.find_channel = [](const Uuid&) -> std::optional<views::ChannelMatchInfo> {
        return views::ChannelMatchInfo{"general", true, "general"};
      };
      acc.label_of = [](const Uuid&) { return std::string("general"); };
      acc.build_context = [](std::span<const Uuid>) { return page_context(); };
      accounts.push_back(std::move(acc));
    }
  }
};

// The first search benchmark to run fills the databases, before its timing loop; the other one
// reuses them.
SearchCorpus& search_corpus() {
  static SearchCorpus c;
  return c;
}

// The query is parsed once outside the loop, so the figure covers the search itself, including
// what it spends in the callbacks set up by SearchCorpus.
void BM_Search_Local(benchmark::State& state) {
  auto& c = search_corpus();
  const auto query = views::parse_search_query("deploy ser", {1'800'000'000'000'000}, 60);
  for (auto _ : state) {
    auto r = views::local_search(c.accounts, query);
    benchmark::DoNotOptimize(r);
  }
  state.counters["searches_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The lower bound for the search: fetch and decode the matching rows, with no snippets, and append
// them account by account without merging.
void BM_Search_Raw(benchmark::State& state) {
  auto& c = search_corpus();
  for (auto _ : state) {
    std::vector<model::Message> all;
    for (auto& s : c.stores) {
      auto rows = s.read([](store::Connection& conn) -> store::Result<std::vector<store::Bytes>> {
        // Descending rowid means latest first here, because the corpus inserts its rows in order
        // of time.
        auto st =
            TRY(conn.cached("SELECT m.data FROM fts JOIN messages m ON m.rid = fts.rowid WHERE fts "
                            "MATCH ?1 ORDER BY fts.rowid DESC "
                            "LIMIT ?2"));
        // FTS5 requires both terms, and the star after each quoted term makes it a prefix: "ser"
        // finds "server". These are the words BM_Search_Local searches for.
        TRY_VOID(st.bind_text(1, "\"deploy\"* \"ser\"*"));
        // Each account has well over a thousand matches, so the limit is reached in all five and
        // one pass decodes 5 x 51 = 255 messages.
        TRY_VOID(st.bind_int(2, 51));
        std::vector<store::Bytes> out;
        while (TRY(st.step())) out.push_back(TRY(st.column_blob(0)));
        return out;
      });
      for (const auto& r : *rows)
        if (auto m = wire::decode_msgpack<model::Message>(r)) all.push_back(std::move(*m));
    }
    benchmark::DoNotOptimize(all);
  }
  state.counters["searches_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Search_Local)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Raw)->Unit(benchmark::kMillisecond);

}  // namespace

// Runs the two groups separately because each reporter reads a different counter. The search
// databases are not built until the second run, so the page figures are taken before that work
// starts.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter pages("pages_per_second");
  benchmark::RunSpecifiedBenchmarks(&pages, "BM_Page.*");
  RatioReporter searches("searches_per_second");
  benchmark::RunSpecifiedBenchmarks(&searches, "BM_Search.*");
  benchmark::Shutdown();
  auto& p = pages.rates;
  // Both rates must be above zero before one is divided by the other.
  if (p["BM_Page_Write"] > 0 && p["BM_Page_Nlohmann"] > 0) {
    // Here a higher ratio is better: 9,000 pages/s against 4,000 gives 2.25, which is above the
    // target.
    std::printf(
        "page JSON: ours %.0f pages/s, nlohmann build+dump %.0f pages/s, ratio %.2f (target >= "
        "1.5)\n",
        p["BM_Page_Write"], p["BM_Page_Nlohmann"], p["BM_Page_Write"] / p["BM_Page_Nlohmann"]);
    std::printf("page render + JSON: %.0f pages/s (%.2f of the nlohmann build+dump alone)\n",
                p["BM_Page_Render"], p["BM_Page_Render"] / p["BM_Page_Nlohmann"]);
  }
  auto& s = searches.rates;
  // Rates become milliseconds as 1000 / rate. The ratio puts the raw rate on top, which equals
  // local time over raw time, so lower is better: 20 searches/s (50 ms) against 25 (40 ms) gives
  // 1.25.
  if (s["BM_Search_Local"] > 0 && s["BM_Search_Raw"] > 0)
    std::printf("local search: %.1f ms, raw FTS5 %.1f ms, ratio %.2f (target <= 1.5)\n",
                1000 / s["BM_Search_Local"], 1000 / s["BM_Search_Raw"],
                s["BM_Search_Raw"] / s["BM_Search_Local"]);
  // The targets are printed for the reader; missing one does not change the exit code.
  return 0;
}
