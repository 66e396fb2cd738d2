/*
 * Stores and reads world extraction proposals through one column table, kWorldProposalFields,
 * which gives the column order of every SELECT and of the INSERT OR REPLACE, and the binding and
 * mapping between JSON records and rows. Each public function takes the AppDb lock through
 * with_connection for all of its work. insert_world_extraction_proposal_row instead expects a
 * connection the caller already holds, so the store and the write-back can call it many times
 * within one hold. The store first reads the project's open rows and their duplicate keys, then
 * inserts only proposals whose key is new. The list form reduces each full record with
 * summarize_world_extraction_proposal.
 */
#include "db/world_extraction_proposals.hpp"

#include <array>
#include <string>
#include <utility>

#include <set>

#include "core/uuid.hpp"
#include "db/document_columns.hpp"
#include "db/sql_text.hpp"
#include "db/world_proposal_names.hpp"

namespace talmosk::db {
namespace {

using core::Json;

// Position here is both the SELECT column order and the INSERT placeholder order, so reordering
// changes both together. The fourth member is each column's default, for example "pending" for
// status and "[]" for evidence.
constexpr std::array<DocumentColumn, 10> kWorldProposalFields = {{
    {"id", "id", ColumnKind::Text, ""},
    {"projectId", "project_id", ColumnKind::Text, ""},
    {"chapterId", "chapter_id", ColumnKind::Text, ""},
    {"runId", "run_id", ColumnKind::NullableText, ""},
    {"status", "status", ColumnKind::Text, "pending"},
    {"entry", "entry_json", ColumnKind::CheckedJsonText, "{}"},
    {"evidence", "evidence_json", ColumnKind::CheckedJsonText, "[]"},
    {"harness", "harness_json", ColumnKind::CheckedJsonText, "{}"},
    {"createdAt", "created_at", ColumnKind::Text, ""},
    {"updatedAt", "updated_at", ColumnKind::Text, ""},
}};

// `where` is pasted into the text, so callers pass fixed conditions with ?1 placeholders and never
// values.
std::string select_rows_sql(std::string_view where) {
  return "SELECT " + column_list(kWorldProposalFields) + " FROM world_extraction_proposals WHERE " + std::string(where);
}

// A record whose id already has a row replaces that row whole, created_at included.
std::string insert_row_sql() {
  return "INSERT OR REPLACE INTO world_extraction_proposals (" + column_list(kWorldProposalFields) + ") VALUES (" +
         numbered_placeholders(kWorldProposalFields.size()) + ")";
}

// A record whose `id` is no non-empty string would be stored under "" and
// silently replace an earlier such row: it gets a fresh id instead. A value
// that is not an object stores every column's default, as an empty record
// does, under its own fresh id.
Json with_usable_id(Json proposal) {
  if (!proposal.is_object()) proposal = Json::object();
  const auto id = core::string_at(proposal, "id");
  // For example {"id": 7} or {"id": ""} is given a new UUID; a non-object has already become {} at
  // this point.
  if (!id || id->empty()) proposal["id"] = core::new_uuid_v4();
  return proposal;
}

// Two distinct texts, so prepare_cached keeps one statement for each. Only the status form has a
// ?2 to bind.
std::string list_sql(bool with_status) {
  return "SELECT " + column_list(kWorldProposalFields) + " FROM world_extraction_proposals WHERE project_id = ?1 AND " +
         (with_status ? "status = ?2" : "status != 'rejected'") + " ORDER BY updated_at DESC";
}

// All seven keys appear in every summary, each holding whatever copy_key yields when the entry
// lacks it.
Json summary_entry(const Json& entry) {
  Json summary = Json::object();
  for (const char* key : {"id", "canonicalName", "name", "type", "description", "summary", "confidence"}) {
    summary[key] = core::copy_key(entry, key);
  }
  return summary;
}

// Only the first item is kept, and quote and text fill in for each other:
// {"kind":"line","text":"X"} gives quote "X" and text "X".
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
    // An absent key becomes [], but a key present with null stays null: {} gives "reasons": [],
    // while {"reasons": null} keeps null.
    summary[key] = value.is_null() && !(harness.is_object() && harness.contains(key)) ? Json::array() : value;
  }
  for (const char* key : {"ok", "blocked", "repairMeta", "automationMeta"}) summary[key] = core::copy_key(harness, key);
  return summary;
}

constexpr std::string_view kWorldProposalsWithStatusSql =
    "SELECT COUNT(*) FROM world_extraction_proposals WHERE project_id = ?1 AND status = ?2";
constexpr std::string_view kWorldProposalsNotRejectedSql =
    "SELECT COUNT(*) FROM world_extraction_proposals WHERE project_id = ?1 AND status != 'rejected'";
// json_extract yields 1 for JSON true and 0 for false, so this counts `"blocked": true` or `"ok":
// false`. Rows with status "blocked" are not counted.
constexpr std::string_view kBlockedWorldProposalsSql =
    "SELECT COUNT(*) FROM world_extraction_proposals WHERE project_id = ?1 AND status = 'pending' "
    "AND (json_extract(harness_json, '$.blocked') = 1 OR json_extract(harness_json, '$.ok') = 0)";

// Runs a single-number query with its text parameters bound in order.
template <class... Args>
Result<std::int64_t> count_world_proposal_query(AppDb& db, std::string_view sql, const Args&... args) {
  // Each count takes the lock on its own.
  return db.with_connection([&](Connection& connection) -> Result<std::int64_t> {
    auto statement = connection.prepare(sql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind_all(args...); !bound) return core::fail(bound.error());
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    // A COUNT query yields one row; the no-row branch answers 0.
    if (!*row) return 0;
    return statement->integer(0);
  });
}

}  // namespace

