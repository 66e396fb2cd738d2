// The database read of the operational snapshot over a table whose own
// module is not in this tree yet: open review issues. (The World Bible
// extraction proposal counts live with their store,
// db/world_extraction_proposals.hpp.)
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

}  // namespace talmosk::projects
