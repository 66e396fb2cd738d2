// The database reads of the operational snapshot over tables whose own
// modules are not in this tree yet: open review issues, World Bible
// extraction proposals.
//
// Each function takes the AppDb lock for its own statement only; failures
// are the lock's or the database's text. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::projects {

// The project's review issues whose lifecycle is not "fixed", each as
// {"lifecycle", "severity"}.
core::Result<std::vector<core::Json>> list_open_review_issues(db::AppDb& db, std::string_view project_id);

// The project's world extraction proposals with `status`, or, without one,
// those whose status is not "rejected".
core::Result<std::int64_t> count_world_extraction_proposal_rows(db::AppDb& db, std::string_view project_id,
                                                                std::optional<std::string_view> status);

// The project's "pending" world extraction proposals whose harness result
// says blocked ($.blocked = 1) or failed ($.ok = 0).
core::Result<std::int64_t> count_blocked_world_extraction_proposals(db::AppDb& db, std::string_view project_id);

}  // namespace talmosk::projects
