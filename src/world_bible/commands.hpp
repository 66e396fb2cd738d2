// The command bodies of the World Bible family: each function is the body of
// the command of the same name in shell/commands/commands.tsv, which reads
// the arguments (in row order, typed as the row says) and calls it. Each body
// answers its JSON value (with `success` true) or its error text.
//
// List and count are synchronous and take the AppDb lock for one statement.
// The others are asynchronous: they run on their task's thread, reading and
// writing world-bible.json under its project document lock (world_apply.hpp)
// and waiting on provider rounds only outside it. No state but the accept
// lock (world_accept.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::world_bible {

// {proposals, success}: summaries, or full rows with `detail` true; a given
// status (even "") selects exactly it, none every status but "rejected".
core::Result<core::Json> list_world_extraction_proposals(db::AppDb& db, std::string_view project_id,
                                                         const std::optional<std::string>& status,
                                                         std::optional<bool> detail);

// {count, success}.
core::Result<core::Json> count_world_extraction_proposals(db::AppDb& db, std::string_view project_id,
                                                          const std::optional<std::string>& status);

// {proposalId, success}: the row "rejected" whatever it held;
// "Proposal not found: <id>".
core::Result<core::Json> reject_world_extraction_proposal(db::AppDb& db, std::string_view proposal_id);

// A chapter's extraction (world_extraction_commands.hpp) with the
// extraction pass of world_pass.
core::Result<core::Json> extract_world_proposals_for_chapter(db::AppDb& db, std::string_view project_id,
                                                             std::string_view project_path, std::string_view chapter_id,
                                                             std::string_view chapter_title, std::string_view source_text,
                                                             const std::optional<std::string>& translated_text,
                                                             const core::Json& settings);

// The extraction of several chapters, one after another, in one invocation.
core::Result<core::Json> extract_world_proposals_for_chapters(db::AppDb& db, std::string_view project_id,
                                                              std::string_view project_path,
                                                              const std::vector<core::Json>& chapters,
                                                              const core::Json& settings);

// The repair of stored proposals (world_repair_command.hpp) with the fill,
// repair and extraction passes of world_pass.
core::Result<core::Json> repair_world_extraction_proposals(db::AppDb& db, std::string_view project_id,
                                                           std::string_view project_path,
                                                           const std::vector<std::string>& proposal_ids,
                                                           const core::Json& settings,
                                                           const std::optional<std::string>& mode);

// The accept (world_accept.hpp) with the fill pass of world_pass.
core::Result<core::Json> accept_world_extraction_proposal(db::AppDb& db, std::string_view project_id,
                                                          std::string_view proposal_id, std::string_view project_path,
                                                          const std::optional<std::string>& reason);

// The target fill of one entry from the chosen chapters, written nowhere:
// {result: the fill pass's result, success}. The chapters are read before
// the switch is asked, so a chapter error comes first.
core::Result<core::Json> translate_world_entry_from_chapters(db::AppDb& db, std::string_view project_id,
                                                             std::string_view project_path, const core::Json& entry,
                                                             const std::vector<std::string>& chapter_ids,
                                                             const core::Json& settings,
                                                             const std::optional<core::Json>& world_entries,
                                                             std::optional<bool> ignore_existing_target_forms);

// A hand-edited entry written with its reason: {success, appliedEntry,
// changeRecordId, recalculationReminder, affectedDerivedState, persisted}.
core::Result<core::Json> apply_world_entry_change(std::string_view project_path, const core::Json& entry,
                                                  std::string_view reason);

}  // namespace talmosk::world_bible
