/*
 * Appends editorial warnings about a Burmese translation of English text to the caller's list.
 * Each warning is built by make_warning_harness_issue, and counted findings carry their count as
 * JSON detail. The register check, which calls check_formal_endings, and the kinship check run for
 * every style. The emotion-label, dialogue-ending and dialogue-run checks run only when
 * is_romance_or_drama accepts the style, and each compares a count with a fixed limit defined
 * here.
 */
#include "production_harness/en_mm_editorial.hpp"

#include <fmt/format.h>

#include "core/regex.hpp"
#include "production_harness/formal_endings.hpp"
#include "production_harness/patterns.hpp"
#include "production_harness/text.hpp"

namespace talmosk::production_harness {
namespace {

using core::Json;

// U+1021 U+1018 U+102D U+102F U+1038 (grandfather) and U+1021 U+1016 U+1031 (father).
constexpr std::string_view kGrandfatherTerm = "\xE1\x80\xA1\xE1\x80\x98\xE1\x80\xAD\xE1\x80\xAF\xE1\x80\xB8";
constexpr std::string_view kFatherTerm = "\xE1\x80\xA1\xE1\x80\x96\xE1\x80\xB1";

// Limits are exclusive: a finding needs more than the limit, so four emotion labels, six dialogue
// endings or a fifth consecutive dialogue paragraph.
constexpr std::size_t kMaxDirectEmotionLabels = 3;
constexpr std::size_t kMaxRepetitiveDialogueEndings = 5;
constexpr std::size_t kMaxQuoteOpenedParagraphs = 4;

// Counts consecutive paragraphs that match the dialogue pattern, and any other paragraph resets
// the count to zero. A match arriving when the run already holds four returns true, so if
// paragraphs 1 to 4 match the run reaches 4, and a matching fifth paragraph returns true.
bool has_long_dialogue_run(std::string_view output_text) {
  static const core::Regex& dialogue_run = harness_pattern("dialogue run regex");
  std::size_t run = 0;
  for (std::string_view paragraph : split_paragraphs(output_text)) {
    if (!dialogue_run.is_match(paragraph)) {
      run = 0;
    } else if (run >= kMaxQuoteOpenedParagraphs) {
      return true;
    } else {
      ++run;
    }
  }
  return false;
}

}  // namespace

void check_en_mm_editorial(std::string_view source_text, std::string_view output_text, std::string_view language_to,
                           std::string_view style, const OutputHarnessThresholds& thresholds,
                           std::uint64_t output_chars, HarnessIssueList& warnings) {
  // These function-local statics look each pattern up once, on the first call, and reuse it
  // afterwards.
  static const core::Regex& dad_father = harness_pattern("dad father regex");
  static const core::Regex& direct_emotion = harness_pattern("direct emotion regex");
  static const core::Regex& dialogue_ending = harness_pattern("repetitive dialogue ending regex");
  // Both early exits come before any counting, so an empty output or a non-Burmese target adds
  // nothing, whatever the style.
  if (output_chars == 0 || !is_burmese_language_name(language_to)) return;

  const FormalEndingResult endings = check_formal_endings(style, output_text, thresholds);
  if (endings.register_mismatch) {
    warnings.push_back(make_warning_harness_issue(
        "H_OUT_FORMAL_ENDINGS",
        fmt::format("Mechanical subject + '-\xE1\x80\x9E\xE1\x80\x8A\xE1\x80\xBA' narration may be overriding style: "
                    "found {} '-\xE1\x80\x9E\xE1\x80\x8A\xE1\x80\xBA' endings vs {} spoken "
                    "'-\xE1\x80\x90\xE1\x80\x9A\xE1\x80\xBA' endings.",
                    endings.formal_ending_count, endings.spoken_ending_count),
        Json{{"formalEndingCount", endings.formal_ending_count},
             {"spokenEndingCount", endings.spoken_ending_count}}));
  }
  // Flags only when the grandfather term appears and the father term is wholly absent; an output
  // holding both terms is not flagged.
  if (dad_father.is_match(source_text) && output_text.find(kGrandfatherTerm) != std::string_view::npos &&
      output_text.find(kFatherTerm) == std::string_view::npos) {
    warnings.push_back(make_warning_harness_issue(
        "H_OUT_KINSHIP_DAD", "Possible kinship mistranslation: source uses Dad/Father but output uses '" +
                                 std::string(kGrandfatherTerm) + "' without '" + std::string(kFatherTerm) + "'."));
  }
  // This gate comes after the register and kinship checks, so those two apply to every style.
  if (!is_romance_or_drama(style)) return;

  const std::size_t emotion_labels = count_matches(direct_emotion, output_text);
  if (emotion_labels > kMaxDirectEmotionLabels) {
    warnings.push_back(make_warning_harness_issue(
        "H_OUT_EMOTION_LABELS",
        "Repeated direct emotion labels detected; romance/drama prose may need more embodied emotional phrasing.",
        Json{{"directEmotionCount", emotion_labels}}));
  }
  const std::size_t dialogue_endings = count_matches(dialogue_ending, output_text);
  if (dialogue_endings > kMaxRepetitiveDialogueEndings) {
    warnings.push_back(make_warning_harness_issue(
        "H_OUT_DIALOGUE_ENDINGS",
        "Dialogue endings may be repetitive for romance/drama; consider relationship-specific variation.",
        Json{{"repetitiveDialogueEndingCount", dialogue_endings}}));
  }
  if (has_long_dialogue_run(output_text)) {
    warnings.push_back(make_warning_harness_issue(
        "H_OUT_DIALOGUE_RUN",
        "Long dialogue-only run may need light narration or emotional beats for romance/drama style."));
  }
}

}  // namespace talmosk::production_harness
