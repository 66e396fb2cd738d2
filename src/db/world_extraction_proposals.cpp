#include "db/world_extraction_proposals.hpp"

#include <array>
#include <string>
#include <utility>

#include "db/document_columns.hpp"
#include "db/sql_text.hpp"

namespace talmosk::db {
namespace {

using core::Json;

constexpr std::array<DocumentColumn, 10> kWorldProposalFields = {{
    {"id", "id", ColumnKind::Text, ""},
    {"projectId", "project_id", ColumnKind::Text, ""},
    {"chapterId", "chapter_id", ColumnKind::Text, ""},
    {"runId", "run_id", ColumnKind::NullableText, ""},
    {"status", "status", ColumnKind::Text, "pending"},
    {"entry", "entry_json", ColumnKind::JsonText, "{}"},
    {"evidence", "evidence_json", ColumnKind::JsonText, "[]"},
    {"harness", "harness_json", ColumnKind::JsonText, "{}"},
    {"createdAt", "created_at", ColumnKind::Text, ""},
    {"updatedAt", "updated_at", ColumnKind::Text, ""},
}};

std::string list_sql(bool with_status) {
  return "SELECT " + column_list(kWorldProposalFields) + " FROM world_extraction_proposals WHERE project_id = ?1 AND " +
         (with_status ? "status = ?2" : "status != 'rejected'") + " ORDER BY updated_at DESC";
}

Json summary_entry(const Json& entry) {
  Json summary = Json::object();
  for (const char* key : {"id", "canonicalName", "name", "type", "description", "summary", "confidence"}) {
    summary[key] = core::copy_key(entry, key);
  }
  return summary;
}

Json summary_evidence(const Json& evidence) {
  if (!evidence.is_array() || evidence.empty()) return Json::array();
  const Json& first = evidence.front();
  const Json quote = core::copy_key(first, "quote");
  const Json text = core::copy_key(first, "text");
  return Json::array({Json{{"kind", core::copy_key(first, "kind")},
                           {"quote", quote.is_null() ? text : quote},
                           {"text", text.is_null() ? quote : text}}});
}

Json summary_harness(const Json& harness) {
  Json summary = Json::object();
  for (const char* key : {"reasons", "warnings", "issues"}) {
    const Json value = core::copy_key(harness, key);
    summary[key] = value.is_null() && !(harness.is_object() && harness.contains(key)) ? Json::array() : value;
  }
  for (const char* key : {"ok", "blocked", "repairMeta", "automationMeta"}) summary[key] = core::copy_key(harness, key);
  return summary;
}

constexpr std::string_view kWorldProposalsWithStatusSql =
    "SELECT COUNT(*) FROM world_extraction_proposals WHERE project_id = ?1 AND status = ?2";
constexpr std::string_view kWorldProposalsNotRejectedSql =
    "SELECT COUNT(*) FROM world_extraction_proposals WHERE project_id = ?1 AND status != 'rejected'";
constexpr std::string_view kBlockedWorldProposalsSql =
    "SELECT COUNT(*) FROM world_extraction_proposals WHERE project_id = ?1 AND status = 'pending' "
    "AND (json_extract(harness_json, '$.blocked') = 1 OR json_extract(harness_json, '$.ok') = 0)";

// Runs a single-number query with its text parameters bound in order.
template <class... Args>
Result<std::int64_t> count_world_proposal_query(AppDb& db, std::string_view sql, const Args&... args) {
  return db.with_connection([&](Connection& connection) -> Result<std::int64_t> {
    auto statement = connection.prepare(sql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind_all(args...); !bound) return core::fail(bound.error());
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    if (!*row) return 0;
    return statement->integer(0);
  });
}

}  // namespace

Result<std::int64_t> count_world_extraction_proposal_rows(AppDb& db, std::string_view project_id,
                                                          std::optional<std::string_view> status) {
  if (status) return count_world_proposal_query(db, kWorldProposalsWithStatusSql, project_id, *status);
  return count_world_proposal_query(db, kWorldProposalsNotRejectedSql, project_id);
}

Result<std::int64_t> count_blocked_world_extraction_proposals(AppDb& db, std::string_view project_id) {
  return count_world_proposal_query(db, kBlockedWorldProposalsSql, project_id);
}

Result<std::vector<Json>> list_full_world_extraction_proposal_rows(AppDb& db, std::string_view project_id,
                                                                   std::optional<std::string_view> status) {
  return db.with_connection([&](Connection& connection) -> Result<std::vector<Json>> {
    auto statement = connection.prepare_cached(list_sql(status.has_value()));
    if (!statement) return core::fail(statement.error());
    auto bound = status ? statement->bind_all(project_id, *status) : statement->bind(1, project_id);
    if (!bound) return core::fail(bound.error());
    std::vector<Json> rows;
    for (;;) {
      auto stepped = statement->step();
      if (!stepped) return core::fail(stepped.error());
      if (!*stepped) return rows;
      auto row = map_document_row(*statement, kWorldProposalFields);
      if (!row) return core::fail(row.error());
      rows.push_back(std::move(*row));
    }
  });
}

Result<std::vector<Json>> list_world_extraction_proposal_rows(AppDb& db, std::string_view project_id,
                                                              std::optional<std::string_view> status) {
  auto rows = list_full_world_extraction_proposal_rows(db, project_id, status);
  if (!rows) return core::fail(rows.error());
  for (Json& row : *rows) row = summarize_world_extraction_proposal(row);
  return rows;
}

Json summarize_world_extraction_proposal(const Json& row) {
  Json summary = row;
  summary["entry"] = summary_entry(core::copy_key(row, "entry"));
  summary["evidence"] = summary_evidence(core::copy_key(row, "evidence"));
  summary["harness"] = summary_harness(core::copy_key(row, "harness"));
  return summary;
}

}  // namespace talmosk::db
