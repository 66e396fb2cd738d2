#include "db/run_traces.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "db/document_columns.hpp"
#include "db/sql_text.hpp"
#include "core/log.hpp"

namespace talmosk::db {
namespace {

// Column order is the order of every statement and of map_run_trace_row.
constexpr std::array<DocumentColumn, 18> kRunTraceFields = {{
    {"runId", "run_id", ColumnKind::Text, ""},
    {"projectId", "project_id", ColumnKind::Text, ""},
    {"chapterId", "chapter_id", ColumnKind::NullableText, ""},
    {"task", "task", ColumnKind::Text, "translate"},
    {"providerId", "provider_id", ColumnKind::Text, "unknown"},
    {"modelId", "model_id", ColumnKind::Text, "unknown"},
    {"status", "status", ColumnKind::Text, "completed"},
    {"promptVersion", "prompt_version", ColumnKind::Text, "1"},
    {"harnessVersion", "harness_version", ColumnKind::Text, "1"},
    {"policyVersion", "policy_version", ColumnKind::Text, "1"},
    {"metadata", "metadata_json", ColumnKind::JsonText, "{}"},
    {"createdAt", "created_at", ColumnKind::Text, ""},
    {"updatedAt", "updated_at", ColumnKind::Text, ""},
    {"otelTraceId", "otel_trace_id", ColumnKind::NullableText, ""},
    {"harnessProfileId", "harness_profile_id", ColumnKind::NullableText, ""},
    {"modelBehaviorProfileId", "model_behavior_profile_id", ColumnKind::NullableText, ""},
    {"effectiveProfileHash", "effective_profile_hash", ColumnKind::NullableText, ""},
    {"localePairId", "locale_pair_id", ColumnKind::NullableText, ""},
}};

// The compact metadata document: keys always written, with their value when
// the old metadata lacks them, and keys kept only when present.
constexpr std::array<std::string_view, 6> kCopiedOrNull = {
    "error", "providerMetadata", "runtimeTimings", "chapterProduction", "performance", "runContract",
};
constexpr std::array<std::string_view, 4> kCopiedOrZero = {"inputTokens", "outputTokens", "issueCount", "warningCount"};
constexpr std::array<std::string_view, 9> kCopiedWhenPresent = {
    "otelTraceId", "blocked", "aborted", "streamed", "finishReason",
    "truncated",   "durationMs", "contextManifest", "reviewIssueCounts",
};

constexpr std::string_view kScanMetadataSql = "SELECT run_id, metadata_json FROM run_traces";
constexpr std::string_view kUpdateMetadataSql =
    "UPDATE run_traces SET metadata_json = ?1, updated_at = ?2 WHERE run_id = ?3";

const std::string& insert_sql() {
  static const std::string sql = [] {
    return "INSERT OR REPLACE INTO run_traces (" + column_list(kRunTraceFields) + ") VALUES (" +
           numbered_placeholders(kRunTraceFields.size()) + ")";
  }();
  return sql;
}

const std::string& select_run_traces_by_project_sql() {
  static const std::string sql =
      "SELECT " + column_list(kRunTraceFields) + " FROM run_traces WHERE project_id = ?1 ORDER BY updated_at DESC LIMIT ?2";
  return sql;
}

const std::string& select_by_run_sql() {
  static const std::string sql = "SELECT " + column_list(kRunTraceFields) + " FROM run_traces WHERE run_id = ?1";
  return sql;
}

RunTraceExporters& installed_exporters() {
  static RunTraceExporters exporters;
  return exporters;
}

// Through the connection's statement cache: compiling the eighteen-column
// insert cost about as much as running it.
Result<void> insert_run_trace(Connection& connection, const core::Json& run) {
  auto statement = connection.prepare_cached(insert_sql());
  if (!statement) return core::fail(statement.error());
  if (auto bound = bind_document_columns(*statement, kRunTraceFields, run); !bound) return bound;
  auto executed = statement->execute();
  if (!executed) return core::fail(executed.error());
  return {};
}

// Export failures are reported on the terminal only: the run is already
// stored, and losing a trace copy must not fail the work that produced it.
void run_export(const RunTraceExport& export_run, RunTraceDocument& run, std::string_view failure_prefix) {
  if (!export_run) return;
  if (auto exported = export_run(run); !exported) {
    core::log_line(std::string(failure_prefix).append(exported.error()));
  }
}

core::Json compact_run_metadata(const core::Json& meta) {
  core::Json compact = core::Json::object();
  compact["ok"] = core::bool_at(meta, "ok").value_or(false);
  compact["provider"] = core::string_at(meta, "provider").value_or("unknown");
  for (const std::string_view key : kCopiedOrNull) compact[std::string(key)] = core::copy_key(meta, key);
  for (const std::string_view key : kCopiedOrZero) {
    const core::Json* value = core::find_key(meta, key);
    compact[std::string(key)] = value ? *value : core::Json(0);
  }
  for (const std::string_view key : kCopiedWhenPresent) {
    if (const core::Json* value = core::find_key(meta, key)) compact[std::string(key)] = *value;
  }
  return compact;
}

}  // namespace

RunTraceExporters set_run_trace_exporters(RunTraceExporters exporters) {
  return std::exchange(installed_exporters(), std::move(exporters));
}

Result<void> record_run_trace(AppDb& db, core::Json run) {
  auto guard = db.lock();
  if (!guard) return core::fail(guard.error());
  if (auto stored = insert_run_trace(guard->connection(), run); !stored) return stored;
  // The lock is held through both exports, so the runs recorded on one
  // handle reach the exporters in the order the table received them.
  const RunTraceExporters& exporters = installed_exporters();
  RunTraceDocument shared(run, exporters.build_document);
  run_export(exporters.write_file, shared, "graph trace OTLP export failed: ");
  run_export(exporters.export_network, shared, "graph trace OTLP network export failed: ");
  return {};
}

Result<std::vector<core::Json>> query_run_traces(AppDb& db, std::string_view project_id, std::int64_t limit) {
  return db.with_connection([&](Connection& connection) -> Result<std::vector<core::Json>> {
    auto statement = connection.prepare_cached(select_run_traces_by_project_sql());
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind_all(project_id, limit); !bound) return core::fail(bound.error());
    std::vector<core::Json> rows;
    for (;;) {
      // A failed step is reported rather than passed off as a shorter list;
      // a row that cannot be mapped is skipped so it does not hide the rest.
      auto stepped = statement->step();
      if (!stepped) return core::fail(stepped.error());
      if (!*stepped) break;
      if (auto mapped = map_run_trace_row(*statement)) rows.push_back(std::move(*mapped));
    }
    return rows;
  });
}

