// The synchronous review: turns the harness results of one chapter draft into
// review issues on the user's request. "stored-debug" reuses the results
// recorded with the draft when they hold an output-harness report;
// "re-validate" runs the review harness over the draft now. The finding
// collector is shared with the production graph's persist step. Pure apart
// from the clock and fresh record ids; runs on the caller's thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::production_harness {

// The reply {"ok": true, "reviewIssues", "debug", "syncMode", "proposalId",
// and in re-validate mode "qualityState", "harnessBlocked",
// "harnessWarningCount"}. Every request gets a reply.
core::Json run_sync_review_harness(const core::Json& request);

// The request's string `proposalId` (an empty one included), else a new UUID.
std::string resolve_review_proposal_id(const core::Json& request);

// One review issue per usable entry of the results' issue and warning lists,
// in walk order: from `revision` (its issues, warnings, then its
// outputHarness's) when the results have it, else "/harness/issues",
// "/harness/warnings", "/compileWarnings" and the top-level outputHarness's.
std::vector<core::Json> collect_harness_review_findings(std::string_view project_id, std::string_view chapter_id,
                                                        std::string_view run_id, std::string_view timestamp,
                                                        const core::Json& results);

// Appends one review issue per entry of `entries` (when it is an array) whose
// message is not blank; `blocking` chooses the default severity.
void build_review_findings(std::vector<core::Json>& findings, std::string_view project_id,
                           std::string_view chapter_id, std::string_view run_id, std::string_view timestamp,
                           const core::Json* entries, bool blocking);

}  // namespace talmosk::production_harness
