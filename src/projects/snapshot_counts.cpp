/*
 * Counting helpers over lists of JSON items: one counts items whose text at a key equals a value,
 * the other tallies open review issues by severity.
 */
#include "projects/snapshot_counts.hpp"

namespace talmosk::projects {

using core::Json;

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
    // An issue with no lifecycle text is skipped, because an empty optional never equals "open".
    if (core::string_at(issue, "lifecycle") != "open") continue;
    ++counts.open;
    const auto severity = core::string_at(issue, "severity");
    counts.blocked += severity == "blocked" ? 1 : 0;
    counts.warnings += severity == "warning" ? 1 : 0;
  }
  return counts;
}

}  // namespace talmosk::projects
