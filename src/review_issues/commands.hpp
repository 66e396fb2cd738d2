// The command bodies of review issues: each function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it. Nothing here
// reads an invocation; each body answers {"success": true, ...} or rejects
// with its error text. Arguments reach the store unchanged (no trimming).
//
// All borrow the AppDb handle; each store operation takes the lock for its
// own statements. The chapter review pair is asynchronous (a task of its
// own); the others are synchronous. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::review_issues {

// {"success": true, "issues": [...]}: the project's issues that are not
// "fixed", in review order.
core::Result<core::Json> list_review_issues(db::AppDb& db, std::string_view project_id);

// Moves one issue to `lifecycle` (any text) at the current time;
// {"success": true, "issue": <the row read back, without evidence>}.
core::Result<core::Json> transition_review_issue(db::AppDb& db, std::string_view issue_id,
                                                 std::string_view lifecycle,
                                                 const std::optional<std::string>& override_note);

// Moves the chosen issues of a project to one of "fixed", "accepted",
// "ignored" or "stale" at the current time, all or nothing;
// {"success": true, "result": {updated, skipped, updatedCount, skippedCount}}.
core::Result<core::Json> bulk_transition_review_issues(
    db::AppDb& db, std::string_view project_id, std::string_view lifecycle,
    std::optional<std::vector<std::string>> issue_ids, std::optional<std::string> severity,
    std::optional<std::string> current_lifecycle, std::optional<std::string> code_prefix,
    std::optional<std::string> override_note);

// {"success": true, "rollup": <the blocked rollup>}; without a limit, 50
// rows at most. The limit is passed on as given.
core::Result<core::Json> list_house_blocked_rollup(db::AppDb& db, std::optional<std::int64_t> limit);

// Checks one chapter draft and replaces the chapter's open harness findings
// (run_chapter_harness_review); {"success": true, "issues", "syncMode"}.
// The two names are one command.
core::Result<core::Json> sync_harness_review_for_chapter(db::AppDb& db, std::string_view project_path,
                                                         std::string_view project_id, std::string_view chapter_id,
                                                         std::string_view source_text, std::string_view draft_text,
                                                         std::optional<std::string> production_task,
                                                         std::optional<std::string> compare_draft,
                                                         std::optional<std::int64_t> chapter_number);
core::Result<core::Json> rerun_review_for_chapter(db::AppDb& db, std::string_view project_path,
                                                  std::string_view project_id, std::string_view chapter_id,
                                                  std::string_view source_text, std::string_view draft_text,
                                                  std::optional<std::string> production_task,
                                                  std::optional<std::string> compare_draft,
                                                  std::optional<std::int64_t> chapter_number);

}  // namespace talmosk::review_issues
