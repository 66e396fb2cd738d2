// The close of one chapter's world extraction: the proposals of the loop's
// last answer become proposal rows (a normalised entry with a fresh slug id,
// the quote as evidence, the proposal checked again, a harness and a status
// "pending" or "blocked"), thin glossary terms are dropped or flagged, and
// entries the World Bible already holds are skipped.
//
// The step calls no provider and writes nothing; the rows go back to the
// caller (the extraction pass, then the World Bible commands that store
// them). Pure apart from the reads of `project.json` and `world-bible.json`
// (through the project read cache) and the clock and random ids; any thread.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "world_pass/harness.hpp"

namespace talmosk::world_pass {

inline constexpr std::string_view kExtractionHarnessVersion = "world-extraction-harness-v1";

// Adds the string `id` of every entry (when `entries` is an array) to `ids`.
void collect_world_entry_ids(const core::Json& entries, std::set<std::string, std::less<>>& ids);

// The messages of the issues whose severity is "blocked", in order.
std::vector<std::string> collect_blocked_issue_messages(const std::vector<WorldHarnessIssue>& issues);

// The messages of the warnings that concern the proposal `name` (its name
// inside the message, an empty name matching all), that report an unknown
// type, or that mark the exhausted repair; in order.
std::vector<std::string> select_proposal_warnings(const std::vector<WorldHarnessIssue>& warnings, std::string_view name);

// Whether the World Bible has an entry whose source identity equals the
// entry's (trimmed, full lower case); never for a blank identity.
bool entry_exists_in_world_bible(const core::Json& world_bible, const core::Json& entry);

// The chapter's result {ok, runId, provider, promptVersion, harnessVersion,
// proposals, skippedExisting, skippedGeneric, warnedGeneric, jsonSalvaged,
// harness, extractAttempts, fillAttemptsMax, repairMeta, worldLocale, debug}
// from the request's `extractLoopState` and chapter members. `ok` is false
// when a row kept by the selectivity is blocked, even when it is then
// skipped as existing. Error: "World extraction requires
// native-orchestrated extractLoopState; worker repair loops are retired."
// for a request without `extractLoopState` (a null one is accepted).
core::Result<core::Json> step_chapter_world_extraction(const core::Json& request);

}  // namespace talmosk::world_pass
