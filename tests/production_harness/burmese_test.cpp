/*
 * Exercises the Burmese output checks and the English-target check. A helper first builds an
 * output harness context from the texts, then hands its output_chars and english_word_stats to
 * check_burmese_output, so the counts the checks see come from that context. Tests compare issue
 * and warning codes, messages and meta in the order the checks append them. They also cover the
 * chapter-heading formatter and the digit converter.
 */
#include "production_harness/burmese.hpp"

#include <gtest/gtest.h>

#include "production_harness/english_target.hpp"

namespace talmosk::production_harness {
namespace burmese_test {

using core::Json;

// U+1021 U+1001 U+1014 U+103A U+1038, the Burmese chapter word.
constexpr const char* kChapterWord = "\u1021\u1001\u1014\u103A\u1038";

// Keeps the order in which findings were appended, so equality checks also pin their order.
std::vector<std::string> codes(const HarnessIssueList& list) {
  std::vector<std::string> out;
  for (const HarnessIssue& issue : list) out.push_back(issue.code);
  return out;
}

// The check fills issues and warnings as two separate lists, so each can be asserted on its own.
struct FamilyRun {
  HarnessIssueList issues;
  HarnessIssueList warnings;
};

// The context is built as a translation run (revise false) with no finish reason; the target
// defaults to Burmese.
FamilyRun run_burmese(const std::string& source, const std::string& output, const std::string& target = "Burmese") {
  const OutputHarnessContext context = init_output_harness_context(source, output, false, std::nullopt);
  FamilyRun run;
  check_burmese_output(source, output, target, context.output_chars, context.english_word_stats, {}, run.issues,
                       run.warnings);
  return run;
}

// Each token is followed by one space, so words(13, 7) gives 20 words, of which 13 are English.
std::string words(std::size_t english, std::size_t burmese) {
  std::string text;
  for (std::size_t i = 0; i < english; ++i) text += "word ";
  for (std::size_t i = 0; i < burmese; ++i) text += "\u1000 ";
  return text;
}

TEST(BurmeseChecks, ScriptAndEnglishRatio) {
  // Only six words in all, below the count at which the ratio is judged, and the single Myanmar
  // letter satisfies the script check.
  EXPECT_TRUE(run_burmese("s", "Latin text with one \u1000 letter").issues.empty());
  // 13 of 20 words are English: ratio 0.65, shown as 65% in the message and as the raw ratio in
  // meta.
  const FamilyRun high = run_burmese("s", words(13, 7));
  ASSERT_EQ(codes(high.issues), (std::vector<std::string>{"H_OUT_ENGLISH_RATIO_HIGH"}));
  EXPECT_EQ(high.issues[0].message, "English word ratio is high: 65% of output words.");
  EXPECT_EQ(*high.issues[0].meta, (Json{{"ratio", 0.65}, {"englishWords", 13}, {"totalWords", 20}}));
  // Dropping one Burmese word leaves 19 words, and the ratio is then not judged at all, although
  // 13/19 is higher than 0.65.
  EXPECT_TRUE(run_burmese("s", words(13, 6)).issues.empty());  // 19 words
  EXPECT_TRUE(run_burmese("s", words(6, 14)).issues.empty());  // exactly 0.3
  // A target written with surrounding spaces is still taken as Burmese, while the message and meta
  // quote it as given; the missing-script issue is appended before the ratio issue.
  const FamilyRun english = run_burmese("s", words(20, 0), " my ");
  EXPECT_EQ(codes(english.issues), (std::vector<std::string>{"H_OUT_NO_TARGET_SCRIPT", "H_OUT_ENGLISH_RATIO_HIGH"}));
  EXPECT_EQ(english.issues[0].message, "Target language is  my , but output contains no Burmese script.");
  EXPECT_EQ(*english.issues[0].meta, (Json{{"targetScript", "myanmar"}, {"languageTo", " my "}}));
  // With an empty target neither check fires, even for twenty English words.
  EXPECT_TRUE(run_burmese("s", words(20, 0), "").issues.empty());
}

// Heading-form messages build their example from the source's chapter number, and full-width
// parentheses count like ASCII ones. Output with no heading at all is judged against the
// chapter-one form. A source whose heading is spelled out, or does not open the text, gets no
// warning.
TEST(BurmeseChecks, ChapterHeadings) {
  const std::string chapter = kChapterWord;
  const struct {
    std::string source;
    std::string output;
    std::vector<std::string> messages;
  } cases[] = {
      {"CHAPTER 12\n\nText", chapter + " \u1041\u1042 - \u1000", {}},
      {"chapter12 text", chapter + "\u1041\u1042-", {}},
      {"Chapter 12", chapter + " (12) - \u1000",
       {"Chapter heading uses Western digits in parentheses; use Myanmar numerals (e.g. '" + chapter +
        " (\u1042\u1047) -')."}},
      // The heading-form warning names what the heading written lacks, and the form for this chapter.
      {"Chapter 12", chapter + " (12) \u1000",
       {"Chapter heading '" + chapter + " (12) \u1000' has no ' -' after its number; translated output should start "
            "like '" + chapter + " (\u1041\u1042) -'.",
        "Chapter heading uses Western digits in parentheses; use Myanmar numerals (e.g. '" + chapter +
            " (\u1042\u1047) -')."}},
      {"Chapter 1\n\nIt is a truth.", chapter + " (\u1041)\n\n\u1000",
       {"Chapter heading '" + chapter + " (\u1041)' has no ' -' after its number; translated output should start "
            "like '" + chapter + " (\u1041) -'."}},
      {"Chapter 3", chapter + " \u101E\u102F\u1036\u1038 -\n\n\u1000",
       {"Chapter heading '" + chapter + " \u101E\u102F\u1036\u1038 -' has no number in digits; translated output "
            "should start like '" + chapter + " (\u1043) -'."}},
      {"Chapter 3", "Chapter 3\n\n\u1000",
       {"Translated output keeps the English chapter heading 'Chapter 3'; it should start like '" + chapter +
        " (\u1043) -'."}},
      {"Chapter 3", "\u1000\u1001",
       {"Source starts with an English chapter heading; translated output should start like '" + chapter +
        " (\u1041) -'."}},
      // The chapter word opening a sentence is the word for a room: no heading was written.
      {"Chapter 3", chapter + "\u1011\u1032\u101E\u102D\u102F\u1037 \u101D\u1004\u103A\u101C\u102C\u101E\u100A\u103A\u104B",
       {"Source starts with an English chapter heading; translated output should start like '" + chapter +
        " (\u1041) -'."}},
      {"Chapter 12", chapter + " \uFF0812\uFF09 - \u1000",
       {"Chapter heading uses Western digits in parentheses; use Myanmar numerals (e.g. '" + chapter +
        " (\u1042\u1047) -')."}},
      {"Chapter Three", "\u1000", {}},
      {"Prologue. Chapter 1", "\u1000", {}},
  };
  // Only the warning messages are compared, in order; issues from the same run are not asserted.
  for (const auto& c : cases) {
    const FamilyRun run = run_burmese(c.source, c.output);
    std::vector<std::string> messages;
    for (const HarnessIssue& warning : run.warnings) messages.push_back(warning.message);
    EXPECT_EQ(messages, c.messages) << c.source << " | " << c.output;
  }
  // The heading is the chapter word, a space, the number in Myanmar digits inside parentheses,
  // then a trailing ' -'.
  EXPECT_EQ(format_myanmar_chapter_heading(1), chapter + " (\u1041) -");
  // The converter appends to its output argument rather than replacing it: the leading x survives,
  // letters pass through, and each ASCII digit becomes a Myanmar digit.
  std::string converted = "x";
  convert_digits_to_myanmar("a09", converted);
  EXPECT_EQ(converted, "xa\u1040\u1049");
}

// Only ASCII letters count as Latin for an English target, so full-width and accented letters
// leave the output blocked. English, en and British English are checked as English targets, while
// en-US lets Thai output through; whitespace-only output raises nothing here.
TEST(EnglishTargetChecks, OnlyAsciiLettersCount) {
  const struct {
    const char* output;
    const char* target;
    bool blocked;
  } cases[] = {
      {"\u1000\u1001 with a name Mya", "English", false},
      {"123 -- !!", "English", true},
      {"\uFF21\uFF22\uFF23", "en", true},
      {"\u00e9\u00e0\u00fc", "British English", true},
      {"\u0E01\u0E02", "en-US", false},
      {"   ", "English", false},
  };
  for (const auto& c : cases) {
    HarnessIssueList issues;
    const OutputHarnessContext context = init_output_harness_context("s", c.output, false, std::nullopt);
    check_english_target_output(c.output, c.target, context.output_chars, issues);
    EXPECT_EQ(issues.size(), c.blocked ? 1u : 0u) << c.output << " / " << c.target;
  }
  HarnessIssueList issues;
  // Calling the check directly with a character count of 3 pins the exact message and meta of a
  // blocked output.
  check_english_target_output("123", "English", 3, issues);
  EXPECT_EQ(issues[0].message, "Target language is English, but output contains no Latin letters.");
  EXPECT_EQ(*issues[0].meta, (Json{{"targetScript", "latin"}, {"languageTo", "English"}}));
}

}  // namespace burmese_test
}  // namespace talmosk::production_harness
