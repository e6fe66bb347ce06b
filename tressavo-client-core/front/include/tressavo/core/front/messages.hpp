#pragma once
// The message commands of an account: send, edit, delete, react, read marks, drafts, the
// outgoing queue, mention completion and the server's search. Each call checks what it can
// without the account, starts its work on the core's async runtime and returns at once; `done`
// is called exactly once, from any thread, with the command's JSON answer or its error.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/front/core.hpp"
#include "tressavo/core/front/error.hpp"

namespace tressavo::core::front {

using common::Timestamp;

using Answer = std::move_only_function<void(Result<std::string>)>;

// A team-drive file attached to a message.
struct OutgoingFile {
  std::string drive;
  Uuid node_id;
  Uuid version;
  std::string name;
  std::uint64_t size = 0;
  std::string mime;
  std::optional<std::string> thumb;
  bool received = false;
  std::optional<Timestamp> delete_after;
};

struct OutgoingCall {
  std::string url;
  std::optional<Timestamp> started_at;
};

struct OutgoingEvent {
  std::string uid;
  std::string title;
  Timestamp starts_at;
  Timestamp ends_at;
  bool all_day = false;
  std::optional<std::string> location;
  std::optional<std::string> meet_url;
  std::optional<std::string> organizer;
};

using OutgoingCard = std::variant<OutgoingCall, OutgoingEvent>;

struct OutgoingDraft {
  std::string body;
  std::optional<std::uint64_t> thread_root_seq;
  std::vector<OutgoingFile> files;
  std::vector<OutgoingCard> cards;   // attached after the files
  std::optional<Timestamp> send_at;  // a later time plans the message
};

// Answers the new outgoing entry's id as a JSON string.
void send_message(Core& core, const Uuid& account, const Uuid& channel, OutgoingDraft draft,
                  Answer done);
// These answer null once the change is in the account's outbox.
void edit_message(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
                  std::string body, Answer done);
void delete_message(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
                    Answer done);
void react_to_message(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
                      std::string emoji, bool add, Answer done);

// Puts a typing signal for the channel on the account's runtime queue without waiting: an unknown
// account, a runtime that is not running and a full or closed queue drop it.
void signal_typing(Core& core, const Uuid& account, const Uuid& channel);

// These answer null once the request is in the account's runtime queue.
void mark_read(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
               Answer done);
void mark_thread_read(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t root,
                      std::uint64_t seq, Answer done);
void mark_unread(Core& core, const Uuid& account, const Uuid& channel, std::uint64_t seq,
                 Answer done);
// A blank text clears the draft; `thread_root` names a thread's reply composer.
void set_draft(Core& core, const Uuid& account, const Uuid& channel, std::string text,
               std::optional<std::uint64_t> thread_root, Answer done);
void discard_outgoing(Core& core, const Uuid& account, const Uuid& key, Answer done);
void retry_outgoing(Core& core, const Uuid& account, const Uuid& key, Answer done);
void send_outgoing_now(Core& core, const Uuid& account, const Uuid& key, Answer done);

// The suggestions for a mention ("@…") or a channel reference ("#…") typed in the channel's
// composer (the nil id: no channel), as a JSON array.
void complete_mentions(Core& core, const Uuid& account, const Uuid& channel, std::string prefix,
                       Answer done);
// The server's search over the account's whole history, as the search view object.
void search_server(Core& core, const Uuid& account, std::string query, Answer done);

}  // namespace tressavo::core::front
