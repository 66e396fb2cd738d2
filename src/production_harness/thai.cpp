/*
 * Thai-target output checks that only append to the caller's issue and warning lists.
 * check_thai_output does nothing for an empty output or a non-Thai target name. Otherwise it
 * blocks when no code point falls in the Thai Unicode block and warns about a missing Thai chapter
 * heading. It then runs the shared English word ratio check. Only when the style text asks for a
 * spoken register does it count formal particles. All patterns come from harness_pattern and are
 * cached in statics on the first call.
 */
#include "production_harness/thai.hpp"

#include <array>

#include <fmt/format.h>

#include "core/regex.hpp"
#include "core/unicode.hpp"
#include "production_harness/burmese.hpp"
#include "production_harness/patterns.hpp"
#include "production_harness/text.hpp"

namespace talmosk::production_harness {
namespace {

// The politeness check needs an explicit spoken request; any formal request
// (scanned over every line first) wins.
bool style_requests_thai_spoken_register(std::string_view register_text) {
  static const core::Regex& avoid = harness_pattern("thai avoid regex");
  static const core::Regex& spoken_avoid = harness_pattern("thai spoken avoid regex");
  static const std::array<const core::Regex*, 4> formal = {
      &harness_pattern("thai formal regex"), &harness_pattern("thai literary formal regex"),
      &harness_pattern("thai dignified regex"), &harness_pattern("thai use formal regex")};
  static const std::array<const core::Regex*, 3> spoken = {&harness_pattern("thai colloquial regex"),
                                                           &harness_pattern("thai modern spoken regex"),
                                                           &harness_pattern("thai natural dialogue regex")};
  static const core::Regex& dialogue_preference = harness_pattern("thai dialogue preference regex");
  // Lines are split once and scanned twice. Every line is tested for a formal request before any
  // line is tested for a spoken one.
  const std::vector<std::string_view> lines = style_lines(register_text);
  for (std::string_view line : lines) {
    // A line that also matches the avoid pattern is not a formal request. A formal request on a
    // later line still beats a spoken request on an earlier one.
    if (!avoid.is_match(line) && matches_any_pattern(formal, line)) return false;
  }
  for (std::string_view line : lines) {
    // Lines matching the spoken-avoid pattern are passed over, so a spoken-register mention on
    // them does not count.
    if (!spoken_avoid.is_match(line) && matches_any_pattern(spoken, line)) return true;
  }
  // The fallback tests the whole text with line breaks turned into spaces, so a phrase broken
  // across lines can still match.
  return dialogue_preference.is_match(join_style_lines(register_text));
}

}  // namespace

void check_thai_output(std::string_view source_text, std::string_view output_text, std::string_view language_to,
                       std::string_view register_text, std::uint64_t output_chars, const EnglishWordStats& stats,
                       const OutputHarnessThresholds& thresholds, HarnessIssueList& issues,
                       HarnessIssueList& warnings) {
  static const core::Regex& english_heading = harness_pattern("english chapter heading");
  static const core::Regex& thai_heading = harness_pattern("thai chapter heading regex");
  static const core::Regex& formal_particle = harness_pattern("thai formal particle regex");
  // The statics above are built even for non-Thai targets, because they are initialised before
  // this test.
  if (output_chars == 0 || !is_thai_language_name(language_to)) return;

  // U+0E00 to U+0E7F is the Thai block. One Thai code point anywhere is enough to pass.
  if (!core::has_code_point_in_range(output_text, 0x0E00, 0x0E7F)) {
    issues.push_back(make_blocked_harness_issue(
        "H_OUT_NO_TARGET_SCRIPT", fmt::format("Target language is {}, but output contains no Thai script.", language_to),
        core::Json{{"targetScript", "thai"}, {"languageTo", language_to}}));
  }
  // Both texts are trimmed, so leading white space does not hide a heading on either side.
  if (english_heading.is_match(core::trim_white_space(source_text)) &&
      !thai_heading.is_match(core::trim_white_space(output_text))) {
    // U+0E1A U+0E17 U+0E17 U+0E35 U+0E48, the Thai word for chapter.
    warnings.push_back(make_warning_harness_issue(
        "H_OUT_CHAPTER_HEADING", "Source starts with an English chapter heading; translated output should start like "
                                 "'\xE0\xB8\x9A\xE0\xB8\x97\xE0\xB8\x97\xE0\xB8\xB5\xE0\xB9\x88 1 -'."));
  }
  // Only the issues list is passed, so this shared check can add nothing to the warnings here.
  check_english_word_ratio(stats, output_chars, thresholds, issues);
  if (!style_requests_thai_spoken_register(register_text)) return;

  const std::size_t particles = count_matches(formal_particle, output_text);
  // Counts below the threshold stay silent. With a threshold of 0 the warning appears even when no
  // particle was found.
  if (particles < thresholds.min_thai_polite_particles) return;
  // The particles named: U+0E04 U+0E23 U+0E31 U+0E1A / U+0E04 U+0E48 U+0E30 / U+0E04 U+0E30.
  warnings.push_back(make_warning_harness_issue(
      "H_OUT_THAI_POLITENESS",
      fmt::format("Thai output uses {} formal politeness particles "
                  "(\xE0\xB8\x84\xE0\xB8\xA3\xE0\xB8\xB1\xE0\xB8\x9A/\xE0\xB8\x84\xE0\xB9\x88\xE0\xB8\xB0/"
                  "\xE0\xB8\x84\xE0\xB8\xB0) while Style Bible prefers spoken register.",
                  particles),
      core::Json{{"formalParticleCount", particles}}));
}

}  // namespace talmosk::production_harness
