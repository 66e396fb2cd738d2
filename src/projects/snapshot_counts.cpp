#include "projects/snapshot_counts.hpp"

#include <string>
#include <utility>

namespace talmosk::projects {
namespace {

using core::Json;

constexpr std::string_view kOpenReviewIssuesSql =
    "SELECT lifecycle, severity FROM review_issues WHERE project_id = ?1 AND lifecycle != 'fixed'";
constexpr std::string_view kWorldProposalsWithStatusSql =
    "SELECT COUNT(*) FROM world_extraction_proposals WHERE project_id = ?1 AND status = ?2";
constexpr std::string_view kWorldProposalsNotRejectedSql =
    "SELECT COUNT(*) FROM world_extraction_proposals WHERE project_id = ?1 AND status != 'rejected'";
constexpr std::string_view kBlockedWorldProposalsSql =
    "SELECT COUNT(*) FROM world_extraction_proposals WHERE project_id = ?1 AND status = 'pending' "
    "AND (json_extract(harness_json, '$.blocked') = 1 OR json_extract(harness_json, '$.ok') = 0)";

// Runs a single-number query with its text parameters bound in order.
template <class... Args>
core::Result<std::int64_t> count_query(db::AppDb& db, std::string_view sql, const Args&... args) {
  return db.with_connection([&](db::Connection& connection) -> core::Result<std::int64_t> {
    auto statement = connection.prepare(sql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind_all(args...); !bound) return core::fail(bound.error());
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    if (!*row) return 0;
    return statement->integer(0);
  });
}

Json nullable_text_value(const db::Statement& row, int column) {
  auto text = row.nullable_text(column);
  if (!text || !*text) return Json(nullptr);
  return Json(std::move(**text));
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
  if (status) return count_query(db, kWorldProposalsWithStatusSql, project_id, *status);
  return count_query(db, kWorldProposalsNotRejectedSql, project_id);
}

core::Result<std::int64_t> count_blocked_world_extraction_proposals(db::AppDb& db, std::string_view project_id) {
  return count_query(db, kBlockedWorldProposalsSql, project_id);
}

}  // namespace talmosk::projects
