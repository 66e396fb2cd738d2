// Re-working stored world extraction proposals with the provider before a
// user accepts them: "fill" fills each entry's target side from its chapter
// and checks it again; "full" extracts the chapter again and takes the
// re-extracted proposal of the same name (normalize_world_entry_name);
// any other mode, or the in-process provider path off, repairs nothing and
// marks every listed proposal "blocked" whatever it held, accepted ones too.
//
// Every provider round of an invocation ends before the first row is written;
// the write-back then rewrites each result's row ("pending" when clean, else
// "blocked") with one shared `updatedAt`, without a transaction. Blocking;
// call from a command's task thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "world_bible/world_command_support.hpp"

namespace talmosk::world_bible {

// The passes a repair awaits: run_world_fill_pass, apply_world_proposal_repair
// and run_world_extract_pass.
struct WorldRepairPasses {
  WorldPass fill;
  WorldPass apply_repair;
  WorldPass extract;
};

// {result: {ok, repairedCount}, success: true}, or the first error:
// "projectPath is required.", a load's, "Proposal <id> does not belong to
// this project.", a chapter read's, a pass's, "Fill repair missing state.",
// a write-back's.
core::Result<core::Json> repair_world_extraction_proposals_with(db::AppDb& db, std::string_view project_id,
                                                                std::string_view project_path,
                                                                const std::vector<std::string>& proposal_ids,
                                                                const core::Json& settings,
                                                                const std::optional<std::string>& mode,
                                                                const WorldRepairPasses& passes);

}  // namespace talmosk::world_bible
