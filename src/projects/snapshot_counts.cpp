#include "projects/snapshot_counts.hpp"

#include <string>
#include <utility>

namespace talmosk::projects {
namespace {

using core::Json;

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

}  // namespace

std::int64_t count_field_equal(const std::vector<Json>& items, std::string_view key, std::string_view value) {
  std::int64_t matching = 0;
  for (const Json& item : items) {
    const Json* field = core::find_key(item, key);
    if (field != nullptr && field->is_string() && field->get_ref<const std::string&>() == value) ++matching;
  }
  return matching;
}

OpenReviewIssueCounts count_open_review_issues(const std::vector<Json>& issues) {
  OpenReviewIssueCounts counts;
  for (const Json& issue : issues) {
    if (core::string_at(issue, "lifecycle") != "open") continue;
    ++counts.open;
    const auto severity = core::string_at(issue, "severity");
    counts.blocked += severity == "blocked" ? 1 : 0;
    counts.warnings += severity == "warning" ? 1 : 0;
  }
  return counts;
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
