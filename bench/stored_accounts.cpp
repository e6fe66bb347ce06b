/*
 * Builds a data folder of signed-in accounts for benchmarks without a running server. The test
 * server's dump script is run once, and its JSON text is the source for each account: the text
 * gets changed ids, is parsed, and passes through the client's record readers into that account's
 * own store. Each account then has its secrets saved, and the account list is written after the
 * last one succeeds. Functions that return a plain string report failure through its text, and an
 * empty string means success.
 */
#include "stored_accounts.hpp"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "tressavo/core/engine/channel_seqs.hpp"
#include "tressavo/core/engine/engine.hpp"
#include "tressavo/core/manager/accounts.hpp"
#include "tressavo/core/manager/files.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/core/store/sqlite_store.hpp"
#include "velmora/account/secret_store.hpp"
#include "velmora/account/service_url.hpp"

namespace tressavo::bench {
namespace {

namespace fs = std::filesystem;
using namespace tressavo::core;
using OJ = nlohmann::ordered_json;  // keeps the server's key order
using common::Uuid;

// Runs the script through the shell and collects its whole standard output. Both paths are wrapped
// in single quotes so that spaces in them do not split the command.
common::Result<std::string, std::string> demo_dump(const fs::path& source_dir,
                                                   const fs::path& node) {
  std::string command = "'";
  command.append(node.string())
      .append("' '")
      .append((source_dir / "testserver" / "src" / "dump.js").string())
      .append("' --seed demo --format json");
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::unexpected("cannot run " + command);
  std::string text;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  // pclose waits for the child and gives its exit status, so it is called before the text is
  // looked at. A script that exits cleanly but prints nothing counts as a failure too.
  if (pclose(p) != 0 || text.empty())
    return std::unexpected(command + " failed");
  return text;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Accepts lower-case hex with dashes at offsets 8, 13, 18 and 23. Fewer than 36 characters left
// from i is a plain no, so the loop stays inside the string.
bool uuid_at(const std::string& s, std::size_t i) {
  if (i + 36 > s.size()) return false;
  for (std::size_t k = 0; k < 36; ++k) {
    const char c = s[i + k];
    const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
    if (dash ? c != '-' : !is_lower_hex(c)) return false;
  }
  return true;
}

// Another organisation of the same shape: every id (in records and in message bodies alike) has
// its last hex digit changed the same way, which keeps distinct ids distinct.
std::string with_other_ids(std::string text, int n) {
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i + 36 <= text.size(); ++i) {
    if (!uuid_at(text, i)) continue;
    char& last = text[i + 35];
    // uuid_at has already limited the character to 0-9 and a-f, and digits sort before letters, so
    // one comparison tells the two ranges apart.
    const int v = last <= '9' ? last - '0' : last - 'a' + 10;
    // XOR with a fixed value maps the sixteen digits one to one. With n = 3 a final 'a' (10)
    // becomes 9, and n = 0 leaves the text as it was. The mask keeps the low four bits of n, so n
    // from 0 to 15 gives sixteen different copies.
    last = hex[(v ^ n) & 15];
    // Together with the loop's own increment this moves 36 characters on, past the id just
    // changed.
    i += 35;
  }
  return text;
}

template <class T>
common::Result<T, std::string> read_record(const OJ& value, const char* what) {
  // The value goes back to text first, because the record reader decodes JSON text and not a
  // parsed tree.
  auto r = wire::decode_json_text<T>(value.dump());
  if (!r) return std::unexpected(std::string(what) + ": " + r.error().message());
  return std::move(*r);
}

// Expands to two statements and declares var in the caller's scope, so it needs a braced block and
// a function whose return type takes the error string. var remains the result wrapper and is read
// through * or ->.
#define BENCH_TRY(var, expr)        \
  auto var = (expr);                \
  if (!var) return var.error()

// The same kind and number give the same id on every run. The kind byte keeps account ids (0xAC)
// apart from device ids (0xDE); n is cut to one byte, so numbers from 0 to 255 stay distinct.
Uuid fixed_id(std::uint8_t kind, int n) {
  Uuid u;
  u.bytes[0] = 0x01;
  u.bytes[1] = kind;
  u.bytes[6] = 0x70;
  u.bytes[8] = 0x80;
  u.bytes[15] = static_cast<std::uint8_t>(n);
  return u;
}

// One account's store: the organisation's users, the signed-in user and company, every channel
// with the owner's membership (some unread, a few mentions) and every message.
std::string fill_store(const fs::path& path, const OJ& org, const model::Me& me) {
  auto opened = store::open_store_file(path);
  if (!opened) return "cannot open " + path.string() + ": " + opened.error().text();
  std::vector<store::StoreWrite> writes;
  std::vector<model::User> users;
  for (const auto& u : org.at("users")) {
    BENCH_TRY(user, read_record<model::User>(u, "user"));
    users.push_back(std::move(*user));
  }
  writes.emplace_back(store::StoreWrite::PutUsers{std::move(users)});
  int c = 0;
  for (const auto& ch : org.at("channels")) {
    BENCH_TRY(channel, read_record<model::Channel>(ch.at("channel"), "channel"));
    const std::uint64_t last = channel->last_seq;
    // Every third channel is fully read. The others leave 3 + 4c messages unread, 7 for channel 1
    // and 11 for channel 2, capped at last so that last - unread below cannot wrap around: with
    // last = 5, channel 1 has 5 unread and last_read_seq 0.
    const std::uint64_t unread = c % 3 == 0 ? 0 : std::min<std::uint64_t>(last, 3 + c * 4);
    const OJ membership = {
        {"role", channel->created_by == me.user.id ? "manager" : "member"},
        {"notify", c == 5 ? "mentions" : "all"},
        {"muted", c == 6},
        {"hidden", false},
        {"joined_seq", 0},
        {"last_read_seq", last - unread},
        {"mention_count", c % 4 == 1 ? 1 : 0},
        {"joined_at", ch.at("channel").at("created_at")},
    };
    BENCH_TRY(member, read_record<model::Membership>(membership, "membership"));
    store::ChannelRecord record;
    record.id = channel->id;
    engine::merge_channel(record, *channel, &*member);
    std::vector<model::Message> messages;
    for (const auto& m : ch.at("messages")) {
      BENCH_TRY(message, read_record<model::Message>(m, "message"));
      messages.push_back(std::move(*message));
    }
    // The whole history down to the channel's first message, as its latest page leaves it.
    engine::apply_page_to_seqs(record.seqs, messages, false, true);
    // The last message listed counts as the latest. An empty channel falls back to its creation
    // time.
    record.last_activity = messages.empty() ? record.created_at : messages.back().created_at;
    // The record is copied here, so its seqs and last_activity must be set before this line. The
    // messages are moved out just after it, so whatever reads them also has to come earlier.
    writes.emplace_back(store::StoreWrite::PutChannel{record});
    for (auto& m : messages) writes.emplace_back(store::StoreWrite::PutMessage{std::move(m)});
    ++c;
  }
  store::AccountMeta meta;
  meta.me = me;
  meta.synced_at = common::Timestamp{1'797'000'000'000'000};
  writes.emplace_back(store::StoreWrite::PutMeta{std::move(meta)});
  if (auto w = opened->write_batch(writes); !w) return "cannot fill " + path.string() + ": " + w.error().text();
  return {};
}

}  // namespace

std::string fill_data_folder(const fs::path& dir, const StoredAccounts& shape,
                             const fs::path& source_dir, const fs::path& node) {
  std::error_code ec;
  fs::create_directories(dir / manager::ACCOUNTS_FOLDER, ec);
  if (ec) return "cannot make " + dir.string() + ": " + ec.message();
  fs::permissions(dir, fs::perms::owner_all, ec);
  // One dump serves all accounts, so node runs once however many are asked for.
  BENCH_TRY(dump, demo_dump(source_dir, node));
  auto server = velmora::account::normalize_server_url(shape.server);
  if (!server) return "not a server URL: " + shape.server;
  velmora::account::FileSecrets secrets(dir / "secrets");

  std::vector<manager::AccountRecord> records;
  for (int n = 0; n < shape.accounts; ++n) {
    const OJ org = OJ::parse(with_other_ids(*dump, n), nullptr, false);
    if (org.is_discarded()) return "the dump is no JSON";
    // The owner, who belongs to every channel.
    const OJ* owner = nullptr;
    // The pointer refers into org, which stays unchanged for the rest of this pass. If several
    // users had the role, the last one would be taken.
    for (const auto& u : org.at("users"))
      if (u.value("role", "") == "owner") owner = &u;
    if (!owner) return "the organisation has no owner";
    // A copy, because org is const and later accounts get a number after the name: the second
    // account (n = 1) ends in " 2".
    OJ company = org.at("company");
    if (n > 0) company["name"] = company.value("name", "") + " " + std::to_string(n + 1);
    const OJ me_json = {
        {"user", *owner},
        {"company", company},
        {"prefs", {{"keywords", {"release", "demo"}}, {"mail_digest", true}, {"timezone", "Europe/Berlin"}}},
        {"device_id", common::to_string(fixed_id(0xDE, n))},
        {"refresh_deadline", "2027-06-01T00:00:00Z"},
    };
    BENCH_TRY(me, read_record<model::Me>(me_json, "me"));

    manager::AccountRecord r;
    r.id = fixed_id(0xAC, n);
    r.email = me->user.email;
    r.display_name = me->user.display_name;
    r.company_name = me->company.name;
    r.company_id = me->company.id;
    r.company_color = std::string(manager::account_color(static_cast<std::uint32_t>(n)));
    r.company_logo = me->company.logo;
    r.environment.issuer = server->url;
    r.environment.tressavo = server->url;
    r.user_id = me->user.id;
    r.device_id = me->device_id;
    // All accounts share one server URL, so this value is what keeps their refresh token keys
    // apart.
    r.sub = "owner-" + std::to_string(n);
    r.position = static_cast<std::uint32_t>(n);
    // The first account was used last: it opens first.
    r.last_used = common::Timestamp{1'797'000'000'000'000 - n * 60'000'000LL};
    if (auto e = fill_store(store::account_db_path(dir, r.id), org, *me); !e.empty()) return e;
    if (!secrets.set(manager::session_secret_key(r.id),
                     common::Secret("session-" + std::to_string(n))))
      return "cannot store the session of account " + std::to_string(n);
    if (!secrets.set(velmora::account::refresh_token_key(server->url, r.sub),
                     common::Secret("refresh-" + std::to_string(n))))
      return "cannot store the refresh token of account " + std::to_string(n);
    records.push_back(std::move(r));
  }
  // Written after the loop, so a failure in any account returns before this call lists accounts
  // that were not completely filled.
  std::ofstream(dir / manager::ACCOUNTS_FILE) << manager::serialize_accounts(records);
  std::ofstream(dir / manager::PREFS_FILE) << manager::serialize_prefs({});
  return {};
}

}  // namespace tressavo::bench
