// The command bodies of the World Bible passes: each runs a pass (world
// extraction, proposal repair, target fill) inside the World Bible's own
// command logic, which takes the passes as arguments so that the World Bible
// family never reaches up to the passes. Each function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it; each answers
// its JSON value (with `success` true) or its error text.
//
// All are asynchronous: they run on their task's thread, reading and writing
// world-bible.json under its project document lock
// (world_bible/world_apply.hpp) and waiting on provider rounds only outside it.
// No state but the accept lock (world_bible/world_accept.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::world_pass {

// A chapter's extraction (world_bible/world_extraction_commands.hpp) with the
// extraction pass.
core::Result<core::Json> extract_world_proposals_for_chapter(db::AppDb& db, std::string_view project_id,
                                                             std::string_view project_path, std::string_view chapter_id,
                                                             std::string_view chapter_title,
                                                             std::string_view source_text,
                                                             const std::optional<std::string>& translated_text,
                                                             const core::Json& settings);

// The extraction of several chapters, one after another, in one invocation.
core::Result<core::Json> extract_world_proposals_for_chapters(db::AppDb& db, std::string_view project_id,
                                                              std::string_view project_path,
                                                              const std::vector<core::Json>& chapters,
                                                              const core::Json& settings);

// The repair of stored proposals (world_bible/world_repair_command.hpp) with
// the fill, repair and extraction passes.
core::Result<core::Json> repair_world_extraction_proposals(db::AppDb& db, std::string_view project_id,
                                                           std::string_view project_path,
                                                           const std::vector<std::string>& proposal_ids,
                                                           const core::Json& settings,
                                                           const std::optional<std::string>& mode);

// The accept (world_bible/world_accept.hpp) with the fill pass.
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

}  // namespace talmosk::world_pass