Result<std::optional<core::Json>> get_run_trace(AppDb& db, std::string_view run_id) {
  return db.with_connection([&](Connection& connection) -> Result<std::optional<core::Json>> {
    auto statement = connection.prepare_cached(select_by_run_sql());
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, run_id); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    if (!*stepped) return std::optional<core::Json>();
    auto mapped = map_run_trace_row(*statement);
    if (!mapped) return core::fail(mapped.error());
    return std::optional<core::Json>(std::move(*mapped));
  });
}

Result<std::uint64_t> strip_run_trace_debug_metadata(AppDb& db) {
  return db.with_connection([](Connection& connection) -> Result<std::uint64_t> {
    auto rows = connection.prepare_cached(kScanMetadataSql);
    if (!rows) return core::fail(rows.error());
    const std::string stamped_at = core::get_unix_time_ms();
    std::uint64_t rewritten = 0;
    // Rows are rewritten while the scan is open; a row met again after its
    // rewrite no longer holds `harness` and is skipped, so none counts twice.
    for (;;) {
      auto stepped = rows->step();
      if (!stepped) return core::fail(stepped.error());
      if (!*stepped) return rewritten;
      auto run_id = rows->text(0);
      if (!run_id) return core::fail(run_id.error());
      auto metadata_text = rows->text(1);
      if (!metadata_text) return core::fail(metadata_text.error());
      const core::Json meta = core::parse_json_or_empty_object(*metadata_text);
      if (!core::find_key(meta, "harness")) continue;
      const std::string compact = core::to_compact_json(compact_run_metadata(meta));
      auto updated = connection.execute(kUpdateMetadataSql, compact, stamped_at, *run_id);
      if (!updated) return core::fail(updated.error());
      ++rewritten;
    }
  });
}

Result<core::Json> map_run_trace_row(const Statement& row) { return map_document_row(row, kRunTraceFields); }

}  // namespace talmosk::db
