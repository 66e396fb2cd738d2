/*
 * Appends one blocked issue, with the target script and language name as detail, when an English
 * target's output has text but no match of the Latin-letter pattern.
 */
#include "production_harness/english_target.hpp"

#include <fmt/format.h>

#include "core/regex.hpp"
#include "production_harness/output.hpp"
#include "production_harness/patterns.hpp"

namespace talmosk::production_harness {

void check_english_target_output(std::string_view output_text, std::string_view language_to,
                                 std::uint64_t output_chars, HarnessIssueList& issues) {
  static const core::Regex& latin_letter = harness_pattern("latin letter regex");
  if (output_chars == 0 || !is_english_language_name(language_to)) return;
  // One match anywhere in the output is enough to pass.
  if (latin_letter.is_match(output_text)) return;
  issues.push_back(make_blocked_harness_issue(
      "H_OUT_NO_TARGET_SCRIPT", fmt::format("Target language is {}, but output contains no Latin letters.", language_to),
      core::Json{{"targetScript", "latin"}, {"languageTo", language_to}}));
}

}  // namespace talmosk::production_harness
