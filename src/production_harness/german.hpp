// Checks of a German target: Latin or German letters present, not too many
// English words (german_leakage), and an English chapter heading turned into
// a German one. Pure; the checks only append to the caller's lists.
#pragma once

#include <cstdint>
#include <string_view>

#include "production_harness/issues.hpp"
#include "production_harness/output.hpp"

namespace talmosk::production_harness {

// Appends zero to three findings; nothing when `output_chars` is 0 or the
// target name is not German.
void check_german_output(std::string_view source_text, std::string_view output_text, std::string_view language_to,
                         std::uint64_t output_chars, const OutputHarnessThresholds& thresholds,
                         HarnessIssueList& issues, HarnessIssueList& warnings);

}  // namespace talmosk::production_harness
