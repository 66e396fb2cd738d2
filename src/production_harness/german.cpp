/*
 * Runs the German-target checks for one translated text and appends findings to the caller's two
 * lists. A missing German letter or too high an English-word ratio each block the run. A missing
 * German chapter heading, when the source opens with an English one, only warns. The English ratio
 * comes from the word classifier in german_leakage. Everything else is passed in from the output
 * run.
 */
#include "production_harness/german.hpp"

#include <fmt/format.h>

#include "core/regex.hpp"
#include "core/unicode.hpp"
#include "production_harness/german_leakage.hpp"
#include "production_harness/patterns.hpp"
#include "production_harness/text.hpp"

namespace talmosk::production_harness {

void check_german_output(std::string_view source_text, std::string_view output_text, std::string_view language_to,
                         std::uint64_t output_chars, const OutputHarnessThresholds& thresholds,
                         HarnessIssueList& issues, HarnessIssueList& warnings) {
  // The three patterns are looked up once, on the first call, and reused afterwards. Because they
  // are initialised before the early return, that first lookup happens even when the target is not
  // German.
  static const core::Regex& german_letter = harness_pattern("german letter regex");
  static const core::Regex& english_heading = harness_pattern("english chapter heading");
  static const core::Regex& german_heading = harness_pattern("german chapter heading");
  // An empty output or a non-German target yields no findings here, so none of the three checks
  // runs.
  if (output_chars == 0 || !is_german_language_name(language_to)) return;

  if (!german_letter.is_match(output_text)) {
    issues.push_back(make_blocked_harness_issue(
        "H_OUT_NO_TARGET_SCRIPT",
        fmt::format("Target language is {}, but output contains no German script (Latin letters with umlauts).",
                    language_to),
        core::Json{{"targetScript", "latin"}, {"languageTo", language_to}}));
  }
  const GermanLeakageStats leakage = count_german_english_leakage(output_text);
  // Both conditions must hold. With the default thresholds (20 words, 0.3), 30 words with 10
  // judged English gives 0.333 and blocks. 19 words never block, whatever their ratio.
  if (leakage.total_words >= thresholds.min_words_for_ratio && leakage.ratio > thresholds.english_ratio_limit) {
    issues.push_back(make_blocked_harness_issue(
        "H_OUT_ENGLISH_LEAKAGE",
        fmt::format("Untranslated English detected in German output: {}% of words look like English leakage ({}/{}).",
                    whole_percent(leakage.ratio), leakage.leak_words, leakage.total_words),
        core::Json{{"ratio", leakage.ratio},
                   {"leakWords", leakage.leak_words},
                   {"germanWords", leakage.german_words},
                   {"totalWords", leakage.total_words}}));
  }
  // Both texts are trimmed first, so leading blank lines do not hide a heading. This finding only
  // ever goes to the warnings list, never to the blocking one.
  if (english_heading.is_match(core::trim_white_space(source_text)) &&
      !german_heading.is_match(core::trim_white_space(output_text))) {
    warnings.push_back(make_warning_harness_issue(
        "H_OUT_CHAPTER_HEADING",
        "Source starts with an English chapter heading; translated output should start like 'Kapitel 1'."));
  }
}

}  // namespace talmosk::production_harness
