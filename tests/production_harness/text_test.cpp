/*
 * Tests the text helpers that the harness checks share: normalisation, word splitting, the
 * romance-or-drama style test, paragraph counting, positional similarity, the paragraph allowance,
 * and regex patterns looked up by name. Each case pins behaviour at an edge, such as combining
 * marks, Greek final sigma, CRLF line ends, punctuation-only text or a zero tolerance.
 */
#include "production_harness/text.hpp"

#include <gtest/gtest.h>

#include "core/regex.hpp"
#include "production_harness/patterns.hpp"

namespace talmosk::production_harness {
namespace text_test {

// Each run of punctuation or spaces becomes one space, the ends are trimmed, and letters are
// lowercased with final sigma written as such. Punctuation-only text normalises to the empty
// string.
TEST(HarnessText, NormalizeLowerCasesAndKeepsOnlyLetterAndNumberRuns) {
  const struct {
    const char* text;
    const char* normalized;
  } cases[] = {
      {"Hello,   World!", "hello world"},
      {" ,.;! ", ""},
      {"well-known O'Brien 42 Caf\u00e9", "well known o brien 42 caf\u00e9"},
      // U+1000 U+102C U+1038: the vowel sign and the tone mark are marks, so
      // only the consonant stays.
      {"\u1000\u102C\u1038", "\u1000"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_harness_text(c.text), c.normalized) << c.text;
}

// Hyphens and straight apostrophes stay inside words, and a lone hyphen is a word of its own. A
// curly apostrophe splits, so "it" and "s" come apart. Final punctuation is dropped.
TEST(HarnessText, WordsKeepHyphensAndStraightApostrophes) {
  const auto words = harness_words("Well-known O'Brien said - it\u2019s done.");
  const std::vector<std::string_view> expected = {"Well-known", "O'Brien", "said", "-", "it", "s", "done"};
  EXPECT_EQ(words, expected);
}

// The style only has to contain "drama" in any case, so "MELODRAMATIC" matches. An empty style
// does not.
TEST(HarnessText, RomanceOrDramaIsASubstringTestInAnyCase) {
  EXPECT_TRUE(is_romance_or_drama("romance_drama"));
  EXPECT_TRUE(is_romance_or_drama("MELODRAMATIC"));
  EXPECT_FALSE(is_romance_or_drama("literary"));
  EXPECT_FALSE(is_romance_or_drama(""));
}

// Only two or more consecutive line feeds separate paragraphs, so "a\n\n\nb" is two. CRLF pairs
// and a single line feed do not split, and whitespace-only text has no paragraphs.
TEST(HarnessText, ParagraphsSplitOnlyAtTwoLineFeeds) {
  const struct {
    const char* text;
    std::uint64_t count;
  } cases[] = {{"", 0}, {" \n\n \t", 0}, {"a\n\n\n\nb", 2}, {"a\n\n\nb", 2}, {"a\r\n\r\nb", 1}, {"a\nb", 1}};
  for (const auto& c : cases) EXPECT_EQ(count_paragraphs(c.text), c.count) << c.text;
}

// Normalised characters are compared at equal positions over the longer length. "one two three
// four" against "...fours" matches 18 of 19. A one-word prefix shifts every character, so nothing
// matches. An empty or punctuation-only side gives 0.
TEST(HarnessText, PositionalSimilarityWalksWithoutAlignment) {
  EXPECT_EQ(positional_similarity("one two three four", "zero one two three four"), 0.0);
  EXPECT_DOUBLE_EQ(positional_similarity("one two three four", "one two three fours"), 18.0 / 19.0);
  EXPECT_EQ(positional_similarity("Same text.", "same, TEXT"), 1.0);
  EXPECT_EQ(positional_similarity("text", ""), 0.0);
  EXPECT_EQ(positional_similarity("text", "?!"), 0.0);
}

TEST(HarnessText, ParagraphAllowanceTakesTheFractionFirst) {
  EXPECT_EQ(allowed_paragraph_delta(3, 10), 1u);
  EXPECT_EQ(allowed_paragraph_delta(20, 10), 2u);
  EXPECT_EQ(allowed_paragraph_delta(12, 10), 2u);
  EXPECT_EQ(allowed_paragraph_delta(25, 10), 3u);
  EXPECT_EQ(allowed_paragraph_delta(0, 10), 1u);
  EXPECT_EQ(allowed_paragraph_delta(100, 7), 8u);  // 100 * 0.07 is just above 7
  EXPECT_EQ(allowed_paragraph_delta(300, 0), 3u);  // 0 % counts as 1 %
}

// The dialogue pattern needs an opening curly quote after optional leading spaces at the very
// start. A closing quote or a dash does not count. The leak pattern ignores case and also matches
// on a later line.
TEST(HarnessText, SharedPatternsReadTheTextEnds) {
  const core::Regex& dialogue = harness_pattern("dialogue run regex");
  EXPECT_TRUE(dialogue.is_match("  \u201cHello"));
  EXPECT_FALSE(dialogue.is_match("\u201dHello"));
  EXPECT_FALSE(dialogue.is_match("- Hello"));
  EXPECT_FALSE(dialogue.is_match("Narration\n\u201cHello"));  // ^ is the start of the text only
  const core::Regex& leak = harness_pattern("prompt leak regex");
  EXPECT_TRUE(leak.is_match("HERE'S the chapter"));
  EXPECT_TRUE(leak.is_match("Body text\n#  CURRENT TASK"));
  EXPECT_FALSE(leak.is_match("She read the translation aloud."));
}

TEST(HarnessText, WordBoundaryFallsBetweenALetterAndItsVowelSign) {
  // U+1000 is a letter, U+102C a spacing vowel sign (Mc): not a word character.
  const auto boundary = core::Regex::compile("\\x{1000}\\b", {.dollar_end_only = true});
  ASSERT_TRUE(boundary);
  EXPECT_TRUE(boundary->is_match("\u1000\u102C"));
  EXPECT_FALSE(boundary->is_match("\u1000\u1001"));
}

}  // namespace text_test
}  // namespace talmosk::production_harness
