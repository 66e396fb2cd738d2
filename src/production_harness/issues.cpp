/*
 * Builds harness issues, turns the blocking and advisory lists of a run into the result JSON, and
 * reads and writes quality signals. When a token-limit issue is present, build_harness_result
 * first demotes the truncation-type issues that a token limit explains. Quality states and signals
 * share wire names with the graph records. Compile-time checks tie the local field table and name
 * list to those records. The signal readers reuse one field table, so the standalone readers and
 * the nested member reader accept the same records.
 */
#include "production_harness/issues.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/graph_records.hpp"
#include "core/record_reader.hpp"
#include "core/unicode.hpp"

namespace talmosk::production_harness {
namespace {

using core::Json;

// The other module constants key the demotion in build_harness_result.
constexpr std::string_view kTokenLimitCode = "H_OUT_TOKEN_LIMIT";
// The em dash is U+2014; the hint is 96 bytes of UTF-8 with its leading space.
constexpr std::string_view kTokenLimitHint =
    " (Likely caused by token limit \xE2\x80\x94 raise max output or translate a shorter segment, then rerun.)";
// Only these four codes are demoted. Any other blocking code stays blocking, even in a token-limit
// run.
constexpr std::array<std::string_view, 4> kTokenLimitSideEffects = {
    "H_OUT_TRUNCATED", "H_OUT_SHORT_RATIO", "H_OUT_PARAGRAPH_DRIFT", "H_OUT_PARAGRAPH_SHORTFALL"};

// This array is indexed by the enum value, so its order must match ProductionQualityState. The
// static_assert below checks it against the graph enumeration.
constexpr std::array<std::string_view, 5> kQualityStateNames = {"clean", "warning", "blocked_reviewable",
                                                                 "blocked_invalid", "failed"};

HarnessIssue make_issue(std::string_view code, std::string_view severity, std::string_view message,
                        std::optional<Json> meta) {
  return HarnessIssue{std::string(code), std::string(severity), std::string(message), std::move(meta)};
}

Json issue_list_json(const HarnessIssueList& list) {
  Json out = Json::array();
  for (const HarnessIssue& issue : list) out.push_back(harness_issue_to_json(issue));
  return out;
}

bool is_token_limit_side_effect(std::string_view code) {
  for (std::string_view side_effect : kTokenLimitSideEffects) {
    if (code == side_effect) return true;
  }
  return false;
}

constexpr std::array<core::Field<ProductionQualitySignal>, 4> kSignalFields{{
    core::field<&ProductionQualitySignal::source>("source", core::Presence::Required),
    core::field<&ProductionQualitySignal::severity>("severity", core::Presence::Required),
    core::field<&ProductionQualitySignal::code>("code", core::Presence::Optional),
    core::field<&ProductionQualitySignal::message>("message", core::Presence::Required),
}};
// Fails the build if the signal's field names or required and optional flags drift from the graph
// record of the same name.
static_assert(core::GraphRecordCheck<core::graph_record_drift(kSignalFields, "ProductionQualitySignal")>::ok);
// Fails the build unless the five wire names equal the graph enumeration's names in the same
// order.
static_assert(std::ranges::equal(kQualityStateNames, core::graph_enumeration_names("ProductionQualityState")));

}  // namespace

HarnessIssue make_blocked_harness_issue(std::string_view code, std::string_view message, std::optional<Json> meta) {
  return make_issue(code, "blocked", message, std::move(meta));
}

HarnessIssue make_warning_harness_issue(std::string_view code, std::string_view message, std::optional<Json> meta) {
  return make_issue(code, "warning", message, std::move(meta));
}

Json harness_issue_to_json(const HarnessIssue& issue) {
  Json out = Json::object();
  out["code"] = issue.code;
  out["severity"] = issue.severity;
  out["message"] = issue.message;
  if (issue.meta) out["meta"] = *issue.meta;
  return out;
}

Json build_harness_result(HarnessIssueList issues, HarnessIssueList warnings) {
  bool token_limit = false;
  for (const HarnessIssue& issue : issues) token_limit = token_limit || issue.code == kTokenLimitCode;
  // The token-limit issue itself stays blocking, so "ok" remains false. Example: issues
  // [TOKEN_LIMIT, SHORT_RATIO, NO_TARGET_SCRIPT] become [TOKEN_LIMIT, NO_TARGET_SCRIPT].
  // SHORT_RATIO, with the hint appended, is added after the existing warnings, and errors is 2.
  if (token_limit) {
    HarnessIssueList kept;
    for (HarnessIssue& issue : issues) {
      if (is_token_limit_side_effect(issue.code)) {
        // The meta is moved out of an element of the old list. That is harmless because the old
        // list is replaced right after the loop.
        warnings.push_back(make_warning_harness_issue(issue.code, issue.message + std::string(kTokenLimitHint),
                                                      std::move(issue.meta)));
      } else {
        kept.push_back(std::move(issue));
      }
    }
    issues = std::move(kept);
  }
  Json result = Json::object();
  // The result is ok only when the blocking list ends up empty. Warnings never affect it.
  result["ok"] = issues.empty();
  result["issues"] = issue_list_json(issues);
  result["warnings"] = issue_list_json(warnings);
  result["severity"] = Json{{"errors", issues.size()}, {"warnings", warnings.size()}};
  return result;
}

bool is_prompt_source_missing_issue(const Json& issue) {
  const auto code = core::string_at(issue, "code");
  if (!code) return false;
  const std::string_view trimmed = core::trim_white_space(*code);
  return !trimmed.empty() && trimmed == "H_PRMT_SOURCE_MISSING";
}

std::string_view quality_state_wire_name(ProductionQualityState state) {
  // This is an index lookup with no range check. It relies on every enum value having a matching
  // entry in kQualityStateNames.
  return kQualityStateNames[static_cast<std::size_t>(state)];
}

core::Result<void> read_member(ProductionQualityState& out, const Json& value) {
  return core::read_variant(out, value, kQualityStateNames);
}

core::Result<void> read_member(ProductionQualitySignal& out, const Json& value) {
  return core::read_record_into(out, value, "ProductionQualitySignal", kSignalFields);
}

Json serialize_production_quality_signal(const ProductionQualitySignal& signal) {
  Json out = Json::object();
  out["source"] = signal.source;
  out["severity"] = quality_state_wire_name(signal.severity);
  if (signal.code) out["code"] = *signal.code;
  out["message"] = signal.message;
  return out;
}

std::optional<ProductionQualitySignal> read_production_quality_signal(const Json& value) {
  auto signal = core::read_record<ProductionQualitySignal>(value, "ProductionQualitySignal", kSignalFields);
  // The reader's error is dropped here. Callers only learn whether the value read as a signal.
  if (!signal) return std::nullopt;
  return std::move(*signal);
}

std::vector<ProductionQualitySignal> read_production_quality_signals(const Json& list) {
  std::vector<ProductionQualitySignal> signals;
  if (!list.is_array()) return signals;
  // Elements that fail to read are skipped silently, so the result can be shorter than the input
  // array.
  for (const Json& element : list) {
    if (auto signal = read_production_quality_signal(element)) signals.push_back(std::move(*signal));
  }
  return signals;
}

bool harness_issue_list_contains(std::span<const ProductionQualitySignal> signals,
                                 const ProductionQualitySignal& signal) {
  for (const ProductionQualitySignal& held : signals) {
    // The std::optional comparison makes an absent code equal only another absent code. Severity
    // is deliberately left out of the match.
    if (held.source == signal.source && held.message == signal.message && held.code == signal.code) return true;
  }
  return false;
}

}  // namespace talmosk::production_harness
