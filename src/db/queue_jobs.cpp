#include "db/queue_jobs.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "db/sql_text.hpp"

namespace talmosk::db {
namespace {

// How a job-document key turns into its column and back.
enum class FieldKind {
  kText,          // missing or non-string: the fallback text
  kInteger,       // missing or not a signed 64-bit JSON integer: 0
  kOptionalText,  // missing or non-string: NULL, and no key when read back
};

struct QueueJobField {
  std::string_view key;
  std::string_view column;
  FieldKind kind;
  std::string_view fallback;
};

// Column order is the order of the insert, the select and map_queue_job_row.
constexpr std::array<QueueJobField, 21> kFields = {{
    {"jobId", "job_id", FieldKind::kText, ""},
    {"projectId", "project_id", FieldKind::kText, ""},
    {"chapterId", "chapter_id", FieldKind::kText, ""},
    {"task", "task", FieldKind::kText, "translate"},
    {"providerId", "provider_id", FieldKind::kText, "unknown"},
    {"modelId", "model_id", FieldKind::kText, "unknown"},
    {"status", "status", FieldKind::kText, "queued"},
    {"attempt", "attempt", FieldKind::kInteger, ""},
    {"inputHash", "input_hash", FieldKind::kText, ""},
    {"promptVersion", "prompt_version", FieldKind::kText, "1"},
    {"harnessVersion", "harness_version", FieldKind::kText, "1"},
    {"policyVersion", "policy_version", FieldKind::kText, "1"},
    {"createdAt", "created_at", FieldKind::kText, ""},
    {"updatedAt", "updated_at", FieldKind::kText, ""},
    {"providerProfileId", "provider_profile_id", FieldKind::kOptionalText, ""},
    {"harnessProfileId", "harness_profile_id", FieldKind::kOptionalText, ""},
    {"modelBehaviorProfileId", "model_behavior_profile_id", FieldKind::kOptionalText, ""},
    {"effectiveProfileHash", "effective_profile_hash", FieldKind::kOptionalText, ""},
    {"localePairId", "locale_pair_id", FieldKind::kOptionalText, ""},
    {"localePairSource", "locale_pair_source", FieldKind::kOptionalText, ""},
    {"localePairTarget", "locale_pair_target", FieldKind::kOptionalText, ""},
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

Result<void> bind_field(Statement& statement, int index, const core::Json& job, const QueueJobField& field) {
  switch (field.kind) {
    case FieldKind::kText:
      return statement.bind(index, core::string_at(job, field.key).value_or(std::string(field.fallback)));
    case FieldKind::kInteger:
      return statement.bind(index, core::i64_at(job, field.key).value_or(0));
    case FieldKind::kOptionalText:
      return statement.bind(index, core::string_at(job, field.key));
  }
  return {};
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
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (auto bound = bind_field(*statement, static_cast<int>(i + 1), job, kFields[i]); !bound) return bound;
    }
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

Result<core::Json> map_queue_job_row(const Statement& row) {
  core::Json document = core::Json::object();
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const QueueJobField& field = kFields[i];
    const int column = static_cast<int>(i);
    const std::string key(field.key);
    if (field.kind == FieldKind::kOptionalText) {
      // Profile and locale columns arrived after the first jobs were queued;
      // whatever they hold that is not text is treated as never set.
      auto value = row.nullable_text(column);
      if (value && *value) document[key] = std::move(**value);
      continue;
    }
    if (field.kind == FieldKind::kInteger) {
      auto value = row.integer(column);
      if (!value) return core::fail(value.error());
      document[key] = *value;
      continue;
    }
    auto value = row.text(column);
    if (!value) return core::fail(value.error());
    document[key] = std::move(*value);
  }
  return document;
}

}  // namespace talmosk::db
