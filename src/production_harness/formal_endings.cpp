/*
 * Decides whether a Burmese output leans on formal sentence endings where the style expects the
 * spoken register. check_formal_endings counts both kinds of ending and calls
 * spoken_register_expected. That function first rules out styles that prefer formal, then scans
 * style lines for spoken cues, then checks the joined lines for a dialogue preference, and
 * otherwise falls back to the scaffold pattern. Contrast lines are skipped in both the formal and
 * the spoken scans, so such a line votes for neither register.
 */
#include "production_harness/formal_endings.hpp"

#include <array>

#include "core/regex.hpp"
#include "production_harness/patterns.hpp"
#include "production_harness/text.hpp"

namespace talmosk::production_harness {
namespace {

// U+101E U+100A U+103A, the formal particle.
constexpr std::string_view kFormalParticle = "\xE1\x80\x9E\xE1\x80\x8A\xE1\x80\xBA";

bool line_asks_for_formal(std::string_view line) {
  static const std::array<const core::Regex*, 7> requests = {
      &harness_pattern("formal narration regex"), &harness_pattern("use formal regex"),
      &harness_pattern("written register regex"), &harness_pattern("dignified regex"),
      &harness_pattern("literary formal regex"),  &harness_pattern("formal ending label regex"),
      &harness_pattern("prefer formal regex")};
  static const core::Regex& particle_context = harness_pattern("formal particle context regex");
  static const core::Regex& use_prefer_default = harness_pattern("use prefer default regex");
  if (matches_any_pattern(requests, line)) return true;
  // Reached only when none of the seven request patterns matched. The line then needs the formal
  // particle itself plus matches of both the particle-context and use/prefer/default patterns, so
  // the particle alone is not enough.
  return line.find(kFormalParticle) != std::string_view::npos && particle_context.is_match(line) &&
         use_prefer_default.is_match(line);
}

bool line_expects_spoken(std::string_view line) {
  static const std::array<const core::Regex*, 9> direct = {
      &harness_pattern("avoid formal label regex"),   &harness_pattern("avoid subject formal regex"),
      &harness_pattern("avoid formal particle regex"), &harness_pattern("do not use formal regex"),
      &harness_pattern("stiff formal ending regex"),  &harness_pattern("mechanical subject regex"),
      &harness_pattern("omit subjects regex"),        &harness_pattern("drop subjects regex"),
      &harness_pattern("modern spoken endings regex")};
  static const core::Regex& colloquial = harness_pattern("colloquial informal regex");
  static const core::Regex& avoid_word = harness_pattern("avoid word regex");
  static const core::Regex& modern_spoken = harness_pattern("modern spoken regex");
  static const core::Regex& spoken_word = harness_pattern("spoken word regex");
  static const core::Regex& spoken_context = harness_pattern("spoken context regex");
  if (matches_any_pattern(direct, line)) return true;
  // A colloquial cue counts only when the same line does not also match the avoid-word pattern.
  if (colloquial.is_match(line) && !avoid_word.is_match(line)) return true;
  if (modern_spoken.is_match(line)) return true;
  return spoken_word.is_match(line) && spoken_context.is_match(line);
}

bool spoken_register_expected(std::string_view style) {
  static const core::Regex& dialogue_preference = harness_pattern("dialogue preference regex");
  static const core::Regex& scaffold = harness_pattern("register scaffold regex");
  // A formal preference overrides every spoken cue, so a style asking for formal in one line and
  // for spoken in another yields false.
  if (style_prefers_formal_register(style)) return false;
  for (std::string_view line : style_lines(style)) {
    if (is_register_contrast_line(line)) continue;
    if (line_expects_spoken(line)) return true;
  }
  if (dialogue_preference.is_match(join_style_lines(style))) return true;
  // With no cue at all, the answer is true unless the scaffold pattern matches the whole style
  // text, so spoken is the default.
  return !scaffold.is_match(style);
}

}  // namespace

bool is_register_contrast_line(std::string_view line) {
  static const core::Regex& avoid = harness_pattern("mixed register avoid regex");
  static const core::Regex& contrast = harness_pattern("mixed register contrast regex");
  // An avoid match takes precedence: such a line is never a contrast line, even when the contrast
  // pattern also matches.
  if (avoid.is_match(line)) return false;
  return contrast.is_match(line);
}

bool style_prefers_formal_register(std::string_view style) {
  static const core::Regex& avoid = harness_pattern("avoid regex");
  for (std::string_view line : style_lines(style)) {
    if (avoid.is_match(line) || is_register_contrast_line(line)) continue;
    if (line_asks_for_formal(line)) return true;
  }
  return false;
}

FormalEndingResult check_formal_endings(std::string_view style, std::string_view output_text,
                                        const OutputHarnessThresholds& thresholds) {
  static const core::Regex& formal_ending = harness_pattern("formal burmese ending regex");
  static const core::Regex& spoken_ending = harness_pattern("spoken burmese ending regex");
  FormalEndingResult result;
  result.formal_ending_count = count_matches(formal_ending, output_text);
  result.spoken_ending_count = count_matches(spoken_ending, output_text);
  // Both counts are kept even when no mismatch is reported. The comparison is strict, so with
  // min_formal_endings at 3, four formal against two spoken endings is flagged, but four against
  // four is not.
  result.register_mismatch = spoken_register_expected(style) &&
                             result.formal_ending_count >= thresholds.min_formal_endings &&
                             result.formal_ending_count > result.spoken_ending_count;
  return result;
}

}  // namespace talmosk::production_harness
