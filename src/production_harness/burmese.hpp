// Checks of a Burmese target: Myanmar script present, not mostly English
// words, and a chapter heading carried over in the Burmese form with Myanmar
// digits. The English word ratio check is shared with the Thai family. Pure;
// the checks only append to the caller's lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "production_harness/issues.hpp"
#include "production_harness/output.hpp"

namespace talmosk::production_harness {

// Appends zero to four findings; nothing when `output_chars` is 0 or the
// target name is not Burmese.
void check_burmese_output(std::string_view source_text, std::string_view output_text, std::string_view language_to,
                          std::uint64_t output_chars, const EnglishWordStats& stats,
                          const OutputHarnessThresholds& thresholds, HarnessIssueList& issues,
                          HarnessIssueList& warnings);

// "H_OUT_ENGLISH_RATIO_HIGH" when the output has at least `min_words_for_ratio`
// words and an English word ratio strictly above the limit.
void check_english_word_ratio(const EnglishWordStats& stats, std::uint64_t output_chars,
                              const OutputHarnessThresholds& thresholds, HarnessIssueList& issues);

// The chapter word, " (", `number` in Myanmar digits, ") -".
std::string format_myanmar_chapter_heading(std::uint64_t number);

// The same heading for a number written in ASCII digits (of any length).
std::string format_myanmar_digits_chapter_heading(std::string_view digits);

// Appends `text` to `out` with every ASCII digit turned into its Myanmar digit.
void convert_digits_to_myanmar(std::string_view text, std::string& out);

}  // namespace talmosk::production_harness
