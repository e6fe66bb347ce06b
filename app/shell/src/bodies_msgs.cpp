// The message commands: each reads its arguments into the core front's values and hands the
// work to the core, whose answer goes on to the page.
#include <utility>

#include "tressavo/app/shell/command_bodies.hpp"
#include "tressavo/core/front/messages.hpp"

namespace tressavo::app::shell {
namespace {

using commands::CallContext;
using commands::Completion;
namespace front = core::front;

// Adapts the page's completion to the callback the core's message functions take. The lambda owns
// the completion by move and calls it once per answer: a core error goes through command_error
// first, a success passes its text on unchanged.
front::Answer answer_to(Completion done) {
  return [done = std::move(done)](front::Result<std::string> answer) mutable {
    // The return matters: without it a failed answer would fall through to the line below and read
    // a value that is not there.
    if (!answer) return done(std::unexpected(command_error(answer.error())));
    done(std::move(*answer));
  };
}

// Takes the file by value, so the moves empty this function's own copy and not the caller's. The
// plain fields are copied as they stand; nothing is checked or filled in here.
front::OutgoingFile outgoing_file(commands::FileRef f) {
  front::OutgoingFile o;
  o.drive = std::move(f.drive);
  o.node_id = f.node_id;
  o.version = f.version;
  o.name = std::move(f.name);
  o.size = f.size;
  o.mime = std::move(f.mime);
  o.thumb = std::move(f.thumb);
  o.received = f.received;
  o.delete_after = f.delete_after;
  return o;
}

// Turns the page's card variant into the core's card type. get_if gives null when the card is not
// a Call, and that null picks the Event path.
front::OutgoingCard outgoing_card(commands::DraftCard card) {
  if (auto* call = std::get_if<commands::DraftCard::Call>(&card.value))
    return front::OutgoingCall{std::move(call->url), call->started_at};
  // Reached when the card is not a Call. std::get throws std::bad_variant_access for any
  // alternative but Event, so a new kind of card needs its own branch above this line.
  auto& e = std::get<commands::DraftCard::Event>(card.value);
  front::OutgoingEvent o;
  o.uid = std::move(e.uid);
  o.title = std::move(e.title);
  o.starts_at = e.starts_at;
  o.ends_at = e.ends_at;
  o.all_day = e.all_day;
  o.location = std::move(e.location);
  o.meet_url = std::move(e.meet_url);
  o.organizer = std::move(e.organizer);
  return o;
}

}  // namespace

// Builds the core's draft from the page's, keeping the order of files and cards. It has its own
// copy of the draft, so the loops can move out of the elements; after them the lists in draft
// still have their length but hold moved-from values.
front::OutgoingDraft outgoing_draft(commands::Draft draft) {
  front::OutgoingDraft o;
  o.body = std::move(draft.body);
  o.thread_root_seq = draft.thread_root_seq;
  for (auto& f : draft.files) o.files.push_back(outgoing_file(std::move(f)));
  for (auto& c : draft.cards) o.cards.push_back(outgoing_card(std::move(c)));
  o.send_at = draft.send_at;
  return o;
}

// Every body first needs the running core; without one it answers the page's error at once.
#define TRESSAVO_WITH_CORE(done)                                           \
  auto core = core_.manager();                                             \
  if (!core) {                                                             \
    done(std::unexpected(command_error(core::front::core_not_started()))); \
    return;                                                                \
  }

// Converts the draft before the core sees it, so the core never handles the page's types. The
// answer comes through answer_to, possibly after this body has returned.
void ShellBodies::core_send(const CallContext&, commands::SendArgs args, Completion done) {
  // With no core this answers the error and returns from the body, so done is moved below only if
  // it has not been used. The local core it declares is a shared pointer, which keeps the core
  // alive for the length of the call.
  TRESSAVO_WITH_CORE(done)
  front::send_message(*core, args.account_id, args.channel_id,
                      outgoing_draft(std::move(args.draft)), answer_to(std::move(done)));
}

// Names the message by account, channel and seq. The new text is moved out of args, which leaves
// the other fields readable in the same call.
void ShellBodies::core_edit(const CallContext&, commands::EditArgs args, Completion done) {
  TRESSAVO_WITH_CORE(done)
  front::edit_message(*core, args.account_id, args.channel_id, args.seq, std::move(args.body),
                      answer_to(std::move(done)));
}

void ShellBodies::core_delete(const CallContext&, commands::SeqArgs args, Completion done) {
  TRESSAVO_WITH_CORE(done)
  front::delete_message(*core, args.account_id, args.channel_id, args.seq,
                        answer_to(std::move(done)));
}

// The add flag travels with the emoji, so one command serves both of its values and the core
// decides what each does.
void ShellBodies::core_react(const CallContext&, commands::ReactArgs args, Completion done) {
  TRESSAVO_WITH_CORE(done)
  front::react_to_message(*core, args.account_id, args.channel_id, args.seq, std::move(args.emoji),
                          args.add, answer_to(std::move(done)));
}

// Names the message by account and key, as discard and send-now do, where edit and delete use
// channel and seq.
void ShellBodies::core_retry(const CallContext&, commands::KeyArgs args, Completion done) {
  TRESSAVO_WITH_CORE(done)
  front::retry_outgoing(*core, args.account_id, args.key, answer_to(std::move(done)));
}

void ShellBodies::core_discard(const CallContext&, commands::KeyArgs args, Completion done) {
  TRESSAVO_WITH_CORE(done)
  front::discard_outgoing(*core, args.account_id, args.key, answer_to(std::move(done)));
}

void ShellBodies::core_send_now(const CallContext&, commands::KeyArgs args, Completion done) {
  TRESSAVO_WITH_CORE(done)
  front::send_outgoing_now(*core, args.account_id, args.key, answer_to(std::move(done)));
}

// Stores the text under account, channel and thread_root, the same three values core_draft reads
// it back with; a change to one needs the other.
void ShellBodies::core_set_draft(const CallContext&, commands::DraftArgs args, Completion done) {
  TRESSAVO_WITH_CORE(done)
  front::set_draft(*core, args.account_id, args.channel_id, std::move(args.text), args.thread_root,
                   answer_to(std::move(done)));
}

void ShellBodies::core_mark_read(const CallContext&, commands::SeqArgs args, Completion done) {
  TRESSAVO_WITH_CORE(done)
  front::mark_read(*core, args.account_id, args.channel_id, args.seq, answer_to(std::move(done)));
}

void ShellBodies::core_mark_unread(const CallContext&, commands::SeqArgs args, Completion done) {
  TRESSAVO_WITH_CORE(done)
  front::mark_unread(*core, args.account_id, args.channel_id, args.seq, answer_to(std::move(done)));
}

// Passes root_seq before seq. Keep that order: the first names the thread, the second the position
// in it.
void ShellBodies::core_mark_thread_read(const CallContext&, commands::ThreadReadArgs args,
                                        Completion done) {
  TRESSAVO_WITH_CORE(done)
  front::mark_thread_read(*core, args.account_id, args.channel_id, args.root_seq, args.seq,
                          answer_to(std::move(done)));
}

void ShellBodies::core_complete(const CallContext&, commands::CompleteArgs args, Completion done) {
  TRESSAVO_WITH_CORE(done)
  front::complete_mentions(*core, args.account_id, args.channel_id, std::move(args.prefix),
                           answer_to(std::move(done)));
}

// Hands its completion to the core, so the answer may come later; core_search in the local reads
// returns its answer directly.
void ShellBodies::core_search_server(const CallContext&, commands::AccountQueryArgs args,
                                     Completion done) {
  TRESSAVO_WITH_CORE(done)
  front::search_server(*core, args.account_id, std::move(args.query), answer_to(std::move(done)));
}

#undef TRESSAVO_WITH_CORE

}  // namespace tressavo::app::shell
