// Harness issues, the harness result every check run ends with, and the
// quality verdicts a production keeps.
//
// A check reports each finding as a `HarnessIssue`: an upper-case code, a
// severity ("blocked" or "warning"), an English message and optional JSON
// details. A run keeps a blocking list and an advisory list and turns them
// into the result {"ok", "issues", "warnings", "severity"} with
// `build_harness_result`. `ProductionQualitySignal` records one verdict in a
// production state, graded by `ProductionQualityState`. Plain values: nothing
// here is shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::production_harness {

struct HarnessIssue {
  std::string code;
  std::string severity;  // "blocked" or "warning", set by the constructor
  std::string message;
  std::optional<core::Json> meta;  // absent when the check gives none; a JSON null is kept
};

using HarnessIssueList = std::vector<HarnessIssue>;

HarnessIssue make_blocked_harness_issue(std::string_view code, std::string_view message,
                                        std::optional<core::Json> meta = std::nullopt);
HarnessIssue make_warning_harness_issue(std::string_view code, std::string_view message,
                                        std::optional<core::Json> meta = std::nullopt);

// {"code", "message", "meta" (only when present), "severity"}.
core::Json harness_issue_to_json(const HarnessIssue& issue);

// The harness result of a run: {"issues", "ok", "severity": {"errors",
// "warnings"}, "warnings"}. When the blocking list holds "H_OUT_TOKEN_LIMIT",
// the truncation-type issues a token limit explains move to the end of the
// advisory list as warnings with a hint appended to their message.
core::Json build_harness_result(HarnessIssueList issues, HarnessIssueList warnings);

// True when `issue` has a string code that, trimmed, is "H_PRMT_SOURCE_MISSING".
bool is_prompt_source_missing_issue(const core::Json& issue);

// The quality verdict of a production result, in this order.
enum class ProductionQualityState : std::uint8_t { Clean, Warning, BlockedReviewable, BlockedInvalid, Failed };

// "clean", "warning", "blocked_reviewable", "blocked_invalid", "failed".
std::string_view quality_state_wire_name(ProductionQualityState state);

// Reads a state from exactly its wire name (the record reader's enum rules).
core::Result<void> read_member(ProductionQualityState& out, const core::Json& value);

struct ProductionQualitySignal {
  std::string source{};
  ProductionQualityState severity = ProductionQualityState::Clean;
  std::optional<std::string> code{};
  std::string message{};
  bool operator==(const ProductionQualitySignal&) const = default;
};

// Lets a record that nests signals read them with the one reader (the
// reader's exact error texts).
core::Result<void> read_member(ProductionQualitySignal& out, const core::Json& value);

// {"code" (left out when absent), "message", "severity", "source"}.
core::Json serialize_production_quality_signal(const ProductionQualitySignal& signal);

// The signal in `value`, or nothing when it does not read as one (a missing
// required key, a wrong JSON type, an unknown state name, a duplicated key).
std::optional<ProductionQualitySignal> read_production_quality_signal(const core::Json& value);

// The elements of `list` (when it is an array) that read as signals, in order.
std::vector<ProductionQualitySignal> read_production_quality_signals(const core::Json& list);

// True when `signals` holds one with the same source, message and code (an
// absent code equals only an absent code); severity is not compared.
bool harness_issue_list_contains(std::span<const ProductionQualitySignal> signals,
                                 const ProductionQualitySignal& signal);

}  // namespace talmosk::production_harness
