/*
 * Counts the findings in a run's result JSON to decide whether the run is recorded as blocked or
 * as completed with warnings. Every lookup goes through member_at, so a missing or mistyped member
 * yields zero instead of failing. Each count prefers an array's length and falls back to a stored
 * severity count. Whether the run is a revision, read from its prompt sections, decides which
 * output harness branch is read and drops source-missing prompt issues.
 */
#include "telemetry/harness_status.hpp"

#include <span>
#include <string>

namespace talmosk::telemetry {
namespace {

using core::Json;

constexpr std::string_view kRevisionSection = "revisionTaskPrompt";
constexpr std::string_view kSourceMissingCode = "H_PRMT_SOURCE_MISSING";

// The member at the end of `path`, or null when one is missing on the way.
const Json* member_at(const Json& value, std::span<const std::string_view> path) {
  const Json* current = &value;
  for (const std::string_view key : path) {
    current = core::find_key(*current, key);
    if (current == nullptr) return nullptr;
  }
  return current;
}

// Only non-negative integers count: a missing member, -3, a string, or any value as_i64 rejects
// all give 0.
std::uint64_t count_value(const Json* value) {
  if (value == nullptr) return 0;
  const auto count = core::as_i64(*value);
  return count && *count >= 0 ? static_cast<std::uint64_t>(*count) : 0;
}

std::uint64_t array_length(const Json& result, std::initializer_list<std::string_view> path) {
  const Json* value = member_at(result, std::span(path.begin(), path.size()));
  return value != nullptr && value->is_array() ? value->size() : 0;
}

// The output harness's count for `key` ("issues" / "warnings"), falling back
// to its severity count `count_key` when the array is missing or empty.
std::uint64_t output_harness_count(const Json& result, std::string_view key, std::string_view count_key) {
  // A revision run reads debug.revision.outputHarness and any other run reads debug.outputHarness;
  // the other branch is never consulted.
  const Json* base = revision_prompt_used(result)
                         ? member_at(result, std::array<std::string_view, 3>{"debug", "revision", "outputHarness"})
                         : member_at(result, std::array<std::string_view, 2>{"debug", "outputHarness"});
  if (base == nullptr) return 0;
  const Json* list = core::find_key(*base, key);
  // A non-empty array wins. An empty or missing one falls back, so issues [] with severity.errors
  // 2 gives 2.
  if (list != nullptr && list->is_array() && !list->empty()) return list->size();
  const Json* severity = core::find_key(*base, "severity");
  return severity != nullptr ? count_value(core::find_key(*severity, count_key)) : 0;
}

bool is_source_missing_issue(const Json& issue) { return core::string_at(issue, "code") == kSourceMissingCode; }

}  // namespace

bool revision_prompt_used(const Json& result) {
  const Json* sections =
      member_at(result, std::array<std::string_view, 4>{"debug", "prompt", "debug", "sectionsUsed"});
  if (sections == nullptr || !sections->is_array()) return false;
  for (const Json& section : *sections) {
    if (section.is_string() && section.get_ref<const std::string&>() == kRevisionSection) return true;
  }
  return false;
}

std::uint64_t count_harness_findings(const Json& result, const std::array<std::string_view, 3>& array_path,
                                     const std::array<std::string_view, 4>& count_path) {
  const Json* list = member_at(result, array_path);
  // The count path is read only when no array stands at array_path, so an empty array gives 0 even
  // when the severity count is 5.
  if (list == nullptr || !list->is_array()) return count_value(member_at(result, count_path));
  // This is true for the prompt harness path {"debug","harness","issues"} of a revision run;
  // warning paths never skip anything.
  const bool skips_source_missing = revision_prompt_used(result) && array_path[2] == "issues" &&
                                    (array_path[0] == "harness" || array_path[1] == "harness");
  if (!skips_source_missing) return list->size();
  std::uint64_t count = 0;
  // Example: three issues, one of them with code H_PRMT_SOURCE_MISSING, count as 2.
  for (const Json& issue : *list) count += is_source_missing_issue(issue) ? 0 : 1;
  return count;
}

bool summarize_output_harness_issues(const Json& result) {
  const Json* ok = core::find_key(result, "ok");
  // A missing, non-boolean or false ok marks the run blocked at once, without reading any finding.
  if (ok == nullptr || !ok->is_boolean() || !ok->get<bool>()) return true;
  const std::uint64_t prompt = count_harness_findings(result, {"debug", "harness", "issues"},
                                                      {"debug", "harness", "severity", "errors"});
  const std::uint64_t output = output_harness_count(result, "issues", "errors");
  // Any count alone decides; a sum of three 64-bit counts could wrap to 0.
  return prompt != 0 || output != 0 || array_length(result, {"debug", "revision", "issues"}) != 0;
}

bool summarize_output_harness_warnings(const Json& result) {
  const std::uint64_t prompt = count_harness_findings(result, {"debug", "harness", "warnings"},
                                                      {"debug", "harness", "severity", "warnings"});
  const std::uint64_t output = output_harness_count(result, "warnings", "warnings");
  // Warnings ignore ok, so a run reported as blocked can also report warnings.
  return prompt != 0 || output != 0 || array_length(result, {"debug", "revision", "warnings"}) != 0;
}

}  // namespace talmosk::telemetry
