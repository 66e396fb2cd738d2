// The findings of the World Bible passes: one shape for a finding and for a
// check's outcome, their JSON form, the removal of repeats, the picking of
// blocked findings for repair prompts, and the check of a chapter's
// extraction proposals.
//
// Pure functions over their arguments; a check never rejects its input, it
// reports. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "world_pass/locale.hpp"

namespace talmosk::world_pass {

inline constexpr std::string_view kSeverityBlocked = "blocked";
inline constexpr std::string_view kSeverityWarning = "warning";
inline constexpr std::string_view kMaxAttemptsCode = "world.repair.max_attempts";

// One finding. Unlike the production harness's record it has no `meta`.
struct WorldHarnessIssue {
  std::string code;      // dotted: "world.extract.*", "world.fill.*", "world.repair.max_attempts"
  std::string severity;  // "blocked" or "warning"
  std::string message;
};

// The outcome of one check. `ok` is true exactly when `issues` is empty,
// except that a pass appending the exhaustion warning leaves it as it was.
struct WorldHarnessResult {
  std::vector<WorldHarnessIssue> issues;    // severity "blocked"
  std::vector<WorldHarnessIssue> warnings;  // severity "warning"
  bool ok = true;
};

// A blocked finding or a warning whose message is the template
// "/findings/<code>" of the texts filled with `values`.
WorldHarnessIssue make_world_issue(std::string_view code, std::string_view severity,
                                   std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// {ok, issues: [{code, severity, message}], warnings: [...]}.
core::Json world_harness_result_to_json(const WorldHarnessResult& result);

// The list without repeats (same severity, code and message); the first of
// each stays in place.
std::vector<WorldHarnessIssue> dedupe_world_harness_issues(std::vector<WorldHarnessIssue> issues);

// Full lower case, runs of white space joined to one blank, ends trimmed.
std::string normalize_quote_text(std::string_view text);

// Whether the lower-cased text holds the lower-cased form of one of the
// entry's source forms as a plain substring.
bool text_contains_entry_source_form(std::string_view text, const core::Json& entry);

// The elements of an issue array (when `issues` is one) that are objects
// whose `severity` is exactly "blocked", in order, by reference.
std::vector<const core::Json*> select_blocked_harness_issues(const core::Json* issues);

// The distinct codes of the result's blocked issues (not its warnings).
std::vector<std::string> collect_blocked_issue_codes(const WorldHarnessResult& result);

// The check of one chapter's extraction proposals: confidence and quote
// first, then names, source prose and, when `require_target` and the draft
// paragraph aligned with a mention holds more than 7 bytes, the target side.
WorldHarnessResult check_world_extraction_proposals(std::string_view chapter_text, const std::vector<core::Json>& proposals,
                                                    const WorldLocale& locale, bool require_target,
                                                    const std::optional<std::string>& translated_text);

}  // namespace talmosk::world_pass
