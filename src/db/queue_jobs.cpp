#include "db/queue_jobs.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "db/document_columns.hpp"
#include "db/sql_text.hpp"

namespace talmosk::db {
namespace {

// Column order is the order of the insert, the select and map_queue_job_row.
// The profile and locale columns arrived after the first jobs were queued;
// whatever they hold that is not text is treated as never set.
constexpr std::array<DocumentColumn, 21> kFields = {{
    {"jobId", "job_id", ColumnKind::Text, ""},
    {"projectId", "project_id", ColumnKind::Text, ""},
    {"chapterId", "chapter_id", ColumnKind::Text, ""},
    {"task", "task", ColumnKind::Text, "translate"},
    {"providerId", "provider_id", ColumnKind::Text, "unknown"},
    {"modelId", "model_id", ColumnKind::Text, "unknown"},
    {"status", "status", ColumnKind::Text, "queued"},
    {"attempt", "attempt", ColumnKind::Integer, ""},
    {"inputHash", "input_hash", ColumnKind::Text, ""},
    {"promptVersion", "prompt_version", ColumnKind::Text, "1"},
    {"harnessVersion", "harness_version", ColumnKind::Text, "1"},
    {"policyVersion", "policy_version", ColumnKind::Text, "1"},
    {"createdAt", "created_at", ColumnKind::Text, ""},
    {"updatedAt", "updated_at", ColumnKind::Text, ""},
    {"providerProfileId", "provider_profile_id", ColumnKind::OptionalText, ""},
    {"harnessProfileId", "harness_profile_id", ColumnKind::OptionalText, ""},
    {"modelBehaviorProfileId", "model_behavior_profile_id", ColumnKind::OptionalText, ""},
    {"effectiveProfileHash", "effective_profile_hash", ColumnKind::OptionalText, ""},
    {"localePairId", "locale_pair_id", ColumnKind::OptionalText, ""},
    {"localePairSource", "locale_pair_source", ColumnKind::OptionalText, ""},
    {"localePairTarget", "locale_pair_target", ColumnKind::OptionalText, ""},
}};

constexpr std::string_view kClearFinishedSql =
    "DELETE FROM queue_jobs WHERE project_id = ?1 AND status NOT IN ('queued', 'running')";
constexpr std::string_view kRequeueRunningSql =
    "UPDATE queue_jobs SET status = 'queued', updated_at = ?1 WHERE project_id = ?2 AND status = 'running'";

// A job met again under its id only moves through the callers' statuses;
// what the job is (its chapter, task, inputs and profiles) stays as first
// recorded.
const std::string& upsert_sql() {
  static const std::string sql = [] {
    std::string text =
        "INSERT INTO queue_jobs (" + column_list(kFields) + ") VALUES (" + numbered_placeholders(kFields.size());
    return text.append(
        ") ON CONFLICT(job_id) DO UPDATE SET status = excluded.status, attempt = excluded.attempt, "
        "updated_at = excluded.updated_at");
  }();
  return sql;
}

const std::string& select_by_project_sql() {
  static const std::string sql =
      "SELECT " + column_list(kFields) + " FROM queue_jobs WHERE project_id = ?1 ORDER BY created_at ASC";
  return sql;
}

// SQLite's change count of a write, which is never negative.
Result<std::uint64_t> as_count(Result<std::int64_t> changed) {
  if (!changed) return core::fail(changed.error());
  return static_cast<std::uint64_t>(*changed);
}

}  // namespace

Result<core::Json> record_queue_job(AppDb& db, core::Json job) {
  auto recorded = db.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare(upsert_sql());
    if (!statement) return core::fail(statement.error());
    if (auto bound = bind_document_columns(*statement, kFields, job); !bound) return bound;
    if (auto executed = statement->execute(); !executed) return core::fail(executed.error());
    return {};
  });
  if (!recorded) return core::fail(recorded.error());
  return job;
}

Result<std::vector<core::Json>> query_queue_jobs(AppDb& db, std::string_view project_id) {
  return db.with_connection([&](Connection& connection) -> Result<std::vector<core::Json>> {
    auto statement = connection.prepare_cached(select_by_project_sql());
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, project_id); !bound) return core::fail(bound.error());
    std::vector<core::Json> jobs;
    for (;;) {
      // A failed step is reported rather than passed off as a shorter list;
      // a row that cannot be mapped is skipped so it does not hide the rest.
      auto stepped = statement->step();
      if (!stepped) return core::fail(stepped.error());
      if (!*stepped) break;
      if (auto mapped = map_queue_job_row(*statement)) jobs.push_back(std::move(*mapped));
    }
    return jobs;
  });
}

Result<std::uint64_t> clear_finished_queue_jobs(AppDb& db, std::string_view project_id) {
  return db.with_connection(
      [&](Connection& connection) { return as_count(connection.execute(kClearFinishedSql, project_id)); });
}

Result<std::uint64_t> requeue_running_queue_jobs(AppDb& db, std::string_view project_id,
                                                 std::string_view updated_at) {
  return db.with_connection(
      [&](Connection& connection) { return as_count(connection.execute(kRequeueRunningSql, updated_at, project_id)); });
}

Result<core::Json> map_queue_job_row(const Statement& row) { return map_document_row(row, kFields); }

}  // namespace talmosk::db
