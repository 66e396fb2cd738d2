// The review issue store: one row of app.db's review_issues table per
// finding a person has to fix, accept or ignore.
//
// Issues travel as ReviewIssue documents, JSON objects with the camelCase
// keys `id`, `projectId`, `chapterId` (string or null), `runId` (string or
// null), `code`, `severity`, `lifecycle`, `message`, `nextAction`,
// `overrideNote` (string or null), `evidence`, `metadata`, `createdAt` and
// `updatedAt`. The row's metadata_json holds one compact object whose only
// key the store writes is "evidence"; read back, the whole document is
// `metadata` and its "evidence" is `evidence`. Times are the writers' text;
// the store never stamps or checks them.
//
// Every function that takes an AppDb holds its lock from start to end (none
// may be called while the caller holds a DbLock) and answers a poisoned lock
// with its text. The row readers are pure and work on a statement that
// selected kReviewIssueColumns in order.
#pragma once

#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "db/sqlite.hpp"

namespace talmosk::db {

// The issue column list, in the order every select and insert names it and
// the row readers read it.
const std::string& review_issue_columns();

// Every issue of the project whose lifecycle is not "fixed": severity
// exactly "blocked" first, then exactly "warning", then any other; newest
// `updated_at` (text order) first within each. A row that cannot be mapped
// is left out, and a failed step ends the list with the rows read so far;
// neither is reported.
Result<std::vector<core::Json>> list_open_review_issues(AppDb& db, std::string_view project_id);

// Writes each element, in order, as one row (insert or replace by id), with
// no transaction around the batch: the first failing element ends the call
// with its error, earlier elements stay written. Missing or mistyped keys
// take their defaults: "" for id, projectId, message, nextAction and the
// two times, "unknown" for code, "warning" for severity, "open" for
// lifecycle, NULL for chapterId, runId and overrideNote, [] for evidence.
// An element's own `metadata` is not stored. An element that is not an
// object is written as a row of defaults.
Result<void> upsert_review_issues(AppDb& db, const std::vector<core::Json>& issues);

// The same writes on a connection the caller already holds (inside its own
// transaction, when it wants the batch to be all or nothing).
Result<void> write_review_issues(Connection& connection, const std::vector<core::Json>& issues);

// The fourteen-key ReviewIssue of the current row. A text column that holds
// NULL or another type fails with the database's error; a metadata text that
// is not JSON reads as {} with evidence [].
Result<core::Json> read_review_issue_row(const Statement& row);

// The same mapping without the `evidence` key: the form in which a single
// lifecycle change answers.
Result<core::Json> read_updated_review_issue_row(const Statement& row);

}  // namespace talmosk::db
