/*
 * Counts behind the operational snapshot's review, World Bible and proposal figures. Each count is
 * read with one SQL statement on a connection lent by AppDb::with_connection. count_query runs the
 * single-number statements, while open review issues and pending proposals by kind are read row by
 * row. Failures surface through core::fail with the connection's text. The exception is
 * count_pending_proposals_by_kind, which answers zero counts plus an "error" member instead of
 * failing.
 */
#include "studio_commands/snapshot_counts.hpp"

#include <array>
#include <string>
#include <utility>

namespace talmosk::studio_commands {
namespace {

using core::Json;

// "Open" means any lifecycle other than 'fixed'. A NULL lifecycle also fails the != test in SQL,
// so such rows are not listed either.
constexpr std::string_view kOpenReviewIssuesSql =
    "SELECT lifecycle, severity FROM review_issues WHERE project_id = ?1 AND lifecycle != 'fixed'";
constexpr std::string_view kWorldProposalsWithStatusSql =
    "SELECT COUNT(*) FROM world_extraction_proposals WHERE project_id = ?1 AND status = ?2";
constexpr std::string_view kWorldProposalsNotRejectedSql =
    "SELECT COUNT(*) FROM world_extraction_proposals WHERE project_id = ?1 AND status != 'rejected'";
// A pending proposal counts as blocked when its harness JSON has blocked = 1 or ok = 0. SQLite's
// json_extract yields 1 and 0 for JSON true and false, so boolean flags match too.
constexpr std::string_view kBlockedWorldProposalsSql =
    "SELECT COUNT(*) FROM world_extraction_proposals WHERE project_id = ?1 AND status = 'pending' "
    "AND (json_extract(harness_json, '$.blocked') = 1 OR json_extract(harness_json, '$.ok') = 0)";
constexpr std::string_view kPendingProposalsByKindSql =
    "SELECT kind, COUNT(*) FROM pending_proposals WHERE project_id = ?1 AND status = 'pending_human_promote' "
    "GROUP BY kind";

// Proposal kinds and the member each one is counted under.
struct KindCount {
  std::string_view kind;
  std::string_view member;
};
// The array order fixes which slot each kind's count takes in the four-element counts arrays
// below.
constexpr std::array<KindCount, 4> kProposalKinds = {{
    {"style", "stylePending"},
    {"world", "worldPending"},
    {"chapter", "chapterPending"},
    {"metadata", "metadataPending"},
}};

// Runs a single-number query with its text parameters bound in order.
template <class... Args>
core::Result<std::int64_t> count_query(db::AppDb& db, std::string_view sql, const Args&... args) {
  return db.with_connection([&](db::Connection& connection) -> core::Result<std::int64_t> {
    auto statement = connection.prepare(sql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind_all(args...); !bound) return core::fail(bound.error());
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    // COUNT(*) always yields one row. Answering 0 when no row comes back only covers a statement
    // that returns none.
    if (!*row) return 0;
    return statement->integer(0);
  });
}

Json nullable_text_value(const db::Statement& row, int column) {
  auto text = row.nullable_text(column);
  // Both a failed column read and SQL NULL become JSON null, so each issue always has both
  // members.
  if (!text || !*text) return Json(nullptr);
  return Json(std::move(**text));
}

Json proposal_counts(const std::array<std::int64_t, 4>& counts) {
  Json reply = Json::object();
  std::int64_t sum = 0;
  for (std::size_t index = 0; index < kProposalKinds.size(); ++index) {
    reply[std::string(kProposalKinds[index].member)] = counts[index];
    sum += counts[index];
  }
  // total and pending carry the same sum. For example, counts {2, 0, 3, 1} give 6 for both.
  reply["total"] = sum;
  reply["pending"] = sum;
  return reply;
}

core::Result<std::array<std::int64_t, 4>> read_proposal_kind_counts(db::AppDb& db, std::string_view project_id) {
  return db.with_connection([&](db::Connection& connection) -> core::Result<std::array<std::int64_t, 4>> {
    auto statement = connection.prepare(kPendingProposalsByKindSql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, project_id); !bound) return core::fail(bound.error());
    std::array<std::int64_t, 4> counts{};
    for (;;) {
      auto row = statement->step();
      if (!row) return core::fail(row.error());
      if (!*row) return counts;
      auto kind = statement->text(0);
      auto count = statement->integer(1);
      // Rows whose kind or count cannot be read are skipped. A kind outside the four matches no
      // slot and so adds nothing to any count or the sum.
      if (!kind || !count) continue;
      for (std::size_t index = 0; index < kProposalKinds.size(); ++index) {
        // GROUP BY yields each kind at most once, so assignment is enough, without adding.
        if (*kind == kProposalKinds[index].kind) counts[index] = *count;
      }
    }
  });
}

}  // namespace

core::Result<std::vector<Json>> list_open_review_issues(db::AppDb& db, std::string_view project_id) {
  return db.with_connection([&](db::Connection& connection) -> core::Result<std::vector<Json>> {
    auto statement = connection.prepare(kOpenReviewIssuesSql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, project_id); !bound) return core::fail(bound.error());
    std::vector<Json> issues;
    for (;;) {
      auto row = statement->step();
      if (!row) return core::fail(row.error());
      if (!*row) return issues;
      issues.push_back(Json{{"lifecycle", nullable_text_value(*statement, 0)},
                            {"severity", nullable_text_value(*statement, 1)}});
    }
  });
}

core::Result<std::int64_t> count_world_extraction_proposal_rows(db::AppDb& db, std::string_view project_id,
                                                                std::optional<std::string_view> status) {
  // With a status, only rows of exactly that status are counted. Without one, every row whose
  // status is not 'rejected' is counted, though NULL statuses are left out by SQL's comparison.
  if (status) return count_query(db, kWorldProposalsWithStatusSql, project_id, *status);
  return count_query(db, kWorldProposalsNotRejectedSql, project_id);
}

core::Result<std::int64_t> count_blocked_world_extraction_proposals(db::AppDb& db, std::string_view project_id) {
  return count_query(db, kBlockedWorldProposalsSql, project_id);
}

Json count_pending_proposals_by_kind(db::AppDb& db, std::string_view project_id) {
  auto counts = read_proposal_kind_counts(db, project_id);
  if (counts) return proposal_counts(*counts);
  // A failed read still answers the full shape with every count and both sums at 0, so the
  // snapshot can carry the error text beside the zeros.
  Json reply = proposal_counts({});
  reply["error"] = counts.error();
  return reply;
}

}  // namespace talmosk::studio_commands
