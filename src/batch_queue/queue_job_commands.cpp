/*
 * Queue job commands over the stored jobs of one project, each answering a success object or the
 * store's error text. Commands that change jobs report a count and then a listing. That listing
 * comes from a separate query after the change, so another command may alter the jobs in between.
 * The two retired execution commands ignore their arguments and answer a fixed refusal.
 */
#include "batch_queue/queue_job_commands.hpp"

#include "batch_queue/commands.hpp"
#include "core/clock.hpp"
#include "db/queue_jobs.hpp"

namespace talmosk::batch_queue {
namespace {

constexpr std::string_view kQueued = "queued";
constexpr std::string_view kCancelled = "cancelled";

// {"success": true, <count_key>: count, "jobs": <the project's jobs>}.
core::Result<core::Json> answer_with_listing(db::AppDb& db, std::string_view project_id, const char* count_key,
                                             std::uint64_t count) {
  // The listing is read after the change by its own statement, not in the same step.
  auto jobs = db::query_queue_jobs(db, project_id);
  if (!jobs) return core::fail(jobs.error());
  return core::Json{{"success", true}, {count_key, count}, {"jobs", std::move(*jobs)}};
}

}  // namespace

core::Result<core::Json> list_queue_jobs(db::AppDb& db, std::string_view project_id) {
  auto jobs = db::query_queue_jobs(db, project_id);
  if (!jobs) return core::fail(jobs.error());
  return core::Json{{"success", true}, {"jobs", std::move(*jobs)}};
}

core::Result<core::Json> upsert_queue_job(db::AppDb& db, const core::Json& job) {
  auto stored = db::record_queue_job(db, job);
  if (!stored) return core::fail(stored.error());
  // This echoes the argument as received, not the row as stored with defaults.
  return core::Json{{"success", true}, {"job", job}};
}

core::Result<core::Json> cancel_queue_batch(db::AppDb& db, std::string_view project_id) {
  // One timestamp is taken before the loop and shared by every job cancelled in this call.
  const std::string now = core::get_unix_time_ms();
  auto jobs = db::query_queue_jobs(db, project_id);
  if (!jobs) return core::fail(jobs.error());
  core::Json cancelled = core::Json::array();
  for (core::Json& job : *jobs) {
    const core::Json* status = core::find_key(job, "status");
    // A missing or non-string status, or any other text such as "Queued", leaves the job
    // untouched.
    if (status == nullptr || !status->is_string() || status->get_ref<const std::string&>() != kQueued) continue;
    job["status"] = std::string(kCancelled);
    job["updatedAt"] = now;
    // Jobs stored before a failing store stay cancelled; the failure replaces the whole answer.
    if (auto stored = db::record_queue_job(db, job); !stored) return core::fail(stored.error());
    cancelled.push_back(std::move(job));
  }
  // The count is the size of the cancelled array, so it matches the jobs listed.
  return core::Json{{"success", true}, {"cancelled", cancelled.size()}, {"jobs", std::move(cancelled)}};
}

core::Result<core::Json> clear_queue_batch_history(db::AppDb& db, std::string_view project_id) {
  auto deleted = db::clear_finished_queue_jobs(db, project_id);
  if (!deleted) return core::fail(deleted.error());
  // The deleted count comes from the clear, while the listing is a fresh query of what remains.
  return answer_with_listing(db, project_id, "deleted", *deleted);
}

core::Result<core::Json> recover_queue_jobs(db::AppDb& db, std::string_view project_id) {
  auto recovered = db::requeue_running_queue_jobs(db, project_id, core::get_unix_time_ms());
  if (!recovered) return core::fail(recovered.error());
  return answer_with_listing(db, project_id, "recovered", *recovered);
}

core::Json refuse_legacy_queue_execution() {
  return core::Json{{"success", false}, {"error", kLegacyQueueExecutionRefusal}};
}

// All three arguments are ignored; nothing is read from or written to the store.
core::Json run_queue_job(db::AppDb& /*db*/, const core::Json& /*job*/, const core::Json& /*request*/) {
  return refuse_legacy_queue_execution();
}

core::Json queue_run_batch(db::AppDb& /*db*/, std::string_view /*project_id*/, const core::Json& /*settings*/,
                           const std::vector<core::Json>& /*items*/) {
  return refuse_legacy_queue_execution();
}

}  // namespace talmosk::batch_queue
