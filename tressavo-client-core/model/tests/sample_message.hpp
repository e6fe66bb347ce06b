#pragma once
// A real message row, the shape bench/records_bench.cpp measures: a file and a card attachment
// (header, fields and actions blocks), three reactions, every optional kind of field used. It
// nests 8 levels deep (message, attachments, card attachment, card, blocks, block, buttons,
// button).
#include <cstdint>

#include "tressavo/core/model/message.hpp"

namespace tressavo::core::model::testing {

inline common::Uuid sample_id(std::uint8_t seed) {
  common::Uuid u;
  for (std::size_t k = 0; k < 16; ++k) u.bytes[k] = static_cast<std::uint8_t>(seed * 31 + k * 7);
  u.bytes[6] = static_cast<std::uint8_t>(0x70 | (u.bytes[6] & 0x0f));
  return u;
}

inline Message sample_message() {
  using B = CardBlock;
  using common::Timestamp;
  Message m;
  m.channel = sample_id(1);
  m.seq = 48'213;
  m.id = sample_id(2);
  m.author_id = sample_id(3);
  m.author_kind = AuthorKind::bot;
  m.author_name = "Release Bot";
  m.client_msg_id = sample_id(4);
  m.body = "Build 2026.12.15-3 is out on staging. Notes are attached; approve to ship it.";
  m.reply_count = 2;
  m.last_reply_at = Timestamp{1'765'820'000'000'000};
  DriveFile notes{
      "https://drive.example.test",
      sample_id(5),
      sample_id(6),
      "release-notes-2026.12.15.pdf",
      184'322,
      "application/pdf",
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk",
      true,
      Timestamp{1'797'356'000'000'000}};
  MessageCard card{"good",
                   "Build 2026.12.15-3 is ready",
                   {B{B::Header{"Build 2026.12.15-3"}},
                    B{B::Fields{{{"Branch", "main", false}, {"Tests", "4 812 passed", false}}}},
                    B{B::Actions{{{"Ship", ButtonStyle::primary, {}, "ship", "3"},
                                  {"Hold", ButtonStyle::danger, {}, "hold", "3"}},
                                 "release"}}}};
  m.attachments = {Attachment{notes}, Attachment{card}};
  m.reactions = {
      {"rocket", 5, {sample_id(7), sample_id(8), sample_id(9), sample_id(10), sample_id(11)}},
      {"eyes", 2, {sample_id(12), sample_id(13)}},
      {"white_check_mark", 1, {sample_id(14)}}};
  m.pinned = true;
  m.edited_at = Timestamp{1'765'819'000'000'000};
  m.created_at = Timestamp{1'765'818'000'000'000};
  return m;
}

}  // namespace tressavo::core::model::testing
