/*
 * Tests the German output checks: the fixed word lists, the per-word classification in
 * count_german_english_leakage, and check_german_output. That check sorts its findings into
 * blocking issues and warnings. run_german builds the output context and collects both lists into
 * a FamilyRun, so one call can be inspected for either kind. repeat_words builds space-separated
 * runs of one word for the leakage-ratio cases.
 */
#include "production_harness/german.hpp"

#include <gtest/gtest.h>

#include "production_harness/german_leakage.hpp"
#include "production_harness/patterns.hpp"

namespace talmosk::production_harness {
namespace german_test {

using core::Json;

struct FamilyRun {
  HarnessIssueList issues;
  HarnessIssueList warnings;
};

FamilyRun run_german(const std::string& source, const std::string& output, const std::string& target = "German") {
  const OutputHarnessContext context = init_output_harness_context(source, output, false, std::nullopt);
  FamilyRun run;
  check_german_output(source, output, target, context.output_chars, {}, run.issues, run.warnings);
  return run;
}

std::string repeat_words(const std::string& word, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += word + " ";
  return text;
}

// Pins the size of each of the three lists, so adding or removing a word changes these counts.
TEST(GermanLeakage, TheWordSetsHoldTheirListedWords) {
  const GermanWordSets& sets = german_word_sets();
  EXPECT_EQ(sets.german_function_words.size(), 254u);
  EXPECT_EQ(sets.english_function_words.size(), 115u);
  EXPECT_EQ(sets.english_news_words.size(), 18u);
}

// Every input is a single word, so total_words is one and the word lands in at most one of the two
// counts. An umlaut makes 'Häuser' German but not all-caps 'ÄRGER'. Short words such as 'to', 'an'
// and 'am' count as German. 'walked' and 'speaking' leak, but 'used', 'sing' and 'running' do not.
// Digits, dashes, 'Café' and Thai letters count as neither, and surrounding quotes do not stop
// 'Abstimmung' from counting as German.
TEST(GermanLeakage, EachWordIsJudgedByUmlautSetsSuffixesAndInflections) {
  const struct {
    const char* word;
    std::uint64_t german, leak;
  } cases[] = {
      {"Hause", 0, 0},      {"H\u00e4user", 1, 0},    {"\u00c4RGER", 0, 0},    {"the", 0, 1},
      {"I", 0, 1},          {"said", 0, 1},           {"to", 1, 0},            {"her", 1, 0},
      {"an", 1, 0},         {"am", 1, 0},             {"walked", 0, 1},        {"speaking", 0, 1},
      {"used", 0, 0},       {"sing", 0, 0},           {"running", 0, 0},       {"Zeitung", 1, 0},
      {"freundlich", 1, 0}, {"'Abstimmung'", 1, 0},   {"Caf\u00e9", 0, 0},     {"12", 0, 0},
      {"--", 0, 0},         {"\u0E01\u0E02", 0, 0},
  };
  for (const auto& c : cases) {
    const GermanLeakageStats stats = count_german_english_leakage(c.word);
    EXPECT_EQ(stats.german_words, c.german) << c.word;
    EXPECT_EQ(stats.leak_words, c.leak) << c.word;
    EXPECT_EQ(stats.total_words, 1u) << c.word;
  }
}

// Cyrillic output for a German target is one blocking issue. Nineteen copies of 'the' raise
// nothing, even though each word leaks. Seven leaks out of twenty words give 0.35 and block, while
// six out of twenty give exactly 0.3 and pass, so the limit is strictly above 0.3. 'Haus' is not
// counted as German, so germanWords is 0. An English 'Chapter 12' source wants output starting
// with 'Kapitel'. '12. Kapitel' warns, and a source without such a heading raises nothing.
TEST(GermanChecks, ScriptLeakageAndHeading) {
  EXPECT_TRUE(run_german("s", "", "German").issues.empty());
  EXPECT_TRUE(run_german("s", "\u0E01\u0E02", "Thai").issues.empty());
  const FamilyRun cyrillic = run_german("s", "\u0414\u0430 \u043d\u0435\u0442");
  ASSERT_EQ(cyrillic.issues.size(), 1u);
  EXPECT_EQ(cyrillic.issues[0].code, "H_OUT_NO_TARGET_SCRIPT");
  EXPECT_EQ(cyrillic.issues[0].message,
            "Target language is German, but output contains no German script (Latin letters with umlauts).");
  EXPECT_EQ(*cyrillic.issues[0].meta, (Json{{"targetScript", "latin"}, {"languageTo", "German"}}));

  EXPECT_TRUE(run_german("s", repeat_words("the", 19)).issues.empty());
  const FamilyRun leak = run_german("s", repeat_words("the", 7) + repeat_words("Haus", 13));
  ASSERT_EQ(leak.issues.size(), 1u);
  EXPECT_EQ(leak.issues[0].message,
            "Untranslated English detected in German output: 35% of words look like English leakage (7/20).");
  EXPECT_EQ(*leak.issues[0].meta, (Json{{"ratio", 0.35}, {"leakWords", 7}, {"germanWords", 0}, {"totalWords", 20}}));
  EXPECT_TRUE(run_german("s", repeat_words("the", 6) + repeat_words("Haus", 14)).issues.empty());  // exactly 0.3

  EXPECT_TRUE(run_german("Chapter 12 begins", "Kapitel 12 beginnt").warnings.empty());
  ASSERT_EQ(run_german("Chapter 12 begins", "12. Kapitel").warnings.size(), 1u);
  EXPECT_EQ(run_german("Chapter 12 begins", "12. Kapitel").warnings[0].message,
            "Source starts with an English chapter heading; translated output should start like 'Kapitel 1'.");
  EXPECT_TRUE(run_german("It begins", "12. Kapitel").warnings.empty());
}

}  // namespace german_test
}  // namespace talmosk::production_harness
