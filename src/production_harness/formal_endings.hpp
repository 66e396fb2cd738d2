// Burmese register: counts formal ("သည်") and spoken ("တယ်" and its
// variants) sentence endings of an output and reads the style text to decide
// whether the spoken register is expected. The spoken register is expected
// unless the style asks for formal prose, or contrasts formal narration with
// spoken dialogue and no spoken cue asks for the spoken one. Pure.
#pragma once

#include <cstdint>
#include <string_view>

#include "production_harness/output.hpp"

namespace talmosk::production_harness {

struct FormalEndingResult {
  std::uint64_t formal_ending_count = 0;
  std::uint64_t spoken_ending_count = 0;
  // Spoken register expected, at least `min_formal_endings` formal endings,
  // and more formal than spoken ones.
  bool register_mismatch = false;
};

FormalEndingResult check_formal_endings(std::string_view style, std::string_view output_text,
                                        const OutputHarnessThresholds& thresholds);

// True when a style line (not an avoid line, not a contrast line) asks for
// the formal register.
bool style_prefers_formal_register(std::string_view style);

// True when one style line only contrasts formal narration with spoken
// dialogue, stating no preference.
bool is_register_contrast_line(std::string_view line);

}  // namespace talmosk::production_harness
