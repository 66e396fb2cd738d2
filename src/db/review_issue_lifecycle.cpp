/*
 * Carries out review issue lifecycle changes on the AppDb connection. A single change runs one
 * UPDATE and then reads the row back through read_issue_back. A bulk change builds its SELECT with
 * bulk_selection and reads every matching row with select_bulk_issues. It then runs
 * apply_bulk_transition inside run_in_transaction, which updates each row by id and project and
 * reads it back. The three staleness operations are single UPDATEs of "open" rows; the harness
 * replacement pairs one of them with write_review_issues in a single transaction.
 */
#include "db/review_issue_lifecycle.hpp"

#include <array>
#include <algorithm>
#include <utility>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/review_issues.hpp"
#include "db/transaction.hpp"

namespace talmosk::db {
namespace {

using core::Json;

// The targets a bulk call may set, checked before any database work; "open" is not among them, so
// a bulk call never reopens issues.
constexpr std::array<std::string_view, 4> kBulkTargets = {"fixed", "accepted", "ignored", "stale"};

// COALESCE(?2, override_note) keeps the stored note when no note is given (bound as NULL); a given
// note, even an empty one, replaces it.
constexpr std::string_view kSetLifecycleSql =
    "UPDATE review_issues SET lifecycle = ?1, override_note = COALESCE(?2, override_note), updated_at = ?3 "
    "WHERE id = ?4";
// The extra project_id condition keeps each bulk write inside the project the selection was
// limited to.
constexpr std::string_view kSetProjectIssueLifecycleSql =
    "UPDATE review_issues SET lifecycle = ?1, override_note = COALESCE(?2, override_note), updated_at = ?3 "
    "WHERE id = ?4 AND project_id = ?5";
// Matches every open issue of the chapter, harness or not.
constexpr std::string_view kMarkOpenStaleSql =
    "UPDATE review_issues SET lifecycle = 'stale', updated_at = ?1 "
    "WHERE project_id = ?2 AND chapter_id = ?3 AND lifecycle = 'open'";
// Keyed by run_id, so the chapter plays no part: all of the run's open issues in the project are
// matched.
constexpr std::string_view kMarkOpenRunStaleSql =
    "UPDATE review_issues SET lifecycle = 'stale', updated_at = ?1 "
    "WHERE project_id = ?2 AND run_id = ?3 AND lifecycle = 'open'";
// In LIKE, "_" matches any one character, so 'H_%' matches any code of two or more characters that
// starts with H (for example "HX1"), not only codes that begin with "H_".
constexpr std::string_view kMarkOpenHarnessStaleSql =
    "UPDATE review_issues SET lifecycle = 'stale', updated_at = ?1 "
    "WHERE project_id = ?2 AND chapter_id = ?3 AND lifecycle = 'open' "
    "AND (code LIKE 'H_%' OR code LIKE 'harness.%')";

// Built once on first use and then reused; it selects the columns in the order the row readers
// expect.
const std::string& review_issue_by_id_sql() {
  static const std::string sql = "SELECT " + review_issue_columns() + " FROM review_issues WHERE id = ?1";
  return sql;
}

// Reads the single row of `id` with `read`, or fails with the no-row text.
template <class Reader>
Result<Json> read_issue_back(Connection& connection, std::string_view id, Reader read) {
  auto statement = connection.prepare(review_issue_by_id_sql());
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return core::fail(bound.error());
  auto stepped = statement->step();
  if (!stepped) return core::fail(stepped.error());
  // A step that finds no row fails with kQueryReturnedNoRows rather than handing an empty
  // statement to the reader.
  if (!*stepped) return core::fail(std::string(kQueryReturnedNoRows));
  return read(*statement);
}

// The selection statement of a bulk call and its parameters, in binding
// order. Id mode uses plain "?" (numbered by position); filter mode numbers
// each filter after the ones before it.
struct BulkSelection {
  std::string sql;
  std::vector<std::string> parameters;
};

// Example with ids ["a","b"]: "... WHERE project_id = ? AND id IN (?, ?)" with parameters
// [project, "a", "b"].
BulkSelection bulk_selection(const BulkReviewTransition& transition) {
  BulkSelection selection{"SELECT " + review_issue_columns() + " FROM review_issues ", {transition.project_id}};
  // An empty id list falls through to filter mode; when no filter is set either, every issue of
  // the project is selected.
  if (transition.issue_ids && !transition.issue_ids->empty()) {
    selection.sql += "WHERE project_id = ? AND id IN (";
    for (std::size_t index = 0; index < transition.issue_ids->size(); ++index) {
      selection.sql += index == 0 ? "?" : ", ?";
      selection.parameters.push_back((*transition.issue_ids)[index]);
    }
    selection.sql += ")";
    return selection;
  }
  selection.sql += "WHERE project_id = ?1";
  // The parameter is pushed before its number is appended, so the number equals its position.
  // Severity plus code_prefix "H" gives "project_id = ?1 AND severity = ?2 AND code LIKE ?3" with
  // ["p", sev, "H%"].
  const auto add_filter = [&selection](std::string_view condition, std::string value) {
    selection.parameters.push_back(std::move(value));
    selection.sql.append(condition).append(std::to_string(selection.parameters.size()));
  };
  if (transition.severity) add_filter(" AND severity = ?", *transition.severity);
  if (transition.current_lifecycle) add_filter(" AND lifecycle = ?", *transition.current_lifecycle);
  if (transition.code_prefix) add_filter(" AND code LIKE ?", *transition.code_prefix + "%");
  return selection;
}

// Every row the selection finds, read before any write. Rows that cannot be
// mapped are left out and a failed step ends the list; only preparing and
// binding are errors.
Result<std::vector<Json>> select_bulk_issues(Connection& connection, const BulkSelection& selection) {
  auto statement = connection.prepare(selection.sql);
  if (!statement) return core::fail(statement.error());
  for (std::size_t index = 0; index < selection.parameters.size(); ++index) {
    // Binding by 1-based position works in both modes, because plain "?" placeholders are also
    // numbered by their position.
    if (auto bound = statement->bind(static_cast<int>(index) + 1, selection.parameters[index]); !bound) {
      return core::fail(bound.error());
    }
  }
  std::vector<Json> issues;
  // The loop stops at the first failed step or at the end without reporting either, so a failed
  // step yields a shorter list.
  for (auto stepped = statement->step(); stepped && *stepped; stepped = statement->step()) {
    if (auto issue = read_review_issue_row(*statement)) issues.push_back(std::move(*issue));
  }
  return issues;
}

// Only an "accepted" target on an issue whose severity is exactly "blocked" can need a note. A
// note that is missing or only white space (for example "  ") causes a skip.
bool needs_override_note(const BulkReviewTransition& transition, const Json& issue) {
  if (transition.lifecycle != "accepted" || core::string_at(issue, "severity") != "blocked") return false;
  return !transition.override_note || core::trim_white_space(*transition.override_note).empty();
}

// Writes each issue in selection order and reads it back after its own update, so "updated" holds
// rows as stored, with evidence.
Result<Json> apply_bulk_transition(Connection& connection, const BulkReviewTransition& transition,
                                   const std::vector<Json>& selected) {
  Json updated = Json::array();
  Json skipped = Json::array();
  for (const Json& issue : selected) {
    const std::string id = core::string_at(issue, "id").value_or("");
    if (needs_override_note(transition, issue)) {
      skipped.push_back(Json{{"id", id}, {"reason", kBlockedAcceptNeedsNote}});
      continue;
    }
    auto changed = connection.execute(kSetProjectIssueLifecycleSql, transition.lifecycle, transition.override_note,
                                      transition.now, id, transition.project_id);
    // Returning the error here, and likewise on a failed read-back, ends the loop and hands the
    // failure to run_in_transaction.
    if (!changed) return core::fail(std::move(changed.error()));
    auto read = read_issue_back(connection, id, read_review_issue_row);
    if (!read) return core::fail(std::move(read.error()));
    updated.push_back(std::move(*read));
  }
  // The counts are taken before the arrays are moved into the answer.
  const std::size_t updated_count = updated.size();
  const std::size_t skipped_count = skipped.size();
  return Json{{"updated", std::move(updated)},
              {"skipped", std::move(skipped)},
              {"updatedCount", updated_count},
              {"skippedCount", skipped_count}};
}

}  // namespace

// Both statements run under one lock but outside a transaction. The read-back omits evidence
// because it uses read_updated_review_issue_row.
Result<Json> update_review_issue_lifecycle(AppDb& db, std::string_view issue_id, std::string_view lifecycle,
                                           const std::optional<std::string>& override_note, std::string_view now) {
  return db.with_connection([&](Connection& connection) -> Result<Json> {
    if (auto changed = connection.execute(kSetLifecycleSql, lifecycle, override_note, now, issue_id); !changed) {
      return core::fail(std::move(changed.error()));
    }
    return read_issue_back(connection, issue_id, read_updated_review_issue_row);
  });
}

Result<Json> bulk_update_review_issue_lifecycle(AppDb& db, const BulkReviewTransition& transition) {
  // An unsupported target fails here, so a wrong call never takes the lock or touches a row.
  if (std::find(kBulkTargets.begin(), kBulkTargets.end(), transition.lifecycle) == kBulkTargets.end()) {
    return core::fail("Unsupported bulk lifecycle transition: " + transition.lifecycle +
                      ". Use fixed, accepted, ignored, or stale.");
  }
  return db.with_connection([&](Connection& connection) -> Result<Json> {
    // The selection runs under the same lock but before the transaction opens. The rows it finds
    // are the ones the transaction then writes, and a rollback leaves them unchanged.
    auto selected = select_bulk_issues(connection, bulk_selection(transition));
    if (!selected) return core::fail(std::move(selected.error()));
    return run_in_transaction(connection, [&](Connection& open) {
      return apply_bulk_transition(open, transition, *selected);
    });
  });
}

Result<void> mark_open_review_issues_stale(AppDb& db, std::string_view project_id, std::string_view chapter_id,
                                           std::string_view now) {
  return db.with_connection([&](Connection& connection) -> Result<void> {
    if (auto changed = connection.execute(kMarkOpenStaleSql, now, project_id, chapter_id); !changed) {
      return core::fail(std::move(changed.error()));
    }
    return {};
  });
}

Result<void> mark_open_run_review_issues_stale(AppDb& db, std::string_view project_id, std::string_view run_id,
                                               std::string_view now) {
  // A run id that is empty or only white space returns success without taking the lock, so it can
  // never match rows with a blank run_id.
  if (core::trim_white_space(run_id).empty()) return {};
  return db.with_connection([&](Connection& connection) -> Result<void> {
    if (auto changed = connection.execute(kMarkOpenRunStaleSql, now, project_id, run_id); !changed) {
      return core::fail(std::move(changed.error()));
    }
    return {};
  });
}

Result<void> replace_open_harness_review_issues(AppDb& db, std::string_view project_id, std::string_view chapter_id,
                                                const std::vector<Json>& issues) {
  // One timestamp, taken before the lock, stamps every row the UPDATE marks stale; the new issues
  // keep the times their documents carry.
  const std::string now = core::get_unix_time_ms();
  return db.with_connection([&](Connection& connection) -> Result<void> {
    return run_in_transaction(connection, [&](Connection& open) -> Result<void> {
      // Marking stale comes first. A new issue that reuses an old issue's id then replaces the
      // stale row through INSERT OR REPLACE and keeps the lifecycle its own document gives it.
      if (auto changed = open.execute(kMarkOpenHarnessStaleSql, now, project_id, chapter_id); !changed) {
        return core::fail(std::move(changed.error()));
      }
      return write_review_issues(open, issues);
    });
  });
}

}  // namespace talmosk::db
