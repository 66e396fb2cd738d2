/*
 * Re-grades a finished chapter text by running the output harness and, in revise mode, the
 * revision harness, then wraps their reports in a layout the collectors recognise. The collectors
 * find issues and warnings by JSON pointer, and which pointers apply depends on whether a
 * top-level "revision" object exists. Grading is ordered: a blank text is invalid before any
 * report is read, blocking entries then decide between invalid and reviewable, and only when there
 * are no blocking entries do warnings decide between warning and clean. Warning counts are clamped
 * to the uint32 range.
 */
#include "production_harness/review.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

#include "core/unicode.hpp"
#include "production_harness/revision.hpp"

namespace talmosk::production_harness {
namespace {

using core::Json;

constexpr std::size_t kMaxProtectedTerms = 80;
// These blocking codes make the text unusable rather than merely in need of review; one of them
// anywhere among the blocking entries yields BlockedInvalid.
constexpr std::array<std::string_view, 4> kInvalidatingCodes = {"H_OUT_TOKEN_LIMIT", "H_OUT_TRUNCATED", "H_OUT_EMPTY",
                                                                 "H_REV_EMPTY"};

// Returns null both when the pointer resolves to nothing and when it resolves to a non-array, so
// callers treat a malformed section as empty.
const Json* array_at(const Json& report, std::string_view pointer) {
  const Json* value = core::find_key_path(report, pointer);
  return value != nullptr && value->is_array() ? value : nullptr;
}

void append_elements(std::vector<const Json*>& out, const Json& report, std::string_view pointer) {
  if (const Json* list = array_at(report, pointer)) {
    for (const Json& element : *list) out.push_back(&element);
  }
}

bool is_revision_layout(const Json& report) {
  const Json* revision = core::find_key(report, "revision");
  return revision != nullptr && revision->is_object();
}

// Surrounding white space is ignored and a blank code counts as no code, so " H_OUT_EMPTY " still
// matches the invalidating list.
std::optional<std::string> trimmed_code(const Json& entry) {
  const auto code = core::string_at(entry, "code");
  if (!code) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*code);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Json copy_array_or_empty(const Json* value) { return value != nullptr && value->is_array() ? *value : Json::array(); }

OutputHarnessInput output_input_for(const ReviewHarnessInput& input) {
  OutputHarnessInput output;
  output.provider_finish_reason = input.provider_finish_reason;
  output.source_text = input.source_text;
  output.output_text = input.text_under_review;
  output.language_from = input.language_from;
  output.language_to = input.language_to;
  output.style = input.style;
  // do_not_rules reach the output harness only in revise mode; in translation mode the field keeps
  // its default.
  if (input.revise) output.do_not_rules = input.do_not_rules;
  output.project_dictionary = input.project_dictionary;
  output.characters = input.characters;
  output.thresholds = input.thresholds;
  output.revise = input.revise;
  return output;
}

// Warnings are the output harness's followed by the revision harness's, in that order, and the
// whole output report is moved in under "outputHarness".
Json revision_report(const ReviewHarnessInput& input, Json output_report) {
  const std::string draft(core::trim_white_space(input.prior_draft.value_or("")));
  const std::vector<std::string> protected_terms =
      collect_protected_terms(input.project_dictionary, input.glossary, input.characters);
  Json revision = run_revision_harness(input.source_text, draft, input.text_under_review, protected_terms,
                                       input.thresholds);
  Json warnings = copy_array_or_empty(core::find_key(output_report, "warnings"));
  if (const Json* revision_warnings = core::find_key(revision, "warnings"); revision_warnings != nullptr &&
                                                                            revision_warnings->is_array()) {
    for (const Json& warning : *revision_warnings) warnings.push_back(warning);
  }
  Json issues = revision.contains("issues") ? revision["issues"] : Json::array();
  return Json{{"revision", Json{{"issues", std::move(issues)},
                                {"warnings", std::move(warnings)},
                                {"outputHarness", std::move(output_report)}}}};
}

}  // namespace

ReviewHarnessResult run_review_harness(const ReviewHarnessInput& input) {
  Json output_report = run_output_harness(output_input_for(input));
  ReviewHarnessResult result;
  result.report = input.revise ? revision_report(input, std::move(output_report))
                               : Json{{"outputHarness", std::move(output_report)}};
  result.quality_state = core::trim_white_space(input.text_under_review).empty()
                             ? ProductionQualityState::BlockedInvalid
                             : collect_harness_issues(input.text_under_review, &result.report);
  result.warning_count = static_cast<std::uint32_t>(
      std::min<std::size_t>(collect_harness_warnings(result.report).size(), std::numeric_limits<std::uint32_t>::max()));
  // BlockedInvalid does not count as blocked; only BlockedReviewable sets the flag.
  result.blocked = result.quality_state == ProductionQualityState::BlockedReviewable;
  return result;
}

std::vector<std::string> collect_protected_terms(std::span<const Json> project_dictionary,
                                                 std::span<const Json> glossary, std::span<const Json> characters) {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  const auto take = [&](std::string_view candidate) {
    const std::string trimmed(core::trim_white_space(candidate));
    if (!trimmed.empty() && seen.insert(trimmed).second) terms.push_back(trimmed);
  };
  // Characters are taken first and the cap is applied only after all sources, so 80 distinct
  // character aliases would leave no dictionary or glossary term.
  for (const Json& character : characters) {
    const Json* aliases = core::find_key(character, "aliases");
    // Only a character's first alias is protected, and only when it is a string.
    if (aliases != nullptr && aliases->is_array() && !aliases->empty() && aliases->front().is_string()) {
      take(aliases->front().get_ref<const std::string&>());
    }
  }
  for (const std::span<const Json> list : {project_dictionary, glossary}) {
    for (const Json& entry : list) {
      if (const auto target = core::string_at(entry, "targetTerm")) take(*target);
    }
  }
  if (terms.size() > kMaxProtectedTerms) terms.resize(kMaxProtectedTerms);
  return terms;
}

ProductionQualityState collect_harness_issues(std::string_view text_under_review, const Json* report) {
  if (core::trim_white_space(text_under_review).empty()) return ProductionQualityState::BlockedInvalid;
  if (report == nullptr) return ProductionQualityState::Clean;
  std::vector<const Json*> blocking;
  // In the revision layout only the revision pointers are read, so any "harness" issues in such a
  // report are ignored.
  if (is_revision_layout(*report)) {
    append_elements(blocking, *report, "/revision/outputHarness/issues");
    append_elements(blocking, *report, "/revision/issues");
  } else {
    if (const Json* harness_issues = array_at(*report, "/harness/issues")) {
      for (const Json& issue : *harness_issues) {
        // Production-layout issues for which is_prompt_source_missing_issue holds are not treated
        // as blocking.
        if (!is_prompt_source_missing_issue(issue)) blocking.push_back(&issue);
      }
    }
    append_elements(blocking, *report, "/outputHarness/issues");
  }
  if (!blocking.empty()) {
    // Every blocking entry is scanned before settling on BlockedReviewable, so an invalidating
    // code in the last entry still wins.
    for (const Json* entry : blocking) {
      const auto code = trimmed_code(*entry);
      if (code && std::find(kInvalidatingCodes.begin(), kInvalidatingCodes.end(), *code) != kInvalidatingCodes.end()) {
        return ProductionQualityState::BlockedInvalid;
      }
    }
    return ProductionQualityState::BlockedReviewable;
  }
  // This is reached only when there are no blocking entries; any warning from any read section
  // makes the state Warning.
  return collect_harness_warnings(*report).empty() ? ProductionQualityState::Clean : ProductionQualityState::Warning;
}

// A failed act is Failed before the text is looked at, so even a blank translation reports Failed.
ProductionQualityState classify_harness_quality(bool act_ok, std::string_view translation, const Json* debug) {
  if (!act_ok) return ProductionQualityState::Failed;
  return collect_harness_issues(translation, debug);
}

std::vector<const Json*> collect_harness_warnings(const Json& report) {
  std::vector<const Json*> warnings;
  std::unordered_set<std::string> harness_codes;
  // Production harness warnings are all kept, with or without a code, and their trimmed codes are
  // remembered for the compile-warning pass.
  if (const Json* harness_warnings = array_at(report, "/harness/warnings")) {
    for (const Json& warning : *harness_warnings) {
      warnings.push_back(&warning);
      if (auto code = trimmed_code(warning)) harness_codes.insert(std::move(*code));
    }
  }
  if (const Json* compile_warnings = array_at(report, "/compileWarnings")) {
    for (const Json& warning : *compile_warnings) {
      const auto code = trimmed_code(warning);
      // A compile warning is kept only when it has a code that no harness warning already used;
      // one without a code is dropped.
      if (code && !harness_codes.contains(*code)) warnings.push_back(&warning);
    }
  }
  // "harness" and "compileWarnings" are read for every layout, before the layout-specific lists.
  if (is_revision_layout(report)) {
    append_elements(warnings, report, "/revision/outputHarness/warnings");
    append_elements(warnings, report, "/revision/warnings");
  } else {
    append_elements(warnings, report, "/outputHarness/warnings");
  }
  return warnings;
}

std::uint32_t collect_optional_harness_warnings(const Json* report) {
  if (report == nullptr) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(collect_harness_warnings(*report).size(), std::numeric_limits<std::uint32_t>::max()));
}

HarnessServiceSplit split_harness_service_issues(const Json* entries) {
  HarnessServiceSplit split;
  if (entries == nullptr || !entries->is_array()) return split;
  for (const Json& entry : *entries) {
    if (!entry.is_object()) continue;
    HarnessServiceIssue issue;
    issue.code = std::string(core::trim_white_space(core::string_at(entry, "code").value_or("")));
    issue.message = std::string(core::trim_white_space(core::string_at(entry, "message").value_or("")));
    if (issue.code.empty() || issue.message.empty()) continue;
    // A missing severity defaults to "blocked" and so lands in blocking; severities are compared
    // untrimmed and case-sensitively, so "Warning" is blocking too.
    issue.severity = core::string_at(entry, "severity").value_or("blocked");
    if (const Json* meta = core::find_key(entry, "meta")) issue.meta = *meta;
    const bool advisory = issue.severity == "info" || issue.severity == "warning";
    (advisory ? split.warnings : split.blocking).push_back(std::move(issue));
  }
  return split;
}

}  // namespace talmosk::production_harness
