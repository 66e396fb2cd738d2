/*
 * Stores review issues through one column table, kReviewIssueFields. That table drives the column
 * list, the upsert placeholders, the binding (bind_document_columns) and the row mapping
 * (map_document_row). Writes turn each element into a stored document whose metadata is built from
 * its evidence, then run a cached INSERT OR REPLACE. Reads map the thirteen columns and, in the
 * full form, lift "evidence" out of metadata as a fourteenth key.
 */
#include "db/review_issues.hpp"

#include <array>
#include <string>
#include <utility>

#include "db/document_columns.hpp"
#include "db/sql_text.hpp"

namespace talmosk::db {
namespace {

// Column order is the order of the insert, every select and the row readers.
// `metadata` is bound from the document the store builds around the
// evidence, never from the writer's own metadata.
constexpr std::array<DocumentColumn, 13> kReviewIssueFields = {{
    {"id", "id", ColumnKind::Text, ""},
    {"projectId", "project_id", ColumnKind::Text, ""},
    {"chapterId", "chapter_id", ColumnKind::NullableText, ""},
    {"runId", "run_id", ColumnKind::NullableText, ""},
    {"code", "code", ColumnKind::Text, "unknown"},
    {"severity", "severity", ColumnKind::Text, "warning"},
    {"lifecycle", "lifecycle", ColumnKind::Text, "open"},
    {"message", "message", ColumnKind::Text, ""},
    {"nextAction", "next_action", ColumnKind::Text, ""},
    {"overrideNote", "override_note", ColumnKind::NullableText, ""},
    {"metadata", "metadata_json", ColumnKind::JsonText, "{}"},
    {"createdAt", "created_at", ColumnKind::Text, ""},
    {"updatedAt", "updated_at", ColumnKind::Text, ""},
}};

// NOT IN ('fixed') keeps "open", "accepted", "ignored", "stale" and any other text. The CASE puts
// "blocked" at 0, "warning" at 1 and every other severity at 2, so an unknown severity sorts last.
const std::string& review_issue_list_open_sql() {
  static const std::string sql =
      "SELECT " + review_issue_columns() +
      " FROM review_issues WHERE project_id = ?1 AND lifecycle NOT IN ('fixed') ORDER BY CASE severity WHEN "
      "'blocked' THEN 0 WHEN 'warning' THEN 1 ELSE 2 END, updated_at DESC";
  return sql;
}

// One placeholder per column, in table order. INSERT OR REPLACE swaps out a row whose id already
// exists, and every column is rebound from the new document.
const std::string& review_issue_upsert_sql() {
  static const std::string sql = "INSERT OR REPLACE INTO review_issues (" + review_issue_columns() + ") VALUES (" +
                                 numbered_placeholders(kReviewIssueFields.size()) + ")";
  return sql;
}

// The document bound for one element: its own keys, with `metadata` made
// from its evidence (an empty array when it has none, null kept as null).
core::Json stored_issue_document(const core::Json& issue) {
  // A non-object element becomes an empty object, so every column takes its default.
  // {"id":"x","evidence":[1],"metadata":{"a":1}} is stored with metadata {"evidence":[1]}, and the
  // element's own metadata is dropped.
  core::Json document = issue.is_object() ? issue : core::Json::object();
  const core::Json* evidence = core::find_key(issue, "evidence");
  document["metadata"] = core::Json{{"evidence", evidence ? *evidence : core::Json::array()}};
  return document;
}

// Missing evidence reads back as an empty array.
core::Json evidence_of(const core::Json& metadata) {
  const core::Json* evidence = core::find_key(metadata, "evidence");
  return evidence ? *evidence : core::Json::array();
}

}  // namespace

// Built once from the column table, so the select list and the insert columns cannot drift apart.
const std::string& review_issue_columns() {
  static const std::string columns = column_list(kReviewIssueFields);
  return columns;
}

Result<std::vector<core::Json>> list_open_review_issues(AppDb& db, std::string_view project_id) {
  return db.with_connection([&](Connection& connection) -> Result<std::vector<core::Json>> {
    auto statement = connection.prepare(review_issue_list_open_sql());
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, project_id); !bound) return core::fail(bound.error());
    std::vector<core::Json> issues;
    // A failed step ends the list quietly: the review screen should still
    // show what could be read.
    for (auto stepped = statement->step(); stepped && *stepped; stepped = statement->step()) {
      if (auto issue = read_review_issue_row(*statement)) issues.push_back(std::move(*issue));
    }
    return issues;
  });
}

Result<void> write_review_issues(Connection& connection, const std::vector<core::Json>& issues) {
  for (const core::Json& issue : issues) {
    auto statement = connection.prepare_cached(review_issue_upsert_sql());
    if (!statement) return core::fail(statement.error());
    if (auto bound = bind_document_columns(*statement, kReviewIssueFields, stored_issue_document(issue)); !bound) {
      // The bind result is already a Result<void>, so its failure is returned as it is.
      return bound;
    }
    if (auto executed = statement->execute(); !executed) return core::fail(executed.error());
  }
  return {};
}

Result<void> upsert_review_issues(AppDb& db, const std::vector<core::Json>& issues) {
  // The lock is held for the whole batch, but each row is committed on its own.
  return db.with_connection([&](Connection& connection) { return write_review_issues(connection, issues); });
}

Result<core::Json> read_updated_review_issue_row(const Statement& row) {
  return map_document_row(row, kReviewIssueFields);
}

// The metadata document stays under "metadata" and its evidence is also copied to the top-level
// "evidence" key.
Result<core::Json> read_review_issue_row(const Statement& row) {
  auto issue = read_updated_review_issue_row(row);
  if (!issue) return issue;
  (*issue)["evidence"] = evidence_of(issue->at("metadata"));
  return issue;
}

}  // namespace talmosk::db
