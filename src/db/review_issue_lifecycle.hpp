// Moves of review issues between lifecycle states ("open", "fixed",
// "accepted", "ignored", "stale"): a person's single or bulk transition, the
// staleness of a chapter's open issues when a newer run records its own, and
// the replacement of a chapter's open harness findings by a fresh check.
//
// A harness issue is one whose code matches the database's LIKE 'H_%' or
// LIKE 'harness.%' (so "_" is a wildcard there, as the pattern has always
// meant). The operations only change `lifecycle`, `override_note` and
// `updated_at`, apart from the replacement, which also writes new rows
// through the store (review_issues.hpp).
//
// Each operation takes the AppDb lock for its statements (none may be called
// while the caller holds a DbLock) and answers a poisoned lock with its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::db {

inline constexpr std::string_view kBlockedAcceptNeedsNote = "Blocking issues require an override note before accept.";

// Sets the issue's lifecycle (any text, "open" included) and `updated_at`,
// and its override note when one is given (an empty one too); without one
// the stored note stays. Answers the row read back without `evidence`, or
// "Query returned no rows" for an unknown id. The update and the read-back
// are not one transaction.
Result<core::Json> update_review_issue_lifecycle(AppDb& db, std::string_view issue_id, std::string_view lifecycle,
                                                 const std::optional<std::string>& override_note,
                                                 std::string_view now);

// What a bulk transition selects and what it writes.
struct BulkReviewTransition {
  std::string project_id;
  std::string lifecycle;  // the target: "fixed", "accepted", "ignored" or "stale"
  // Present and not empty: exactly these ids of the project, and the three
  // filters below are ignored. Otherwise the filters choose.
  std::optional<std::vector<std::string>> issue_ids = {};
  std::optional<std::string> severity = {};
  std::optional<std::string> current_lifecycle = {};
  // Matched with LIKE as given followed by "%": its own wildcards keep
  // their meaning.
  std::optional<std::string> code_prefix = {};
  std::optional<std::string> override_note = {};  // stored untrimmed
  std::string now;                                // one updated_at for every write
};

// Moves the selected issues to the target in one transaction. Blocked issues
// asked to be accepted without a note that has more than white space are
// left as they are and listed in `skipped` ({"id", "reason"}). Answers
// {"updated": [issues read back], "skipped": [...], "updatedCount",
// "skippedCount"}, both lists in selection order. A target outside the four
// fails with "Unsupported bulk lifecycle transition: <target>. Use fixed,
// accepted, ignored, or stale." before the database is touched; any
// database error rolls every write of the call back and is the answer.
Result<core::Json> bulk_update_review_issue_lifecycle(AppDb& db, const BulkReviewTransition& transition);

// Every "open" issue of the chapter, whatever its code, becomes "stale" with
// `updated_at` = `now`.
Result<void> mark_open_review_issues_stale(AppDb& db, std::string_view project_id, std::string_view chapter_id,
                                           std::string_view now);

// Every "open" issue one run recorded (a chapter proposal's findings carry the
// proposal's id as their run id) becomes "stale" with `updated_at` = `now`:
// the findings of a text that was dismissed no longer stand. A blank run id
// changes nothing.
Result<void> mark_open_run_review_issues_stale(AppDb& db, std::string_view project_id, std::string_view run_id,
                                               std::string_view now);

// Marks the chapter's open harness issues "stale" at the current time and
// stores `issues` (as upsert_review_issues would), in one transaction: when
// any write fails, the old findings stay open and none of the new ones is
// stored, so the chapter never loses its findings.
Result<void> replace_open_harness_review_issues(AppDb& db, std::string_view project_id, std::string_view chapter_id,
                                                const std::vector<core::Json>& issues);

}  // namespace talmosk::db
