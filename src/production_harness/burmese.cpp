/*
 * Judges a translation whose target is Burmese and builds the Burmese chapter heading.
 * check_burmese_output is the entry point. It returns at once for empty output or a non-Burmese
 * target. Otherwise it blocks when no Myanmar script is present and passes the English word ratio
 * test to check_english_word_ratio. It warns when an English source heading is not carried over in
 * the Burmese form, or when Western digits appear in a heading. heading_form_message picks the
 * warning text from what the output opens with, quoting the heading that
 * format_myanmar_digits_chapter_heading builds through convert_digits_to_myanmar.
 */
#include "production_harness/burmese.hpp"

#include <fmt/format.h>

#include "core/regex.hpp"
#include "core/unicode.hpp"
#include "production_harness/chapter_heading_form.hpp"
#include "production_harness/patterns.hpp"
#include "production_harness/text.hpp"

namespace talmosk::production_harness {
namespace {

using core::Json;

// U+1021 U+1001 U+1014 U+103A U+1038, the Burmese word for chapter.
constexpr std::string_view kMyanmarChapterWord = "\xE1\x80\xA1\xE1\x80\x81\xE1\x80\x94\xE1\x80\xBA\xE1\x80\xB8";
// Longest first line, in code points, that a warning quotes whole. A longer line is cut to this
// many and an ellipsis is added.
constexpr std::size_t kQuotedHeadingCharacters = 40;

// The first line of the output as written, cut short for a message.
std::string written_first_line(std::string_view trimmed_output) {
  // Takes the text up to the first line feed, then trims it. With no line feed, find gives npos
  // and substr keeps the whole text.
  const std::string_view line = core::trim_white_space(trimmed_output.substr(0, trimmed_output.find('\n')));
  // Counts code points, not bytes, so a 40-character Burmese line of about 120 bytes is still
  // quoted whole. A 41-character line gives its first 40 plus U+2026.
  if (core::code_point_count(line) <= kQuotedHeadingCharacters) return std::string(line);
  return std::string(core::prefix_code_points(line, kQuotedHeadingCharacters)) + "\u2026";
}

// The heading-form warning names what the output's own heading lacks: a
// Burmese heading without its number in digits or without the dash after it,
// an English heading left untranslated, or (no heading at all) the form to use.
std::string heading_form_message(std::string_view source_text, std::string_view trimmed_output) {
  // Function-local statics: each pattern is looked up on the first call and the reference is
  // reused on later calls.
  static const core::Regex& english_heading = harness_pattern("english chapter heading");
  static const core::Regex& numbered = harness_pattern("burmese chapter number regex");
  // The expected heading reuses the source heading's own ASCII number, falling back to "1" when
  // none is found. "Chapter 12: The Storm" gives the Burmese heading with the Myanmar digits for
  // 12.
  const std::string expected =
      format_myanmar_digits_chapter_heading(english_chapter_heading_number(source_text).value_or("1"));
  const std::string written = written_first_line(trimmed_output);
  // The chapter word also means "room": a first line that ends a sentence (U+104B) is prose, not a heading.
  if (trimmed_output.starts_with(kMyanmarChapterWord) &&
      trimmed_output.substr(0, trimmed_output.find('\n')).find("\xE1\x81\x8B") == std::string_view::npos) {
    // The caller reaches this point only when the Burmese heading pattern failed. The numbered
    // pattern then decides which part is named as missing: the digits, or otherwise the " -".
    if (!numbered.is_match(trimmed_output)) {
      return fmt::format("Chapter heading '{}' has no number in digits; translated output should start like '{}'.",
                         written, expected);
    }
    return fmt::format("Chapter heading '{}' has no ' -' after its number; translated output should start like '{}'.",
                       written, expected);
  }
  // An output that still opens with an English heading gets its own first line quoted back, next
  // to the expected form.
  if (english_heading.is_match(trimmed_output)) {
    return fmt::format("Translated output keeps the English chapter heading '{}'; it should start like '{}'.", written,
                       expected);
  }
  // No heading form was found at all, so the message shows the heading for chapter 1 rather than
  // the source's number.
  return fmt::format("Source starts with an English chapter heading; translated output should start like '{}'.",
                     format_myanmar_chapter_heading(1));
}

}  // namespace

void convert_digits_to_myanmar(std::string_view text, std::string& out) {
  // Works byte by byte. ASCII digits are single bytes, and every other byte, including the parts
  // of multi-byte characters, is copied unchanged.
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      // U+1040 + digit: E1 81 80..89 in UTF-8.
      out += "\xE1\x81";
      // Example: '7' gives 0x80 + 7 = 0x87, so the bytes E1 81 87, which encode U+1047.
      out.push_back(static_cast<char>(0x80 + (c - '0')));
    } else {
      out.push_back(c);
    }
  }
}

