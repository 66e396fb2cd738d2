/*
 * Builds a project's local analytics summary. Recent run traces are turned into trace views and
 * summarized together with the queue status counts and the open review issue counts. The three
 * database reads run in order, and the first one that fails ends the command with its error.
 */
#include "projects/commands.hpp"

#include <utility>
#include <vector>

#include "db/queue_jobs.hpp"
#include "db/review_issues.hpp"
#include "db/run_traces.hpp"
#include "projects/snapshot_counts.hpp"
#include "telemetry/run_analytics.hpp"

namespace talmosk::projects {
namespace {

using core::Json;

// Failed and blocked jobs are reported as one number, and stale jobs are counted on their own.
Json analytics_queue_counts(const std::vector<Json>& jobs) {
  return Json{{"total", jobs.size()},
              {"queued", count_field_equal(jobs, "status", "queued")},
              {"running", count_field_equal(jobs, "status", "running")},
              {"stale", count_field_equal(jobs, "status", "stale")},
              {"blockedOrFailed", count_field_equal(jobs, "status", "failed") + count_field_equal(jobs, "status", "blocked")}};
}

Json analytics_review_counts(const std::vector<Json>& issues) {
  const OpenReviewIssueCounts counts = count_open_review_issues(issues);
  return Json{{"open", counts.open}, {"blocked", counts.blocked}, {"warnings", counts.warnings}};
}

}  // namespace

core::Result<Json> summarize_project_analytics(db::AppDb& db, std::string_view project_id) {
  auto runs = db::query_run_traces(db, project_id, kAnalyticsRunLimit);
  if (!runs) return core::fail(std::move(runs.error()));
  auto jobs = db::query_queue_jobs(db, project_id);
  if (!jobs) return core::fail(std::move(jobs.error()));
  auto issues = db::list_open_review_issues(db, project_id);
  if (!issues) return core::fail(std::move(issues.error()));
  std::vector<Json> views;
  // There is one view per trace, so the capacity is reserved up front.
  views.reserve(runs->size());
  for (const Json& run : *runs) views.push_back(telemetry::build_run_trace_view(run));
  return Json{{"success", true},
              {"summary", telemetry::summarize_local_run_analytics(views, analytics_queue_counts(*jobs),
                                                                   analytics_review_counts(*issues))}};
}

}  // namespace talmosk::projects
