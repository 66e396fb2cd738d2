// The tests that decide how a finished translation or revision run is
// recorded: blocked (not ok, or any blocking finding) or completed with
// warnings. They read the run's result document (`ok` and the `debug`
// findings of the prompt harness, the output harness and the revision step);
// a missing or mistyped member counts as nothing found.
//
// A revision run (its `debug.prompt.debug.sectionsUsed` holds the text
// "revisionTaskPrompt") does not count the prompt harness's
// "H_PRMT_SOURCE_MISSING" issues: a revision works from the draft, so a
// missing source section is expected there.
//
// Pure functions of their argument; safe from any thread; never fail.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::telemetry {

// True when `debug.prompt.debug.sectionsUsed` is an array holding the text
// "revisionTaskPrompt".
bool revision_prompt_used(const core::Json& result);

// The length of the array at `array_path` when all three members exist and
// the last is an array (less the "H_PRMT_SOURCE_MISSING" issues of a revision
// run when the path ends in "issues" and passes through "harness"); else the
// integer at `count_path` when it is between 0 and the largest signed 64-bit
// value; else 0.
std::uint64_t count_harness_findings(const core::Json& result, const std::array<std::string_view, 3>& array_path,
                                     const std::array<std::string_view, 4>& count_path);

// True when `ok` is not the value true, or the prompt harness, the output
// harness (of the revision for a revision run) or the revision step report
// any blocking issue.
bool summarize_output_harness_issues(const core::Json& result);

// True when any of those sections reports a warning.
bool summarize_output_harness_warnings(const core::Json& result);

}  // namespace talmosk::telemetry
