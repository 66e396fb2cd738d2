// Accepting one world extraction proposal: its entry written into
// world-bible.json with a change record, its target naming and prose filled
// from its chapter by the fill pass and merged as a second change, the row
// marked "accepted", the project's read caches dropped.
//
// All accepts of the process run one at a time behind one accept lock, held
// from the first step to the answer on every way out, across the fill's
// provider rounds too; no other command takes it. The World Bible document
// lock is taken only inside each write (world_apply.hpp), never across the
// fill. Blocking; call from a command's task thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "world_bible/world_command_support.hpp"

namespace talmosk::world_bible {

// Whether a fill patch carries target-language text: a non-blank string in
// `naming.targetForms`, or a non-blank `content.target.description`.
bool has_target_content(const core::Json& patch);

// The reply's `targetFill` from the fill pass's result: {ok, skipped,
// provider?, source?, diagnostics?, fillAttempts?, error?}; `error` is
// "Target fields were already complete." for a skip, none for `ok` true;
// when `fillHarness` has a blocked issue, the result's own `error` (the cause
// the fill named), else that message; none for a patch with target
// content, else "Target names were not filled: <the result's error>" when the
// result names one (a provider's refusal), or "Target fill returned an empty
// patch.".
core::Json shape_target_fill_result(const core::Json& fill_result);

// The accept with `fill_pass` standing for run_world_entry_fill_pass.
core::Result<core::Json> accept_world_extraction_proposal_with(db::AppDb& db, std::string_view project_id,
                                                               std::string_view proposal_id,
                                                               std::string_view project_path,
                                                               const std::optional<std::string>& reason,
                                                               const WorldPass& fill_pass);

}  // namespace talmosk::world_bible
