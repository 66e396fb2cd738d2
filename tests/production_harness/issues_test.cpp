/*
 * Tests how harness issues become the JSON result, and how stored quality signals are read,
 * serialized and matched. build_harness_result takes blocked issues and warnings. When
 * H_OUT_TOKEN_LIMIT is among the issues, H_OUT_TRUNCATED moves to the warnings with the kHint
 * suffix, while other issues stay blocked. The severity counts follow the final lists. The signal
 * tests parse stored JSON into ProductionQualitySignal values, write them back out, and look them
 * up in a list.
 */
#include "production_harness/issues.hpp"

#include <gtest/gtest.h>

#include "harness_test_support.hpp"

namespace talmosk::production_harness {
namespace issues_test {

using core::Json;
using test::codes_of;

// Suffix added to a demoted issue's message. Its byte length is asserted as 96, since the em dash
// takes three bytes in UTF-8.
constexpr std::string_view kHint =
    " (Likely caused by token limit \u2014 raise max output or translate a shorter segment, then rerun.)";

// The demoted issue is placed after the existing warning, keeps its meta and gets severity
// 'warning'. The prompt leak stays blocked, so ok is false, with two errors and two warnings.
TEST(HarnessIssues, TokenLimitDemotesItsSideEffectsToWarningsWithTheHint) {
  const Json result = build_harness_result(
      {make_blocked_harness_issue("H_OUT_TRUNCATED", "Cut.", Json{{"n", 1}}),
       make_blocked_harness_issue("H_OUT_TOKEN_LIMIT", "Limit."),
       make_blocked_harness_issue("H_OUT_PROMPT_LEAK", "Leak.")},
      {make_warning_harness_issue("H_OUT_SHORT_RATIO", "Short.")});
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(codes_of(result["issues"]), (std::vector<std::string>{"H_OUT_TOKEN_LIMIT", "H_OUT_PROMPT_LEAK"}));
  ASSERT_EQ(codes_of(result["warnings"]), (std::vector<std::string>{"H_OUT_SHORT_RATIO", "H_OUT_TRUNCATED"}));
  EXPECT_EQ(result["warnings"][0]["message"], "Short.");  // an existing warning gets no hint
  EXPECT_EQ(result["warnings"][1]["message"], "Cut." + std::string(kHint));
  EXPECT_EQ(result["warnings"][1]["severity"], "warning");
  EXPECT_EQ(result["warnings"][1]["meta"], (Json{{"n", 1}}));
  EXPECT_EQ(result["severity"], (Json{{"errors", 2}, {"warnings", 2}}));
  EXPECT_EQ(kHint.size(), 96u);
}

// Lower case or a surrounding space keeps the trigger code from matching. Nothing is demoted, and
// both issues stay blocked.
TEST(HarnessIssues, OnlyTheExactTriggerCodeDemotes) {
  for (const char* trigger : {"h_out_token_limit", " H_OUT_TOKEN_LIMIT", "H_OUT_TOKEN_LIMIT "}) {
    const Json result = build_harness_result(
        {make_blocked_harness_issue(trigger, "x"), make_blocked_harness_issue("H_OUT_PARAGRAPH_DRIFT", "y")}, {});
    EXPECT_EQ(result["issues"].size(), 2u) << trigger;
    EXPECT_TRUE(result["warnings"].empty()) << trigger;
  }
}

// Keys come out in alphabetical order. An issue built with an explicit JSON null keeps its meta
// key, while one built without meta leaves the key out.
TEST(HarnessIssues, EmptyListsGiveThePassingResultAndMetaNullIsKept) {
  EXPECT_EQ(core::to_compact_json(build_harness_result({}, {})),
            R"({"issues":[],"ok":true,"severity":{"errors":0,"warnings":0},"warnings":[]})");
  EXPECT_EQ(core::to_compact_json(harness_issue_to_json(make_warning_harness_issue("C", "m", Json(nullptr)))),
            R"({"code":"C","message":"m","meta":null,"severity":"warning"})");
  EXPECT_FALSE(harness_issue_to_json(make_blocked_harness_issue("C", "m")).contains("meta"));
}

// The code is trimmed of spaces and newlines before it is compared. A numeric, absent or blank
// code does not match.
TEST(HarnessIssues, PromptSourceMissingFilterTrimsAndNeedsAStringCode) {
  EXPECT_TRUE(is_prompt_source_missing_issue(Json{{"code", "  H_PRMT_SOURCE_MISSING\n"}}));
  EXPECT_FALSE(is_prompt_source_missing_issue(Json{{"code", 5}}));
  EXPECT_FALSE(is_prompt_source_missing_issue(Json{{"message", "x"}}));
  EXPECT_FALSE(is_prompt_source_missing_issue(Json{{"code", "  "}}));
}

// Only two of the six entries are read. An entry needs a source, a message and an exact lower-case
// state name, so 'blocked', 'Warning', the entry without a source and the bare string are skipped.
// A null code reads as absent and is left out when written back. The 'extra' key is dropped, and
// the first entry round-trips unchanged.
TEST(QualitySignals, ReadOnlyExactStateNamesAndSkipWhatDoesNotRead) {
  const Json stored = Json::parse(R"([
    {"source":"harness","severity":"blocked_reviewable","code":"H_OUT_EMPTY","message":"H_OUT_EMPTY"},
    {"source":"harness","severity":"blocked","message":"short name"},
    {"source":"harness","severity":"Warning","message":"wrong case"},
    {"source":"harness","severity":"warning","code":null,"message":"no code","extra":1},
    {"severity":"clean","message":"no source"},
    "plain"
  ])");
  const auto signals = read_production_quality_signals(stored);
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals[0].code, "H_OUT_EMPTY");
  EXPECT_EQ(signals[1].severity, ProductionQualityState::Warning);
  EXPECT_FALSE(signals[1].code.has_value());
  EXPECT_EQ(core::to_compact_json(serialize_production_quality_signal(signals[1])),
            R"({"message":"no code","severity":"warning","source":"harness"})");
  EXPECT_EQ(serialize_production_quality_signal(signals[0]), stored[0]);
}

// Signals are listed as source, severity, optional code and message. A match ignores severity. A
// code given where the stored one is absent does not match, and an empty list never contains
// anything.
TEST(QualitySignals, ContainmentComparesSourceMessageAndCodeButNotSeverity) {
  const std::vector<ProductionQualitySignal> list = {
      {"harness", ProductionQualityState::Warning, "A", "A"},
      {"harness", ProductionQualityState::Warning, std::nullopt, "HARNESS_ISSUE"}};
  EXPECT_TRUE(harness_issue_list_contains(list, {"harness", ProductionQualityState::BlockedReviewable, "A", "A"}));
  EXPECT_TRUE(harness_issue_list_contains(list, {"harness", ProductionQualityState::Clean, std::nullopt, "HARNESS_ISSUE"}));
  EXPECT_FALSE(harness_issue_list_contains(list, {"harness", ProductionQualityState::Warning, "HARNESS_ISSUE", "HARNESS_ISSUE"}));
  EXPECT_FALSE(harness_issue_list_contains({}, list[0]));
}

}  // namespace issues_test
}  // namespace talmosk::production_harness
