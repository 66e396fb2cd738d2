/*
 * Command entry points for review issues. Each one passes its arguments to a database or review
 * operation and wraps a success as {"success": true, key: value}; a failure is passed on
 * unchanged. Lifecycle changes are stamped with the Unix time in milliseconds, read when the
 * command is handled. Both chapter review commands end in run_chapter_harness_review, which takes
 * the AppDb lock itself for each step, so they must not be called while a DbLock is held.
 */
#include "review_issues/commands.hpp"

#include <utility>

#include "core/clock.hpp"
#include "db/review_issue_lifecycle.hpp"
#include "db/review_issues.hpp"
#include "review_issues/blocked_rollup.hpp"
#include "review_issues/harness_review_sync.hpp"

namespace talmosk::review_issues {
namespace {

using core::Json;

// {"success": true, key: value}, or the operation's error.
core::Result<Json> review_answer_with(std::string_view key, core::Result<Json> value) {
  // The error is moved out and returned as it is, so the caller sees the operation's own message.
  // Only a success gets wrapped.
  if (!value) return core::fail(std::move(value.error()));
  // The key becomes the one member beside "success". For example, key "issue" and value {...} give
  // {"success": true, "issue": {...}}.
  return Json{{"success", true}, {std::string(key), std::move(*value)}};
}

}  // namespace

core::Result<Json> list_review_issues(db::AppDb& db, std::string_view project_id) {
  // Only open issues are listed. The vector must be read successfully before it can be turned into
  // a JSON array, so its error is checked here rather than inside review_answer_with.
  auto issues = db::list_open_review_issues(db, project_id);
  if (!issues) return core::fail(std::move(issues.error()));
  return review_answer_with("issues", Json(std::move(*issues)));
}

core::Result<Json> transition_review_issue(db::AppDb& db, std::string_view issue_id, std::string_view lifecycle,
                                           const std::optional<std::string>& override_note) {
  // The time is read once, when the command is handled. The database call's Result, success or
  // error, goes straight into the wrapper.
  return review_answer_with("issue", db::update_review_issue_lifecycle(db, issue_id, lifecycle, override_note,
                                                                core::get_unix_time_ms()));
}

core::Result<Json> bulk_transition_review_issues(db::AppDb& db, std::string_view project_id,
                                                 std::string_view lifecycle,
                                                 std::optional<std::vector<std::string>> issue_ids,
                                                 std::optional<std::string> severity,
                                                 std::optional<std::string> current_lifecycle,
                                                 std::optional<std::string> code_prefix,
                                                 std::optional<std::string> override_note) {
  // Filters left as nullopt are passed on as absent, and the bulk update decides how the given
  // ones narrow the set. A single timestamp is taken for the whole transition.
  const db::BulkReviewTransition transition{.project_id = std::string(project_id),
                                            .lifecycle = std::string(lifecycle),
                                            .issue_ids = std::move(issue_ids),
                                            .severity = std::move(severity),
                                            .current_lifecycle = std::move(current_lifecycle),
                                            .code_prefix = std::move(code_prefix),
                                            .override_note = std::move(override_note),
                                            .now = core::get_unix_time_ms()};
  return review_answer_with("result", db::bulk_update_review_issue_lifecycle(db, transition));
}

core::Result<Json> list_house_blocked_rollup(db::AppDb& db, std::optional<std::int64_t> limit) {
  // A missing limit falls back to kDefaultRollupLimit. A given limit is passed on as it stands,
  // even if it is zero or negative.
  return review_answer_with("rollup", list_blocked_review_issue_rollup(db, limit.value_or(kDefaultRollupLimit)));
}

core::Result<Json> sync_harness_review_for_chapter(db::AppDb& db, std::string_view project_path,
                                                   std::string_view project_id, std::string_view chapter_id,
                                                   std::string_view source_text, std::string_view draft_text,
                                                   std::optional<std::string> production_task,
                                                   std::optional<std::string> compare_draft,
                                                   std::optional<std::int64_t> chapter_number) {
  // The arguments map one to one onto ChapterReviewRequest. The answer is the review's own,
  // including "syncMode", which tells whether the findings came from a stored harness record or
  // from checks run now.
  return run_chapter_harness_review(db, {.project_path = project_path,
                                         .project_id = project_id,
                                         .chapter_id = chapter_id,
                                         .source_text = source_text,
                                         .draft_text = draft_text,
                                         .production_task = std::move(production_task),
                                         .compare_draft = std::move(compare_draft),
                                         .chapter_number = chapter_number});
}

core::Result<Json> rerun_review_for_chapter(db::AppDb& db, std::string_view project_path, std::string_view project_id,
                                            std::string_view chapter_id, std::string_view source_text,
                                            std::string_view draft_text, std::optional<std::string> production_task,
                                            std::optional<std::string> compare_draft,
                                            std::optional<std::int64_t> chapter_number) {
  // A rerun is the same operation as a sync. It still reuses the newest pending proposal's usable
  // harness record when there is one, so it does not force the checks to run again.
  return sync_harness_review_for_chapter(db, project_path, project_id, chapter_id, source_text, draft_text,
                                         std::move(production_task), std::move(compare_draft), chapter_number);
}

}  // namespace talmosk::review_issues