std::string format_myanmar_chapter_heading(std::uint64_t number) {
  // to_string gives plain decimal ASCII digits, so 27 becomes "27" and then the two Myanmar
  // digits.
  return format_myanmar_digits_chapter_heading(std::to_string(number));
}

std::string format_myanmar_digits_chapter_heading(std::string_view digits) {
  std::string heading(kMyanmarChapterWord);
  heading += " (";
  // Appends straight into the heading being built. Any non-digit characters in `digits` pass
  // through unchanged.
  convert_digits_to_myanmar(digits, heading);
  heading += ") -";
  return heading;
}

void check_english_word_ratio(const EnglishWordStats& stats, std::uint64_t output_chars,
                              const OutputHarnessThresholds& thresholds, HarnessIssueList& issues) {
  // Raises nothing for empty output or for fewer words than min_words_for_ratio. Because the
  // comparison is negated, a NaN ratio also raises nothing, since any comparison with NaN is
  // false.
  if (output_chars == 0 || stats.total_words < thresholds.min_words_for_ratio ||
      !(stats.english_word_ratio > thresholds.english_ratio_limit)) {
    return;
  }
  // The payload carries the raw ratio and both word counts; the message shows the ratio as
  // whole_percent renders it.
  issues.push_back(make_blocked_harness_issue(
      "H_OUT_ENGLISH_RATIO_HIGH",
      fmt::format("English word ratio is high: {}% of output words.", whole_percent(stats.english_word_ratio)),
      Json{{"ratio", stats.english_word_ratio},
           {"englishWords", stats.english_words},
           {"totalWords", stats.total_words}}));
}

void check_burmese_output(std::string_view source_text, std::string_view output_text, std::string_view language_to,
                          std::uint64_t output_chars, const EnglishWordStats& stats,
                          const OutputHarnessThresholds& thresholds, HarnessIssueList& issues,
                          HarnessIssueList& warnings) {
  static const core::Regex& english_heading = harness_pattern("english chapter heading");
  static const core::Regex& burmese_heading = harness_pattern("burmese chapter heading regex");
  static const core::Regex& western_digits = harness_pattern("burmese western digit regex");
  // The target name alone selects these checks; the script of the output plays no part in that
  // choice.
  if (output_chars == 0 || !is_burmese_language_name(language_to)) return;

  // U+1000..U+109F is the Myanmar block. One code point from it anywhere in the output is enough
  // to pass.
  if (!core::has_code_point_in_range(output_text, 0x1000, 0x109F)) {
    issues.push_back(make_blocked_harness_issue(
        "H_OUT_NO_TARGET_SCRIPT",
        fmt::format("Target language is {}, but output contains no Burmese script.", language_to),
        Json{{"targetScript", "myanmar"}, {"languageTo", language_to}}));
  }
  // Runs whether or not the script check fired, so a mostly English output can receive both
  // blocking findings.
  check_english_word_ratio(stats, output_chars, thresholds, issues);

  const std::string_view trimmed_output = core::trim_white_space(output_text);
  const std::string_view trimmed_source = core::trim_white_space(source_text);
  // Both texts are trimmed first. The warning needs the source to match the English heading
  // pattern and the output to miss the Burmese one.
  if (english_heading.is_match(trimmed_source) && !burmese_heading.is_match(trimmed_output)) {
    warnings.push_back(
        make_warning_harness_issue("H_OUT_CHAPTER_HEADING", heading_form_message(trimmed_source, trimmed_output)));
  }
  // Does not look at the source: any match in the output warns, and the message's example is the
  // heading for 27. Both warnings share the code H_OUT_CHAPTER_HEADING, so one output can carry it
  // twice.
  if (western_digits.is_match(trimmed_output)) {
    warnings.push_back(make_warning_harness_issue(
        "H_OUT_CHAPTER_HEADING",
        fmt::format("Chapter heading uses Western digits in parentheses; use Myanmar numerals (e.g. '{}').",
                    format_myanmar_chapter_heading(27))));
  }
}

}  // namespace talmosk::production_harness
