// Checks of a Thai target: Thai script present, an English chapter heading
// turned into a Thai one, the shared English word ratio check, and a warning
// when formal polite particles fill an output whose style explicitly asks
// for the spoken register. Thai has no spaces between words, so particles
// are matched as exact sequences followed by a delimiter. Pure; the checks
// only append to the caller's lists.
#pragma once

#include <cstdint>
#include <string_view>

#include "production_harness/issues.hpp"
#include "production_harness/output.hpp"

namespace talmosk::production_harness {

// `register_text` is the style text with the dictionary rendering the driver
// adds (build_register_text). Nothing when `output_chars` is 0 or the target
// name is not Thai.
void check_thai_output(std::string_view source_text, std::string_view output_text, std::string_view language_to,
                       std::string_view register_text, std::uint64_t output_chars, const EnglishWordStats& stats,
                       const OutputHarnessThresholds& thresholds, HarnessIssueList& issues,
                       HarnessIssueList& warnings);

}  // namespace talmosk::production_harness