Result<std::int64_t> count_world_extraction_proposal_rows(AppDb& db, std::string_view project_id,
                                                          std::optional<std::string_view> status) {
  // A given status is matched exactly, so "rejected" can be counted when it is asked for.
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
    // The status form binds ?1 and ?2 in order; the other text has only ?1.
    auto bound = status ? statement->bind_all(project_id, *status) : statement->bind(1, project_id);
    if (!bound) return core::fail(bound.error());
    return collect_document_rows(*statement, kWorldProposalFields);
  });
}

Result<std::vector<Json>> list_world_extraction_proposal_rows(AppDb& db, std::string_view project_id,
                                                              std::optional<std::string_view> status) {
  // The summaries are built from full rows, so a column that does not parse fails this list too.
  auto rows = list_full_world_extraction_proposal_rows(db, project_id, status);
  if (!rows) return core::fail(rows.error());
  for (Json& row : *rows) row = summarize_world_extraction_proposal(row);
  return rows;
}

Result<StoredWorldProposals> store_new_world_extraction_proposals(AppDb& db, std::string_view project_id,
                                                                  const std::vector<Json>& proposals) {
  // One hold from the read of the open rows to the last insert, so two
  // stores of one project see each other's rows in their duplicate check.
  return db.with_connection([&](Connection& connection) -> Result<StoredWorldProposals> {
    // Only "pending" and "blocked" rows block a repeat; an accepted or rejected proposal of the
    // same name does not.
    auto statement = connection.prepare_cached(select_rows_sql("project_id = ?1 AND status IN ('pending', 'blocked')"));
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, project_id); !bound) return core::fail(bound.error());
    auto open_rows = collect_document_rows(*statement, kWorldProposalFields);
    if (!open_rows) return core::fail(open_rows.error());
    std::set<std::string, std::less<>> open_keys;
    for (const Json& row : *open_rows) open_keys.insert(world_proposal_dedupe_key(row));

    StoredWorldProposals stored;
    for (const Json& given : proposals) {
      const std::string key = world_proposal_dedupe_key(given);
      // The key is chapterId + "::" + the normalized name. A name that normalizes to nothing, for
      // example chapter "c1" with name "The", gives "c1::" and is always stored.
      const bool named = !key.ends_with("::");
      if (named && open_keys.contains(key)) {
        ++stored.skipped_duplicates;
        continue;
      }
      const Json proposal = with_usable_id(given);
      // No transaction is open, so a failure here keeps the rows inserted before it, and their ids
      // are not returned.
      if (auto inserted = insert_world_extraction_proposal_row(connection, proposal); !inserted) {
        return core::fail(inserted.error());
      }
      // Adding the key makes a later proposal in the same list with that key count as a duplicate.
      if (named) open_keys.insert(key);
      // Records the id actually written, including a newly made UUID.
      if (const auto id = core::string_at(proposal, "id")) stored.ids.push_back(*id);
    }
    return stored;
  });
}

Result<void> insert_world_extraction_proposal_row(Connection& connection, const Json& row) {
  auto statement = connection.prepare_cached(insert_row_sql());
  if (!statement) return core::fail(statement.error());
  if (auto bound = bind_document_columns(*statement, kWorldProposalFields, row); !bound) return bound;
  auto executed = statement->execute();
  if (!executed) return core::fail(executed.error());
  return {};
}

Result<void> write_world_extraction_proposal_rows(AppDb& db, const std::vector<Json>& rows) {
  return db.with_connection([&](Connection& connection) -> Result<void> {
    for (const Json& row : rows) {
      // Rows written before a failing one stay written.
      if (auto written = insert_world_extraction_proposal_row(connection, row); !written) return written;
    }
    return {};
  });
}

Result<Json> load_world_extraction_proposal_row(AppDb& db, std::string_view proposal_id) {
  return db.with_connection([&](Connection& connection) -> Result<Json> {
    auto statement = connection.prepare_cached(select_rows_sql("id = ?1"));
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, proposal_id); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    // An unknown id is an error rather than an empty answer.
    if (!*stepped) return core::fail(std::string(kQueryReturnedNoRows));
    return map_document_row(*statement, kWorldProposalFields);
  });
}

Result<void> update_world_extraction_proposal_status(AppDb& db, std::string_view proposal_id, std::string_view status,
                                                     std::string_view updated_at) {
  return db.with_connection([&](Connection& connection) -> Result<void> {
    auto changed = connection.execute("UPDATE world_extraction_proposals SET status = ?1, updated_at = ?2 WHERE id = ?3",
                                      status, updated_at, proposal_id);
    if (!changed) return core::fail(changed.error());
    // SQLite counts every matched row as changed, even when the status was already the same, so
    // zero means the id is unknown.
    if (*changed == 0) return core::fail("Proposal not found: " + std::string(proposal_id));
    return {};
  });
}

Json summarize_world_extraction_proposal(const Json& row) {
  // Starts from a copy so the other keys (id, status, times, runId) pass through unchanged.
  Json summary = row;
  summary["entry"] = summary_entry(core::copy_key(row, "entry"));
  summary["evidence"] = summary_evidence(core::copy_key(row, "evidence"));
  summary["harness"] = summary_harness(core::copy_key(row, "harness"));
  return summary;
}

}  // namespace talmosk::db
