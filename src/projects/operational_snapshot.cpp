/*
 * Assembles a project's operational snapshot. It reads and stores the project health, then runs
 * the foundation scan through the worker. It then counts open review issues, queue jobs, recent
 * run traces and world extraction proposals from the database, and adds the pending chat proposal
 * counts. Each step fails the whole snapshot on error, and the steps after it do not run. The
 * grouping helpers count items by a string field, filing missing or non-string values under
 * "unknown".
 */
#include "projects/commands.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "db/pending_proposal_queries.hpp"
#include "db/project_library.hpp"
#include "db/queue_jobs.hpp"
#include "db/review_issues.hpp"
#include "db/run_traces.hpp"
#include "db/world_extraction_proposals.hpp"
#include "projects/project_health.hpp"
#include "projects/snapshot_counts.hpp"

namespace talmosk::projects {
namespace {

using core::Json;

// A grouping key: the field's text as it is, or "unknown".
std::string group_key(const Json& item, std::string_view key) {
  const Json* field = core::find_key(item, key);
  return field != nullptr && field->is_string() ? field->get<std::string>() : std::string("unknown");
}

Json group_by(const std::vector<Json>& items, std::string_view key) {
  Json groups = Json::object();
  for (const Json& item : items) {
    Json& count = groups[group_key(item, key)];
    // The first sight of a key leaves it null, so its count starts at 1. Statuses queued, queued
    // and one missing give {"queued": 2, "unknown": 1}.
    count = count.is_null() ? 1 : count.get<std::int64_t>() + 1;
  }
  return groups;
}

Json review_counts(const std::vector<Json>& issues) {
  const OpenReviewIssueCounts open = count_open_review_issues(issues);
  return Json{{"total", issues.size()},         {"open", open.open},
              {"blockedOpen", open.blocked},    {"warningOpen", open.warnings},
              {"byLifecycle", group_by(issues, "lifecycle")}, {"bySeverity", group_by(issues, "severity")}};
}

// Job statuses counted on their own, each under its own name.
constexpr std::array<std::string_view, 4> kCountedJobStatuses = {"queued", "running", "failed", "blocked"};

Json queue_counts(const std::vector<Json>& jobs) {
  Json counts = Json{{"total", jobs.size()}, {"byStatus", group_by(jobs, "status")}};
  // These four names are always set at the top level, even when byStatus has no entry for them.
  for (std::string_view status : kCountedJobStatuses) counts[std::string(status)] = count_field_equal(jobs, "status", status);
  return counts;
}

// Run summary fields, copied from the trace (null when missing).
constexpr std::array<std::string_view, 7> kRunSummaryKeys = {"runId",   "chapterId", "task",     "providerId",
                                                             "modelId", "status",    "createdAt"};

Json summarize_run_row(const Json& run) {
  Json summary = Json::object();
  for (std::string_view key : kRunSummaryKeys) summary[std::string(key)] = core::copy_key(run, key);
  return summary;
}

Json run_counts(const std::vector<Json>& runs) {
  Json failures = Json::array();
  // Only the first kSnapshotFailureWindow rows are checked for failures, while totalRecent counts
  // every row the query returned.
  for (std::size_t index = 0; index < runs.size() && index < kSnapshotFailureWindow; ++index) {
    if (core::string_at(runs[index], "status") == "failed") failures.push_back(summarize_run_row(runs[index]));
  }
  const std::size_t failed = failures.size();
  return Json{{"totalRecent", runs.size()}, {"failedRecent", failed}, {"recentFailures", std::move(failures)}};
}

core::Result<Json> world_extraction_counts(db::AppDb& db, std::string_view project_id) {
  // The total is counted with no status given and the pending count with the status "pending";
  // blocked pending proposals have their own query.
  auto total = db::count_world_extraction_proposal_rows(db, project_id, std::nullopt);
  if (!total) return core::fail(total.error());
  auto pending = db::count_world_extraction_proposal_rows(db, project_id, "pending");
  if (!pending) return core::fail(pending.error());
  auto blocked = db::count_blocked_world_extraction_proposals(db, project_id);
  if (!blocked) return core::fail(blocked.error());
  return Json{{"total", *total}, {"pending", *pending}, {"blockedPending", *blocked}};
}

// The counted sections, read in a fixed order: review, queue, runs, world.
core::Result<Json> read_sections(db::AppDb& db, std::string_view project_id) {
  auto issues = db::list_open_review_issues(db, project_id);
  if (!issues) return core::fail(issues.error());
  auto jobs = db::query_queue_jobs(db, project_id);
  if (!jobs) return core::fail(jobs.error());
  auto runs = db::query_run_traces(db, project_id, kSnapshotRunLimit);
  if (!runs) return core::fail(runs.error());
  auto world = world_extraction_counts(db, project_id);
  if (!world) return core::fail(world.error());
  return Json{{"review", review_counts(*issues)},
              {"queue", queue_counts(*jobs)},
              {"runs", run_counts(*runs)},
              {"worldExtraction", std::move(*world)}};
}

}  // namespace

core::Result<Json> get_project_operational_snapshot(db::AppDb& db, std::string_view project_id,
                                                    std::string_view project_path) {
  Json health = read_project_health(project_path);
  // Health is stored before anything else is read, so a later failure still leaves the new health
  // row stored.
  if (auto stored = db::store_project_health(db, project_id, health); !stored) return core::fail(stored.error());
  // A failed worker call fails the snapshot even though health has already been stored.
  auto foundation = scan_project_foundation(project_path);
  if (!foundation) return core::fail(foundation.error());
  auto snapshot = read_sections(db, project_id);
  if (!snapshot) return core::fail(snapshot.error());
  (*snapshot)["projectId"] = project_id;
  (*snapshot)["projectPath"] = project_path;
  (*snapshot)["computedAt"] = core::get_unix_time_ms();
  (*snapshot)["health"] = std::move(health);
  (*snapshot)["foundation"] = std::move(*foundation);
  (*snapshot)["chatProposals"] = db::count_pending_proposals_by_kind(db, project_id);
  // projectId, projectPath, computedAt, health, foundation and chatProposals sit beside the four
  // counted sections; computedAt is taken after every read has finished.
  return Json{{"success", true}, {"snapshot", std::move(*snapshot)}};
}

}  // namespace talmosk::projects
