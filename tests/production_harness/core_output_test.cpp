/*
 * Drives the core output checks on their own. Each run builds an OutputHarnessInput and an output
 * harness context from the same texts, lets run_core_output_checks append findings to the context,
 * then moves the issue and warning lists out. The tests pin codes, messages and meta for empty and
 * short output, truncation wording, and paragraph drift against the tolerance percent. They also
 * cover must-keep dictionary terms, prompt leaks and source echo, Style Bible do-not rules, and
 * repetition of character aliases.
 */
#include "production_harness/core_output.hpp"

#include <gtest/gtest.h>

#include "harness_test_support.hpp"

namespace talmosk::production_harness {
namespace core_output_test {

using core::Json;
using test::codes_of;
using test::paragraphs;

// The two finding lists moved out of the context after the checks run.
struct CoreRun {
  HarnessIssueList issues;
  HarnessIssueList warnings;
};

// Runs only the core checks, with an unknown target so no family speaks.
CoreRun run_core(const std::string& source, const std::string& output, bool revise,
                 std::optional<std::string> finish_reason = std::nullopt, std::string style = "literary",
                 std::vector<Json> dictionary = {}, std::vector<std::string> aliases = {},
                 std::vector<std::string> do_not_rules = {}, std::uint32_t tolerance = 10) {
  // Style, rules, dictionary and tolerance go into the input; revise goes both into the input and
  // into the context, which is built separately from the same texts.
  OutputHarnessInput input;
  input.source_text = source;
  input.output_text = output;
  input.style = style;
  input.do_not_rules = do_not_rules;
  input.project_dictionary = dictionary;
  input.thresholds.paragraph_tolerance_percent = tolerance;
  input.revise = revise;
  OutputHarnessContext context = init_output_harness_context(source, output, revise, finish_reason);
  run_core_output_checks(input, context, aliases);
  // The context is local to this call, so its lists are moved into the result.
  return {std::move(context.issues), std::move(context.warnings)};
}

// Codes in append order, so comparisons fix order too.
std::vector<std::string> codes(const HarnessIssueList& list) {
  std::vector<std::string> out;
  for (const HarnessIssue& issue : list) out.push_back(issue.code);
  return out;
}

// Five paragraphs of 91 characters each: 463 characters of source.
std::string long_source() { return paragraphs(5, std::string(89, 'x')); }

// With empty output and 463 source characters every length check fires: the ratio is 0/463,
// coverage is 0%, and all five paragraphs are dropped. Ten percent of five paragraphs is below
// one, yet one paragraph of difference is still allowed.
TEST(CoreOutputChecks, EmptyOutputOnATranslationRaisesEveryLengthFinding) {
  const CoreRun run = run_core(long_source(), "", false);
  EXPECT_EQ(codes(run.issues),
            (std::vector<std::string>{"H_OUT_EMPTY", "H_OUT_TRUNCATED", "H_OUT_PARAGRAPH_DRIFT"}));
  EXPECT_EQ(codes(run.warnings), (std::vector<std::string>{"H_OUT_SHORT_RATIO", "H_OUT_PARAGRAPH_SHORTFALL"}));
  EXPECT_EQ(run.warnings[0].message, "Translation is much shorter than source: output/source character ratio 0.00.");
  EXPECT_EQ(run.issues[1].message, "Translation covers only 0% of source length (0 vs 463 characters).");
  EXPECT_EQ(run.issues[2].message,
            "Paragraph structure changed beyond 10% tolerance: 5 paragraph difference from source, allowed 1.");
  EXPECT_EQ(harness_issue_to_json(run.warnings[1])["meta"],
            (Json{{"dropped", 5}, {"sourceParagraphs", 5}, {"outputParagraphs", 0}}));
}

TEST(CoreOutputChecks, RevisionRunsSkipTheTranslationOnlyChecks) {
  // A revision with empty output keeps only the empty-output issue; the length and paragraph
  // checks apply to translations.
  EXPECT_EQ(codes(run_core(long_source(), "", true).issues), (std::vector<std::string>{"H_OUT_EMPTY"}));
  // A token-limit finish reason is reported even in revision mode, after the empty-output issue,
  // with the reason quoted in the message.
  const CoreRun limited = run_core(long_source(), "", true, "MAX_TOKENS");
  EXPECT_EQ(codes(limited.issues), (std::vector<std::string>{"H_OUT_EMPTY", "H_OUT_TOKEN_LIMIT"}));
  EXPECT_EQ(limited.issues[1].message, "Provider reported a token-limit finish reason: MAX_TOKENS.");
}

TEST(CoreOutputChecks, LengthChecksNeedFourHundredSourceCharacters) {
  // 399 source characters is one short of the floor, so even a one-character output raises
  // nothing.
  const std::string source(399, 'a');
  EXPECT_TRUE(run_core(source, "b", false).warnings.empty());
  EXPECT_TRUE(run_core(source, "b", false).issues.empty());
  // Ratio exactly 0.35 is not short; coverage of exactly 0.32 is not the covers-only case.
  EXPECT_TRUE(run_core(std::string(400, 'a'), std::string(140, 'b'), false).warnings.empty());
  // The two calls show the two wordings: one gives the paragraph shortfall and the percent of
  // source length, the other gives both paragraph counts and the character coverage.
  EXPECT_EQ(describe_truncation(paragraphs(6, std::string(100, 'a')), std::string(200, 'b')),
            "Translation may be incomplete: 5 fewer paragraph(s) than source and 32% of source length.");
  EXPECT_EQ(describe_truncation(paragraphs(4, std::string(100, 'a')), paragraphs(2, std::string(120, 'b'))),
            "Translation has 2 paragraph(s) vs 4 in source (59% character coverage).");
}

// The allowance tracks the tolerance: 10% of 20 paragraphs allows 2, so 18 passes and 17 (3 off)
// drifts. With 3 paragraphs the allowance never drops below 1, even at 0%, so 1 of 3 (2 off)
// drifts. The shortfall warning comes with the 20-to-17 drift but not with 3-to-1.
TEST(CoreOutputChecks, ParagraphDriftAndShortfallFollowTheTolerance) {
  const struct {
    std::size_t source, output;
    std::uint32_t tolerance;
    std::vector<std::string> issues, warnings;
  } cases[] = {
      {3, 1, 10, {"H_OUT_PARAGRAPH_DRIFT"}, {}},
      {20, 18, 10, {}, {}},
      {20, 17, 10, {"H_OUT_PARAGRAPH_DRIFT"}, {"H_OUT_PARAGRAPH_SHORTFALL"}},
      {3, 1, 0, {"H_OUT_PARAGRAPH_DRIFT"}, {}},
  };
  for (const auto& c : cases) {
    const CoreRun run = run_core(paragraphs(c.source, "S"), paragraphs(c.output, "O"), false, std::nullopt,
                                 "literary", {}, {}, {}, c.tolerance);
    EXPECT_EQ(codes(run.issues), c.issues) << c.source << "/" << c.output;
    EXPECT_EQ(codes(run.warnings), c.warnings) << c.source << "/" << c.output;
  }
  // The message and meta report the configured 0% while the allowance stays 1.
  const CoreRun zero = run_core(paragraphs(3), paragraphs(1), false, std::nullopt, "literary", {}, {}, {}, 0);
  EXPECT_EQ(zero.issues[0].message,
            "Paragraph structure changed beyond 0% tolerance: 2 paragraph difference from source, allowed 1.");
  EXPECT_EQ(harness_issue_to_json(zero.issues[0])["meta"]["tolerancePercent"], 0);
}

// Terms are compared after normalising case and punctuation: golden-gate matches Golden Gate in
// the source, and golden,GATE in the output. Only Night Market is reported, by its id. A one-byte
// target, a mustKeep given as a string and a term absent from the source are never required.
TEST(CoreOutputChecks, MustKeepWorldTermsAreFoundThroughNormalisation) {
  const std::string source = "Aung met the Night Market keeper at the Golden Gate.";
  std::vector<Json> dictionary = {
      Json{{"id", 1}, {"sourceTerm", "Night Market"}, {"targetTerm", "\u100A\u1008\u1031\u1038"}, {"mustKeep", true}},
      Json{{"id", "g"}, {"sourceTerm", "golden-gate"}, {"targetTerm", "Golden Gate"}, {"mustKeep", true}},
      Json{{"sourceTerm", "keeper"}, {"targetTerm", "K"}, {"mustKeep", true}},  // one byte: never reported
      Json{{"sourceTerm", "Aung"}, {"targetTerm", "\u1021\u1031\u102C\u1004\u103A"}, {"mustKeep", "true"}},  // not the JSON true
      Json{{"sourceTerm", "Dragon"}, {"targetTerm", "\u1014\u1002\u102B\u1038"}, {"mustKeep", true}},   // not in the source
  };
  const CoreRun run = run_core(source, "golden,GATE appears but the market does not.", false, std::nullopt,
                               "literary", dictionary);
  ASSERT_EQ(codes(run.issues), (std::vector<std::string>{"H_OUT_WORLD_TARGET_MISSING"}));
  EXPECT_EQ(run.issues[0].message, "Confirmed world target term(s) missing from output: Night Market.");
  EXPECT_EQ(*run.issues[0].meta, (Json{{"missingTermIds", Json::array({1})}, {"missingCount", 1}}));

  // With five missing terms the message names the first three and counts the rest, while
  // missingCount gives all five.
  std::vector<Json> five;
  std::string many_source;
  for (int i = 1; i <= 5; ++i) {
    five.push_back(Json{{"id", i}, {"sourceTerm", "term" + std::to_string(i)}, {"targetTerm", "TT"}, {"mustKeep", true}});
    many_source += "term" + std::to_string(i) + " ";
  }
  const CoreRun many = run_core(many_source, "nothing kept", false, std::nullopt, "literary", five);
  EXPECT_EQ(many.issues[0].message,
            "Confirmed world target term(s) missing from output: term1, term2, term3 (+2 more).");
  EXPECT_EQ((*many.issues[0].meta)["missingCount"], 5);
}

TEST(CoreOutputChecks, PromptLeakEchoAndDoNotRules) {
  const std::string source(120, 'w');
  // Output that opens with Here is and then repeats the 120-character source raises a prompt-leak
  // issue and a source-echo warning.
  const CoreRun echo = run_core(source + " tail", "Here is " + source, false);
  EXPECT_EQ(codes(echo.issues), (std::vector<std::string>{"H_OUT_PROMPT_LEAK"}));
  EXPECT_EQ(codes(echo.warnings), (std::vector<std::string>{"H_OUT_SOURCE_ECHO"}));

  // Do-not rules match regardless of case and give one warning each, in rule order; a rule absent
  // from the output gives none. The last rule, deeply, yields no warning although the word
  // appears.
  const CoreRun rules = run_core("s", "She SIGHED deeply. Suddenly, and suddenly again.", true, std::nullopt,
                                 "literary", {}, {}, {"sighed", "Suddenly", "nothing here", "again", "deeply"});
  ASSERT_EQ(codes(rules.warnings), (std::vector<std::string>(3, "H_OUT_STYLE_DO_NOT")));
  EXPECT_EQ(rules.warnings[0].message, "Style Bible do-not rule may be violated: sighed");
  EXPECT_EQ(rules.warnings[2].message, "Style Bible do-not rule may be violated: again");
}

// Of the styles tried, Romance_Drama and drama are checked and literary is not. A window is two
// neighbouring paragraphs, and the first two paragraphs hold three mentions of Mya, which is
// enough.
TEST(CoreOutputChecks, NameRepetitionNeedsRomanceOrDramaAndThreeInAWindow) {
  const std::string output = "Mya smiled.\n\nMya laughed. Mya waved.\n\nLater.";
  const std::vector<std::string> aliases = {"Mya", "Ko", "X"};
  const CoreRun drama = run_core("s", output, true, std::nullopt, "Romance_Drama", {}, aliases);
  ASSERT_EQ(codes(drama.warnings), (std::vector<std::string>{"H_OUT_NAME_REPETITION"}));
  EXPECT_EQ(drama.warnings[0].message, "Possible mechanical character-name repetition near 'Mya'.");
  EXPECT_TRUE(run_core("s", output, true, std::nullopt, "literary", {}, aliases).warnings.empty());
  // Windows span two paragraphs: three single mentions in a row stay below the count.
  EXPECT_TRUE(run_core("s", "Mya.\n\nMya.\n\n\n\nMya.", true, std::nullopt, "drama", {}, aliases).warnings.empty());
  // The window joins its two paragraphs with one line feed: an alias holding
  // one is also counted where it spans the join, and matches never overlap.
  const std::vector<std::string> spanning = {"Mya\nKo"};
  // Joined, the two paragraphs read Mya, line feed, Ko Mya, line feed, Ko Mya, line feed, Ko:
  // three matches of the alias.
  EXPECT_EQ(codes(run_core("s", "Mya\nKo Mya\n\nKo Mya\nKo", true, std::nullopt, "drama", {}, spanning).warnings),
            (std::vector<std::string>{"H_OUT_NAME_REPETITION"}));
  // No window reaches three here: the first pair holds two matches, the second pair one.
  EXPECT_TRUE(run_core("s", "Mya\nKo Mya\n\nKo\n\nMya\nKo", true, std::nullopt, "drama", {}, spanning).warnings.empty());
  const std::vector<std::string> doubled = {"aa"};
  // Matches don't overlap: aaaaa holds two aa, one short of three.
  EXPECT_TRUE(run_core("s", "aaaaa\n\nx", true, std::nullopt, "drama", {}, doubled).warnings.empty());
  // aaaa gives two matches and aa one more across the join: three in the window.
  EXPECT_EQ(codes(run_core("s", "aaaa\n\naa", true, std::nullopt, "drama", {}, doubled).warnings),
            (std::vector<std::string>{"H_OUT_NAME_REPETITION"}));
}

}  // namespace core_output_test
}  // namespace talmosk::production_harness
