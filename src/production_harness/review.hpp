// The review harness and the harness result collectors.
//
// `run_review_harness` re-checks a finished chapter text after the fact: the
// output harness on the text, and for a revision also the revision harness,
// folded into one report, then graded into a quality state and a warning
// count. The collectors read any harness report by fixed JSON pointers,
// whichever of its three layouts it has: the revision layout ("revision"
// holding "issues", "warnings" and "outputHarness"), the output-harness layout
// ("outputHarness") and the production layout ("harness" with "issues" and
// "warnings", plus "compileWarnings"). All pure; nothing is shared.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "production_harness/issues.hpp"
#include "production_harness/output.hpp"

namespace talmosk::production_harness {

struct ReviewHarnessInput {
  std::optional<std::uint64_t> chapter_number;  // not read by the harness
  std::string text_under_review;
  std::string source_text;
  std::optional<std::string> prior_draft;  // read in revise mode only
  std::string language_from;
  std::string language_to;
  std::string style;
  std::vector<core::Json> project_dictionary;
  std::vector<core::Json> glossary;  // protected terms only
  std::vector<core::Json> characters;
  std::vector<std::string> do_not_rules;  // given to the output harness in revise mode only
  std::optional<std::string> provider_finish_reason;
  OutputHarnessThresholds thresholds;
  bool revise = false;
};

struct ReviewHarnessResult {
  core::Json report;
  std::uint32_t warning_count = 0;
  ProductionQualityState quality_state = ProductionQualityState::Clean;  // never Failed
  bool blocked = false;  // exactly when the state is BlockedReviewable
};

// Translation: {"outputHarness": report}. Revision: {"revision": {"issues":
// the revision harness's issues, "warnings": the output harness's warnings
// then the revision harness's, "outputHarness": report}}.
ReviewHarnessResult run_review_harness(const ReviewHarnessInput& input);

// First aliases of the characters, then the dictionary's and the glossary's
// "targetTerm" values, trimmed, non-empty, each once (exact comparison); at
// most 80.
std::vector<std::string> collect_protected_terms(std::span<const core::Json> project_dictionary,
                                                 std::span<const core::Json> glossary,
                                                 std::span<const core::Json> characters);

// Grades a report: blocked_invalid for a blank text; clean without a report;
// with blocking entries blocked_invalid when one is a token-limit, truncation
// or empty code, else blocked_reviewable; otherwise warning or clean.
ProductionQualityState collect_harness_issues(std::string_view text_under_review, const core::Json* report);

// The act form of the grading: failed when the act did not succeed, else
// `collect_harness_issues` of its translation and debug record.
ProductionQualityState classify_harness_quality(bool act_ok, std::string_view translation, const core::Json* debug);

// The report's warning entries, in order, pointing into `report` (which must
// outlive the list).
std::vector<const core::Json*> collect_harness_warnings(const core::Json& report);

// The number of `collect_harness_warnings`, 0 without a report.
std::uint32_t collect_optional_harness_warnings(const core::Json* report);

struct HarnessServiceIssue {
  std::string code;      // trimmed
  std::string message;   // trimmed
  std::string severity;  // as written, "blocked" when absent
  std::optional<core::Json> meta;
};

struct HarnessServiceSplit {
  std::vector<HarnessServiceIssue> blocking;
  std::vector<HarnessServiceIssue> warnings;  // severity exactly "info" or "warning"
};

// Sorts the objects of an array of harness entries by their own severity;
// entries without a code or a message are dropped.
HarnessServiceSplit split_harness_service_issues(const core::Json* entries);

}  // namespace talmosk::production_harness
