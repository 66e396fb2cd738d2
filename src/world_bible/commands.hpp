// The command bodies of the World Bible family: each function is the body of
// the command of the same name in shell/commands/commands.tsv, which reads
// the arguments (in row order, typed as the row says) and calls it. Each body
// answers its JSON value (with `success` true) or its error text.
//
// List and count are synchronous and take the AppDb lock for one statement.
// Reject and the entry change are asynchronous: they run on their task's
// thread, the change writing world-bible.json under its project document lock
// (world_apply.hpp). The commands that run a World Bible pass (extraction,
// repair, accept with its target fill, entry translation) are the passes'
// own, in world_pass/commands.hpp. No state.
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

// A hand-edited entry written with its reason: {success, appliedEntry,
// changeRecordId, recalculationReminder, affectedDerivedState, persisted}.
core::Result<core::Json> apply_world_entry_change(std::string_view project_path, const core::Json& entry,
                                                  std::string_view reason);

}  // namespace talmosk::world_bible
