/*
 * Runs the synchronous harness review of one chapter draft and stores its findings.
 * run_chapter_harness_review builds the review context from the request, adds the harness debug
 * record of the chapter's first listed pending proposal when that record is usable, and runs the
 * review harness. It then replaces the chapter's open harness review issues with the issues the
 * harness returned. load_pending_proposal_harness_debug and is_usable_harness_debug decide which
 * stored debug record, if any, reaches the harness.
 */
#include "review_issues/harness_review_sync.hpp"

#include <utility>

#include "db/pending_proposal_queries.hpp"
#include "db/review_issue_lifecycle.hpp"
#include "production_harness/sync_review.hpp"

namespace talmosk::review_issues {

// segmentMerge rules a record out even beside outputHarness: {outputHarness:…, segmentMerge:…}
// gives false, while {revision:{outputHarness:…}} gives true.
bool is_usable_harness_debug(const core::Json& record) {
  if (!record.is_object()) return false;
  if (record.contains("segmentMerge")) return false;
  if (record.contains("outputHarness")) return true;
  const core::Json* revision = core::find_key(record, "revision");
  return revision != nullptr && revision->is_object() && revision->contains("outputHarness");
}

core::Result<std::optional<StoredHarnessDebug>> load_pending_proposal_harness_debug(db::AppDb& db,
                                                                                   std::string_view project_id,
                                                                                   std::string_view chapter_id) {
  // With a limit of 1 only one proposal is examined; when it lacks an id or a usable debug record,
  // the answer is none, whatever other proposals hold.
  auto listed = db::list_pending_proposals(db, {.project_id = std::string(project_id),
                                                .kind = std::string("chapter"),
                                                .chapter_id = std::string(chapter_id),
                                                .limit = 1});
  if (!listed) return core::fail(listed.error());
  for (const core::Json& record : *listed) {
    const auto id = core::string_at(record, "id");
    // A proposal whose id is not a string is passed over.
    if (!id) continue;
    const core::Json* payload = core::find_key(record, "payload");
    const core::Json* debug = payload ? core::find_key(*payload, "harnessDebug") : nullptr;
    if (debug != nullptr && is_usable_harness_debug(*debug)) {
      return std::optional<StoredHarnessDebug>(StoredHarnessDebug{*id, *debug});
    }
  }
  // An empty optional means there is no usable record, which is not an error.
  return std::optional<StoredHarnessDebug>();
}

core::Result<core::Json> run_chapter_harness_review(db::AppDb& db, const project_host::ChapterReviewRequest& request) {
  auto context = project_host::build_chapter_review_context(request);
  // A context error ends the review before the store is read.
  if (!context) return core::fail(std::move(context.error()));
  auto stored = load_pending_proposal_harness_debug(db, request.project_id, request.chapter_id);
  if (!stored) return core::fail(std::move(stored.error()));
  // Only a usable record sets harnessDebug and proposalId; otherwise the context reaches the
  // harness as it was built.
  if (*stored) {
    (*context)["harnessDebug"] = std::move((*stored)->harness_debug);
    (*context)["proposalId"] = std::move((*stored)->proposal_id);
  }
  core::Json reviewed = production_harness::run_sync_review_harness(*context);
  std::vector<core::Json> issues;
  // An absent or non-array reviewIssues leaves the list empty, and that empty list is still passed
  // to the replacement below.
  if (const core::Json* found = core::find_key(reviewed, "reviewIssues"); found != nullptr && found->is_array()) {
    issues.assign(found->begin(), found->end());
  }
  if (auto replaced = db::replace_open_harness_review_issues(db, request.project_id, request.chapter_id, issues);
      !replaced) {
    return core::fail(std::move(replaced.error()));
  }
  // syncMode falls back to "re-validate" when the harness gives no string for it.
  return core::Json{{"success", true},
                    {"issues", std::move(issues)},
                    {"syncMode", core::string_at(reviewed, "syncMode").value_or("re-validate")}};
}

}  // namespace talmosk::review_issues
