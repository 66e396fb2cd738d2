#include "projects/snapshot_counts.hpp"

#include <string>
#include <utility>

namespace talmosk::projects {
namespace {

using core::Json;

constexpr std::string_view kOpenReviewIssuesSql =
    "SELECT lifecycle, severity FROM review_issues WHERE project_id = ?1 AND lifecycle != 'fixed'";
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

}  // namespace talmosk::projects
