// The counts shared by a project's operational snapshot and its analytics.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json.hpp"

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

}  // namespace talmosk::projects
