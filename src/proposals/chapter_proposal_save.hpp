// Saving a chapter proposal: the chapter proposal inbox, which turns a
// chapter text (from chat, a chat-act revise or a production run) into a
// waiting tier-2 row of the pending-proposal store, and the chat's save of a
// chapter text, which derives the compare draft and the section the
// proposal covers before it hands the record to the inbox.
//
// The inbox writes one row through the store (each statement under the AppDb
// lock; the save retries once on a transient failure). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "provider/dispatch/chapter_production_envelope.hpp"

namespace talmosk::proposals {

// What the inbox stores: the record's fields as the caller has them. Its
// `proposal_id` is used trimmed, or a new UUID v4 is drawn when it is absent
// or blank; only the SHA-256 of `source_text` is stored.
using ChapterProposalInboxRecord = provider::ChapterProductionEnvelopeInput;

struct SavedChapterProposal {
  core::Json item;       // the chat panel's item of the stored row
  bool retried = false;  // the store needed its second attempt
};

// Builds the chapter envelope (kind "chapter", tier 2, waiting, summary
// "Chapter <first 8 of the id>: <first 80 of the text>", the payload with the
// source text's SHA-256), stores it with upsert_pending_proposal_with_retry
// and answers the stored row's item. Errors: "secure random source
// unavailable" when no id can be drawn, the store's text, or "Saved chapter
// proposal could not be mapped to renderer shape." (the row is written).
// `created_at` is the creation time, Unix milliseconds in decimal text.
core::Result<SavedChapterProposal> save_chapter_proposal_to_inbox(db::AppDb& db,
                                                                  const ChapterProposalInboxRecord& record,
                                                                  std::string_view created_at);

// A chapter text from the chat as the save command receives it.
struct ChatChapterProposalInput {
  std::string chapter_id{};
  std::string source_text{};
  std::string suggested_text{};
  std::string rationale{};
  std::optional<std::string> proposal_id{};
  std::optional<std::string> thread_id{};
  std::optional<std::string> compare_draft{};
  std::optional<std::string> production_task{};
  std::optional<bool> harness_blocked{};
  std::optional<std::string> quality_state{};
  std::optional<std::int64_t> harness_warning_count{};
  std::optional<std::string> revise_origin{};
  std::optional<core::Json> section_scope{};
  std::optional<std::string> sectional_suggested_text{};
  std::optional<std::string> design_session_id{};
  std::optional<std::vector<core::Json>> design_notes{};
};

// The project id of `project_path`, the compare draft trimmed (absent when
// blank), the section scope and text derived from the design notes' paragraph
// indexes unless the caller gave either, then the inbox. Errors: the project
// id's read error, the inbox's.
core::Result<SavedChapterProposal> save_chapter_chat_proposal(db::AppDb& db, std::string_view project_path,
                                                              const ChatChapterProposalInput& input);

// The section a chapter proposal covers, from its design notes: one
// paragraph beyond the noted ones on each side, clamped to the text.
struct DerivedSectionScope {
  core::Json scope;                              // {startParagraphIndex, endParagraphIndex}
  std::optional<std::string> sectional_text{};  // absent when the suggested text has no paragraph
};

// None when no note carries an integer `paragraphIndex`. `compare_draft` is
// the cleaned draft (its paragraphs bound the scope when present).
std::optional<DerivedSectionScope> derive_section_scope(const std::vector<core::Json>& design_notes,
                                                        const std::optional<std::string>& compare_draft,
                                                        std::string_view suggested_text);

// The paragraphs of a text: the pieces between "\n\n", each trimmed of
// Unicode white space, empty ones dropped.
std::vector<std::string> split_proposal_paragraphs(std::string_view text);

}  // namespace talmosk::proposals
