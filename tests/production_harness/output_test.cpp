/*
 * Tests the output harness: the language-name predicates, pair-profile resolution, the statistics
 * in OutputHarnessContext, the alias and register-text helpers, and run_output_harness. The report
 * combines stats, issues, warnings and severity counts. The language pair chooses a check family,
 * and when no profile fits, the target name decides. A blank output yields only H_OUT_EMPTY,
 * because the families skip it.
 */
#include "production_harness/output.hpp"

#include <gtest/gtest.h>

#include "harness_test_support.hpp"

namespace talmosk::production_harness {
namespace output_test {

using core::Json;
using test::codes_of;

// Names are trimmed and lower-cased. 'Thailand' counts as Thai, and 'English/Thai' counts as both.
// 'en-US', 'ger' and 'my language' match nothing, so a code such as 'my' or 'en' matches only when
// it stands alone.
TEST(LanguageNames, TestsTrimLowerCaseAndMatchCodesOrWords) {
  const struct {
    const char* name;
    bool thai, english, german, burmese;
  } cases[] = {
      {" EN ", false, true, false, false},   {"English (US)", false, true, false, false},
      {"en-US", false, false, false, false}, {"MY", false, false, false, true},
      {"mm", false, false, false, true},     {"Myanmar", false, false, false, true},
      {"my language", false, false, false, false}, {"Deutsch", false, false, true, false},
      {"ger", false, false, false, false},   {"Thailand", true, false, false, false},
      {"English/Thai", true, true, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_thai_language_name(c.name), c.thai) << c.name;
    EXPECT_EQ(is_english_language_name(c.name), c.english) << c.name;
    EXPECT_EQ(is_german_language_name(c.name), c.german) << c.name;
    EXPECT_EQ(is_burmese_language_name(c.name), c.burmese) << c.name;
  }
}

// An empty source name acts as English, and an empty target acts as Burmese. Names that match two
// languages resolve to en-mm, as both the 'English/Thai' and the 'Thai or Burmese' rows show.
// Same-language, Thai-to-German and French pairs get no profile.
TEST(LanguageNames, PairRulesAreTriedInOrder) {
  const struct {
    const char* from;
    const char* to;
    std::optional<std::string_view> id;
  } cases[] = {
      {"", "", "en-mm-literary"},
      {"", "Thai", "en-th-literary"},
      {"English", "German", "en-de-literary"},
      {"Burmese", "English", "mm-en-literary"},
      {"my", "th", "mm-th-literary"},
      {"Thai", "English", "th-en-literary"},
      {"Thai", "Burmese", "th-mm-literary"},
      {"Deutsch", "en", "de-en-literary"},
      {"German", "Myanmar", "de-mm-literary"},
      {"Burmese", "German", "mm-de-literary"},
      {"Burmese", "Burmese", std::nullopt},
      {"Thai", "German", std::nullopt},
      {"French", "English", std::nullopt},
      {"English/Thai", "Burmese", "en-mm-literary"},
      {"English", "Thai or Burmese", "en-mm-literary"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_language_pair_profile(c.from, c.to), c.id) << c.from << " -> " << c.to;
}

// An empty source gives zero source chars and a ratio of 0 instead of a division by zero. Output
// chars count code points after trimming, so blank output gives 0. 'Café' still counts as English
// and '12' does not, giving 3/4 = 0.75, and accented letters alone give no English words. The
// paragraph delta is absolute: three paragraphs against five gives 2 in either direction.
TEST(OutputRecords, StatisticsCountCharactersWordsAndParagraphs) {
  const OutputHarnessContext empty_source = init_output_harness_context("", "Some output", false, std::nullopt);
  EXPECT_EQ(empty_source.source_chars, 0u);
  EXPECT_EQ(empty_source.output_to_source_ratio, 0.0);
  EXPECT_EQ(init_output_harness_context("src", " \n\t ", false, std::nullopt).output_chars, 0u);
  // U+1000 U+102C: two code points, six bytes.
  EXPECT_EQ(init_output_harness_context("ab", " \u1000\u102C ", false, std::nullopt).output_chars, 2u);
  const EnglishWordStats cafe = count_english_words("Caf\u00e9 au lait 12");
  EXPECT_EQ(cafe.english_words, 3u);
  EXPECT_EQ(cafe.total_words, 4u);
  EXPECT_EQ(cafe.english_word_ratio, 0.75);
  EXPECT_EQ(count_english_words("\u00e9\u00e0\u00fc ?!").english_words, 0u);
  EXPECT_EQ(init_output_harness_context("a\n\nb\n\nc", "1\n\n2\n\n3\n\n4\n\n5", false, std::nullopt).paragraph_count_delta, 2u);
  EXPECT_EQ(init_output_harness_context("1\n\n2\n\n3\n\n4\n\n5", "a\n\nb\n\nc", false, std::nullopt).paragraph_count_delta, 2u);
}

// Only the first alias is looked at. A non-string or blank first entry gives nullopt even when a
// later entry is usable. A good alias is trimmed, and a record that is not an object gives
// nullopt.
TEST(OutputRecords, FirstAliasMustBeANonBlankLeadingString) {
  EXPECT_EQ(first_character_alias(Json::parse(R"({"aliases":["  Ko Ko ","x"]})")), "Ko Ko");
  EXPECT_EQ(first_character_alias(Json::parse(R"({"aliases":[5,"Mya"]})")), std::nullopt);
  EXPECT_EQ(first_character_alias(Json::parse(R"({"aliases":["  ","Mya"]})")), std::nullopt);
  EXPECT_EQ(first_character_alias(Json::parse(R"({"aliases":[]})")), std::nullopt);
  EXPECT_EQ(first_character_alias(Json("Mya")), std::nullopt);
}

// An empty dictionary returns the style unchanged. Otherwise the entries follow on a new line in a
// typed form with sorted keys and escaped quotes and newlines, so a multi-line term still takes
// one line.
TEST(OutputRecords, RegisterTextRendersTheDictionaryOnOneLine) {
  EXPECT_EQ(build_register_text("literary", {}), "literary");
  const std::vector<Json> dictionary = {
      Json::parse(R"({"targetTerm":"a\"b\nc","mustKeep":true,"n":1.5,"z":null,"list":[1,"x"]})")};
  EXPECT_EQ(build_register_text("Casual tone", dictionary),
            "Casual tone\n[Object {\"list\": Array [Number(1), String(\"x\")], \"mustKeep\": Bool(true), "
            "\"n\": Number(1.5), \"targetTerm\": String(\"a\\\"b\\nc\"), \"z\": Null}]");
}

// French to Klingon runs no family, so the report has no findings. Stats keys are alphabetical and
// ratios stay floats: 2/3 is written 0.667 and the English ratio as 1.0. A missing finish reason
// is null. Empty output gives an English ratio of 0.0 and passes the finish reason through.
TEST(OutputHarness, ReportHasItsKeysInOrderAndRatiosAsFloats) {
  OutputHarnessInput input;
  input.source_text = "abc";
  input.output_text = "ab";
  input.language_from = "French";
  input.language_to = "Klingon";
  input.style = "literary";
  const Json report = run_output_harness(input);
  EXPECT_EQ(core::to_compact_json(report),
            R"({"issues":[],"ok":true,"severity":{"errors":0,"warnings":0},"stats":{"englishWordRatio":1.0,)"
            R"("englishWords":1,"outputChars":2,"outputToSourceRatio":0.667,"paragraphCountDelta":0,)"
            R"("providerFinishReason":null,"sourceChars":3,"totalWords":1},"warnings":[]})");
  input.output_text = "";
  input.provider_finish_reason = "stop";
  const Json empty = run_output_harness(input);
  EXPECT_EQ(core::to_compact_json(empty["stats"]["englishWordRatio"]), "0.0");
  EXPECT_EQ(empty["stats"]["providerFinishReason"], "stop");
}

// French to Burmese-script output falls back to English checks through the target name. German to
// Thai has no pair and uses the Thai checks. Empty names resolve to en-mm, but the target is not
// treated as Burmese, so nothing fires.
TEST(OutputHarness, TheLanguagePairChoosesTheFamily) {
  const std::string english = "This output is plain English text and nothing else.";
  const struct {
    const char* from;
    const char* to;
    const char* output;
    std::vector<std::string> issues;
  } cases[] = {
      {"English", "Burmese", english.c_str(), {"H_OUT_NO_TARGET_SCRIPT"}},
      {"French", "English", "\u1000\u1001", {"H_OUT_NO_TARGET_SCRIPT"}},  // name fallback: English checks
      {"German", "Thai", english.c_str(), {"H_OUT_NO_TARGET_SCRIPT"}},    // no pair: Thai checks
      {"English", "German", "\u0E01\u0E02", {"H_OUT_NO_TARGET_SCRIPT"}},
      {"", "", english.c_str(), {}},  // en-mm pair, but the empty target name is not Burmese
      {"French", "Klingon", english.c_str(), {}},
      {"English", "Burmese", " \n ", {"H_OUT_EMPTY"}},  // families skip a blank output
  };
  for (const auto& c : cases) {
    OutputHarnessInput input;
    input.source_text = "Source.";
    input.output_text = c.output;
    input.language_from = c.from;
    input.language_to = c.to;
    input.style = "literary";
    EXPECT_EQ(codes_of(run_output_harness(input)["issues"]), c.issues) << c.from << " -> " << c.to;
  }
}

// This heading and output are expected to give two warnings and no issues, and warnings alone
// leave ok true.
TEST(OutputHarness, WarningsAloneKeepTheReportOk) {
  OutputHarnessInput input;
  const std::string source = "Chapter 3\n\nShe walked home.";
  input.source_text = source;
  input.output_text = "\u1021\u1001\u1014\u103A\u1038 (3) \u1000";  // Western digits, no hyphen
  input.language_from = "English";
  input.language_to = "Burmese";
  input.style = "literary";
  const Json report = run_output_harness(input);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["severity"], (Json{{"errors", 0}, {"warnings", 2}}));
}

}  // namespace output_test
}  // namespace talmosk::production_harness
