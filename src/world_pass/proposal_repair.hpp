// The repair of one stored extraction proposal after its target fill: the
// fill's last patch merged into the proposal's entry, and the repaired entry
// checked again against the text of the proposal's own chapter.
//
// The step decides nothing about attempts or exhaustion: it carries the fill
// pass's `repairMeta` and `fillAttempts` into its result. It calls no
// provider and writes nothing; it reads `world-bible.json` (through the
// project read cache) and the proposal's chapter. Any thread.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::world_pass {

// The request {projectPath, proposal {id, chapterId, entry, evidence},
// patch?, settings?, repairMeta?, fillAttempts?} gives {id, ok, entry,
// harness {ok, blocked, reasons, warnings, issues, repairMeta
// {extractAttempts 0, fillAttempts, exhausted, residualCodes}}, repairMeta
// (the request's, unchanged), patch, mode "fill"}. Errors, in this order:
// "Target fill apply missing projectPath.", "Target fill apply missing
// proposal.", the World Bible read's error, the chapter load's error ("No
// chapters matched the requested ids." for a chapter the project lacks).
core::Result<core::Json> apply_world_proposal_repair(const core::Json& request);

}  // namespace talmosk::world_pass
