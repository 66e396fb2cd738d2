// Editorial checks of a Burmese translation of English text: narration in
// the formal register when the spoken one is expected, Dad rendered as
// grandfather, and for romance or drama labelled emotions, repetitive
// dialogue endings and long runs of bare dialogue. Every finding is a
// warning. Pure; it only appends to the caller's list.
#pragma once

#include <cstdint>
#include <string_view>

#include "production_harness/issues.hpp"
#include "production_harness/output.hpp"

namespace talmosk::production_harness {

// Appends zero to five warnings; nothing when `output_chars` is 0 or the
// target name is not Burmese.
void check_en_mm_editorial(std::string_view source_text, std::string_view output_text, std::string_view language_to,
                           std::string_view style, const OutputHarnessThresholds& thresholds,
                           std::uint64_t output_chars, HarnessIssueList& warnings);

}  // namespace talmosk::production_harness
