// A chapter's harness review: finding the harness record that the chapter's
// newest pending chapter proposal keeps, so a review can rebuild its findings
// from it instead of running the checks again, and the review itself, which
// replaces the chapter's open harness findings with the new ones.
//
// Takes the AppDb lock for each database step only, so nothing here may be
// called while the caller holds a DbLock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "project_host/chapters/review_contexts.hpp"

namespace talmosk::review_issues {

// A harness record worth reusing: present and not null, without a
// "segmentMerge" key (merged segments are never reused), and with an
// "outputHarness" key or a value at "/revision/outputHarness". Anything
// that is not an object is never usable.
bool is_usable_harness_debug(const core::Json& record);

struct StoredHarnessDebug {
  std::string proposal_id;
  core::Json harness_debug;
};

// The id and `payload.harnessDebug` of the chapter's newest pending chapter
// proposal when that record is usable; nothing otherwise (an older proposal
// is never consulted). The listing's errors are the answer unchanged, among
// them "project_id is required" for a blank project id.
core::Result<std::optional<StoredHarnessDebug>> load_pending_proposal_harness_debug(db::AppDb& db,
                                                                                   std::string_view project_id,
                                                                                   std::string_view chapter_id);

// Checks one chapter draft and replaces the chapter's open harness findings
// with the new ones: the findings are rebuilt from the newest pending chapter
// proposal's usable harness record ("stored-debug", its id as their run id),
// else the output checks run on the draft now ("re-validate"). Answers
// {"success": true, "issues": the stored findings, "syncMode"}. Errors: the
// review context's ("projectPath is required." for a blank path), the
// proposal listing's ("project_id is required" for a blank project id) or the
// store's; a failed store leaves every issue of the chapter as it was.
core::Result<core::Json> run_chapter_harness_review(db::AppDb& db, const project_host::ChapterReviewRequest& request);

}  // namespace talmosk::review_issues
