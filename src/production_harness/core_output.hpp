// The language-independent output checks every output harness run starts
// with: empty output, missing must-keep world terms, short output, echoed
// source, leaked prompt headings, Style Bible do-not rules, truncation,
// mechanical name repetition, paragraph drift and shortfall, token-limit
// stops. Six of them are skipped on revision runs. Pure; they only append to
// the run's lists.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "production_harness/issues.hpp"
#include "production_harness/output.hpp"

namespace talmosk::production_harness {

// Runs the eleven checks in order, appending to `context`'s lists.
void run_core_output_checks(const OutputHarnessInput& input, OutputHarnessContext& context,
                            std::span<const std::string> character_aliases);

// Copies of the dictionary entries that count as missing: "mustKeep" true, a
// trimmed "targetTerm" of at least 2 bytes, a "sourceTerm" whose normalised
// form occurs in `normalized_source`, and a target absent from the output.
std::vector<core::Json> find_missing_world_targets(std::span<const core::Json> project_dictionary,
                                                   std::string_view normalized_source, std::string_view output_text);

// The entry's trimmed target term is neither in the raw output nor (when it
// normalises to something) in the normalised output.
bool is_world_target_missing(std::string_view output_text, const core::Json& entry);

// Appends at most `limit` "H_OUT_STYLE_DO_NOT" warnings, rules compared after
// full lower-casing.
void check_style_do_not_rules(std::string_view output_text, std::span<const std::string> do_not_rules,
                              HarnessIssueList& warnings, std::size_t limit);

// The message of a truncation finding, or nothing.
std::optional<std::string> describe_truncation(std::string_view source_text, std::string_view output_text);

}  // namespace talmosk::production_harness
