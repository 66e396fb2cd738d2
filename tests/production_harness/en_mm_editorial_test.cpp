/*
 * Tests the English-to-Burmese editorial warnings: the formal-ending counter and its style-driven
 * register check, the kinship check, and the romance and drama checks on emotion labels, question
 * endings and dialogue runs. Each editorial case builds an output context and passes its
 * output_chars to check_en_mm_editorial, which appends only warnings. The codes helper flattens
 * those warnings so a whole expected list can be compared at once. The formal-ending tests call
 * check_formal_endings directly on text built by sentences.
 */
#include "production_harness/en_mm_editorial.hpp"

#include <gtest/gtest.h>

#include "production_harness/formal_endings.hpp"

namespace talmosk::production_harness {
namespace en_mm_editorial_test {

using core::Json;

// The particles by code point: formal U+101E U+100A U+103A, spoken U+1010 U+101A U+103A.
const std::string kFormal = "\u101E\u100A\u103A";
const std::string kSpoken = "\u1010\u101A\u103A";
const std::string kSection = "\u104B";  // the Burmese full stop
const std::string kGrandfather = "\u1021\u1018\u102D\u102F\u1038";
const std::string kFather = "\u1021\u1016\u1031";

// Builds count sentences, each made of one consonant, the given ending, the full stop and a space,
// so every ending sits before a delimiter; a count of zero gives an empty string.
std::string sentences(const std::string& ending, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\u1000" + ending + kSection + " ";
  return text;
}

std::vector<std::string> codes(const HarnessIssueList& list) {
  std::vector<std::string> out;
  for (const HarnessIssue& issue : list) out.push_back(issue.code);
  return out;
}

// Runs the editorial check with an empty dictionary and a target that defaults to Burmese. The
// context is built with false and no finish reason, and only its output_chars is passed on.
HarnessIssueList editorial(const std::string& source, const std::string& output, const std::string& style,
                           const std::string& target = "Burmese") {
  HarnessIssueList warnings;
  const OutputHarnessContext context = init_output_harness_context(source, output, false, std::nullopt);
  check_en_mm_editorial(source, output, target, style, {}, context.output_chars, warnings);
  return warnings;
}

TEST(FormalEndings, EndingsAreCountedWithTheirDelimiter) {
  // After a formal ending, a space, a straight quote and the text end each act as a delimiter,
  // giving three. The spoken ending before a closing curly quote counts once.
  const FormalEndingResult counts =
      check_formal_endings("", "\u1000\u1037" + kFormal + " \u1000" + kFormal + "\"" + " \u1000" + kFormal + "x " +
                                   "\u1000" + kSpoken + "\u201D \u1000" + kFormal,
                           {});
  EXPECT_EQ(counts.formal_ending_count, 3u);  // the one glued to a letter does not count; text end does
  EXPECT_EQ(counts.spoken_ending_count, 1u);
}

// Each case puts the formal sentences before the spoken ones, so the formal count must equal
// c.formal. With no style, three formal and no spoken endings mismatch, while two formal endings,
// or four of each, do not. The mismatch is turned on by 'Keep dialogue colloquial', 'Spoken
// register for dialogue', camel-case 'dialoguePreference: colloquial', 'Avoid default narration
// ending' and '-ending Endings' with a capital E. It stays off for the lower-case, spaced or other
// wordings shown.
TEST(FormalEndings, TheStyleDecidesWhetherTheSpokenRegisterIsExpected) {
  const struct {
    std::string style;
    std::size_t formal, spoken;
    bool mismatch;
  } cases[] = {
      {"", 3, 0, true},
      {"", 2, 0, false},
      {"", 4, 4, false},
      {"Use formal narration throughout.", 5, 0, false},
      {"Default narration ending: " + kFormal, 5, 0, false},
      {"Avoid default narration ending: " + kFormal, 5, 0, true},
      {"Formal narration vs spoken dialogue", 5, 0, false},
      {"Formal narration vs spoken dialogue\nKeep dialogue colloquial", 5, 0, true},
      {"Formal narration vs spoken dialogue\nAvoid colloquial slang", 5, 0, false},
      {"Formal narration vs spoken dialogue; prefer natural spoken endings", 5, 0, false},
      {"Formal narration vs spoken dialogue\nSpoken register for dialogue", 5, 0, true},
      {"Formal narration vs spoken dialogue\nspoken", 5, 0, false},
      {"Formal narration vs spoken dialogue. dialoguePreference: colloquial", 5, 0, true},
      {"Formal narration vs spoken dialogue. Dialogue preference: colloquial", 5, 0, false},
      {"-" + kFormal + " endings", 5, 0, false},
      {"-" + kFormal + " Endings", 5, 0, true},
  };
  for (const auto& c : cases) {
    const FormalEndingResult result =
        check_formal_endings(c.style, sentences(kFormal, c.formal) + sentences(kSpoken, c.spoken), {});
    EXPECT_EQ(result.register_mismatch, c.mismatch) << c.style;
    EXPECT_EQ(result.formal_ending_count, c.formal) << c.style;
  }
}

// The output holds kGrandfather. A 'Daddy' source without kFather in the output warns, and adding
// kFather silences the warning. 'Dadaism' raises nothing, so the letters alone do not trigger it.
// Blank output and a Thai target raise nothing, while 'MYANMAR' and 'my' both work as Burmese
// target names.
TEST(EnMmEditorial, GatesAndKinship) {
  const std::string output = "\u1000" + kGrandfather + kSection;
  EXPECT_EQ(codes(editorial("Daddy came home.", output, "literary")), (std::vector<std::string>{"H_OUT_KINSHIP_DAD"}));
  EXPECT_TRUE(editorial("Daddy came home.", output + kFather, "literary").empty());
  EXPECT_TRUE(editorial("Dadaism came home.", output, "literary").empty());
  EXPECT_TRUE(editorial("Dad.", "  ", "literary").empty());
  EXPECT_TRUE(editorial("Dad.", output, "literary", "Thai").empty());
  EXPECT_EQ(editorial("Dad.", output, "literary", "MYANMAR").size(), 1u);
  EXPECT_EQ(editorial("Dad.", output, "literary", "my").size(), 1u);
  EXPECT_EQ(editorial("Dad.", output, "literary")[0].message,
            "Possible kinship mistranslation: source uses Dad/Father but output uses '" + kGrandfather +
                "' without '" + kFather + "'.");
}

// Three formal sentences in a literary style are enough to warn. The message and the meta both
// carry the formal count of three and the spoken count of zero.
TEST(EnMmEditorial, FormalEndingsWarningCarriesBothCounts) {
  const HarnessIssueList warnings = editorial("s", sentences(kFormal, 3), "literary");
  ASSERT_EQ(codes(warnings), (std::vector<std::string>{"H_OUT_FORMAL_ENDINGS"}));
  EXPECT_EQ(warnings[0].message, "Mechanical subject + '-" + kFormal + "' narration may be overriding style: found 3 '-" +
                                     kFormal + "' endings vs 0 spoken '-" + kSpoken + "' endings.");
  EXPECT_EQ(*warnings[0].meta, (Json{{"formalEndingCount", 3}, {"spokenEndingCount", 0}}));
}

// Each row must give exactly its codes under 'Romance_Drama' and none under 'literary'. Three
// labels pass and four warn. Two long labels plus one short label stay silent, so a long label is
// not counted again as a short one. Five question endings pass and six warn. Four quoted
// paragraphs pass and twelve warn. An unquoted paragraph between two runs of four breaks the run,
// and quoted lines split by single newlines do not warn.
TEST(EnMmEditorial, RomanceAndDramaChecksCountLabelsEndingsAndDialogueRuns) {
  // U+1005 U+102D U+1010 U+103A U+1000 U+103B U+1031 U+1014 U+1015 U+103A (+ U+1019 U+103E U+102F): the longer
  // label counts once.
  const std::string label = "\u1005\u102D\u1010\u103A\u1000\u103B\u1031\u1014\u1015\u103A";
  const std::string long_label = label + "\u1019\u103E\u102F";
  const std::string ending = "\u101C\u102C\u1038";  // a question ending
  // Joins n copies with no separator, so any spacing must be part of the piece itself.
  const auto repeat = [](const std::string& piece, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += piece;
    return text;
  };
  const struct {
    std::string output;
    std::vector<std::string> codes;
  } cases[] = {
      {repeat(label + " ", 3), {}},
      {repeat(label + " ", 4), {"H_OUT_EMOTION_LABELS"}},
      {repeat(long_label + " ", 2) + repeat(label + " ", 1), {}},
      {repeat("\u1000" + ending + "? ", 5), {}},
      {repeat("\u1000" + ending + "? ", 6), {"H_OUT_DIALOGUE_ENDINGS"}},
      {repeat("\u201C\u1000\n\n", 4), {}},
      {repeat("\u201C\u1000\n\n", 12), {"H_OUT_DIALOGUE_RUN"}},
      {repeat("\"\u1000\n\n\n\n", 5), {"H_OUT_DIALOGUE_RUN"}},
      {repeat("'\u1000\n\n", 4) + "\u1000\n\n" + repeat("'\u1000\n\n", 4), {}},
      {repeat("'\u1000\n", 6), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codes(editorial("s", c.output, "Romance_Drama")), c.codes) << c.output;
    EXPECT_TRUE(editorial("s", c.output, "literary").empty()) << c.output;
  }
  // The 'drama' style also enables these checks, and the emotion-label warning's meta holds the
  // label count.
  EXPECT_EQ(*editorial("s", repeat(label + " ", 4), "drama")[0].meta, (Json{{"directEmotionCount", 4}}));
}

}  // namespace en_mm_editorial_test
}  // namespace talmosk::production_harness
