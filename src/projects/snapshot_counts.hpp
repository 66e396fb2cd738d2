// The counts shared by a project's operational snapshot and its analytics,
// and the snapshot's database reads over a table whose own module is not in
// this tree yet (World Bible extraction proposals).
//
// Each database function takes the AppDb lock for its own statement only;
// failures are the lock's or the database's text. The counting functions
// are pure. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::projects {

// How many of `items` hold, at `key`, a text equal byte for byte to `value`
// (a value that is not text matches nothing).
std::int64_t count_field_equal(const std::vector<core::Json>& items, std::string_view key, std::string_view value);

// Among listed review issues, those whose lifecycle is exactly "open": all
// of them, the "blocked" ones and the "warning" ones (severity compared
// exactly; other severities count only in `open`).
struct OpenReviewIssueCounts {
  std::int64_t open = 0;
  std::int64_t blocked = 0;
  std::int64_t warnings = 0;
};
OpenReviewIssueCounts count_open_review_issues(const std::vector<core::Json>& issues);

// The project's world extraction proposals with `status`, or, without one,
// those whose status is not "rejected".
core::Result<std::int64_t> count_world_extraction_proposal_rows(db::AppDb& db, std::string_view project_id,
                                                                std::optional<std::string_view> status);

// The project's "pending" world extraction proposals whose harness result
// says blocked ($.blocked = 1) or failed ($.ok = 0).
core::Result<std::int64_t> count_blocked_world_extraction_proposals(db::AppDb& db, std::string_view project_id);

}  // namespace talmosk::projects
