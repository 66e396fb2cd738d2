/*
 * Tests the review harness entry point and the helpers that grade harness reports.
 * run_review_harness takes a ReviewHarnessInput and returns a JSON report, a warning count, a
 * quality state and a blocked flag. With revise set, the report holds only a "revision" section,
 * which nests the output-harness results; without it, the output-harness results sit at the top
 * level. The collector tests feed hand-written reports to collect_harness_issues,
 * collect_harness_warnings, collect_protected_terms and split_harness_service_issues. They pin how
 * codes are trimmed and matched case by case, which report layouts are read, and how entries are
 * sorted into states.
 */
#include "production_harness/review.hpp"

#include <gtest/gtest.h>

#include "harness_test_support.hpp"

namespace talmosk::production_harness {
namespace review_test {

using core::Json;
using test::codes_of;

TEST(ReviewHarness, RevisionReportCountsOutputHarnessWarningsTwice) {
  ReviewHarnessInput input;
  input.source_text = "Aung sighed and smiled at last.";
  // The revision differs from the prior draft by one trailing letter. That keeps it just below the
  // mostly-unchanged tier, so it draws H_REV_SIMILAR_SPANS.
  input.text_under_review = "Aung sighed and smiled at lasts.";
  input.prior_draft = "  Aung sighed and smiled at last.  ";
  input.language_from = "French";
  input.language_to = "Klingon";
  input.style = "literary";
  // Both rule words occur in the revised text, so the output harness raises one H_OUT_STYLE_DO_NOT
  // per rule.
  input.do_not_rules = {"sighed", "smiled"};
  input.revise = true;
  const ReviewHarnessResult review = run_review_harness(input);
  const Json& revision = review.report["revision"];
  EXPECT_EQ(codes_of(revision["outputHarness"]["warnings"]),
            (std::vector<std::string>{"H_OUT_STYLE_DO_NOT", "H_OUT_STYLE_DO_NOT"}));
  // The revision's own list repeats the two output-harness warnings and then adds its similarity
  // warning.
  EXPECT_EQ(codes_of(revision["warnings"]),
            (std::vector<std::string>{"H_OUT_STYLE_DO_NOT", "H_OUT_STYLE_DO_NOT", "H_REV_SIMILAR_SPANS"}));
  // The count is 3 revision warnings plus the same 2 output-harness warnings counted again: 3 + 2
  // = 5.
  EXPECT_EQ(review.warning_count, 5u);
  EXPECT_EQ(review.quality_state, ProductionQualityState::Warning);
  EXPECT_FALSE(review.blocked);
  // In revise mode the report has exactly one top-level key, "revision".
  EXPECT_EQ(review.report.size(), 1u);

  input.revise = false;  // a translation ignores the do-not rules
  const ReviewHarnessResult translation = run_review_harness(input);
  EXPECT_TRUE(translation.report["outputHarness"]["warnings"].empty());
  EXPECT_EQ(translation.quality_state, ProductionQualityState::Clean);
}

// An all-whitespace revision gets the BlockedInvalid state while the blocked flag stays false.
// Both the revision check and the output check still report their empty-text codes.
TEST(ReviewHarness, BlankRevisionIsInvalidButKeepsBothResults) {
  ReviewHarnessInput input;
  input.source_text = "Source";
  input.text_under_review = " \n ";
  input.revise = true;
  const ReviewHarnessResult review = run_review_harness(input);
  EXPECT_EQ(review.quality_state, ProductionQualityState::BlockedInvalid);
  EXPECT_FALSE(review.blocked);
  EXPECT_EQ(codes_of(review.report["revision"]["issues"]), (std::vector<std::string>{"H_REV_EMPTY"}));
  EXPECT_EQ(codes_of(review.report["revision"]["outputHarness"]["issues"]), (std::vector<std::string>{"H_OUT_EMPTY"}));
}

// Each case is a raw report with the state collect_harness_issues should give for non-blank text.
// Codes are trimmed but matched case-sensitively, so "h_rev_empty" does not block as invalid.
// H_PRMT_SOURCE_MISSING blocks only under outputHarness. A "revision" that is not an object is
// passed over, and so is a top-level array.
TEST(HarnessCollectors, GradingReadsEachLayout) {
  const struct {
    const char* report;
    ProductionQualityState state;
  } cases[] = {
      {R"({"outputHarness":{"issues":[{"code":"H_OUT_TOKEN_LIMIT"}]}})", ProductionQualityState::BlockedInvalid},
      {R"({"outputHarness":{"issues":[{"code":"H_OUT_SHORT_RATIO"}]}})", ProductionQualityState::BlockedReviewable},
      {R"({"harness":{"issues":[{"code":" H_PRMT_SOURCE_MISSING "}],"warnings":[{"code":"W"}]}})",
       ProductionQualityState::Warning},
      {R"({"harness":{"issues":[{"code":"H_PRMT_SOURCE_MISSING"}]}})", ProductionQualityState::Clean},
      {R"({"outputHarness":{"issues":[{"code":"H_PRMT_SOURCE_MISSING"}]}})", ProductionQualityState::BlockedReviewable},
      {R"({"revision":{"issues":[{"code":"  H_REV_EMPTY "}]}})", ProductionQualityState::BlockedInvalid},
      {R"({"revision":{"issues":[{"code":"h_rev_empty"}]}})", ProductionQualityState::BlockedReviewable},
      {R"({"revision":[1],"outputHarness":{"warnings":["w"]}})", ProductionQualityState::Warning},
      {R"({"revision":{"warnings":[]},"outputHarness":{"warnings":["w"]}})", ProductionQualityState::Clean},
      {R"([1,2])", ProductionQualityState::Clean},
  };
  for (const auto& c : cases) {
    const Json report = Json::parse(c.report);
    EXPECT_EQ(collect_harness_issues("text", &report), c.state) << c.report;
  }
  // With no report, blank text alone gives BlockedInvalid, while non-blank text is Clean.
  EXPECT_EQ(collect_harness_issues(" ", nullptr), ProductionQualityState::BlockedInvalid);
  EXPECT_EQ(collect_harness_issues("text", nullptr), ProductionQualityState::Clean);
  // A run marked as failed is Failed whatever its text.
  EXPECT_EQ(classify_harness_quality(false, "text", nullptr), ProductionQualityState::Failed);
}

// Harness and output-harness warnings all count, even one with no code. A compile warning counts
// only if its trimmed code is not already among them. Here "A" is skipped, both "B"s count, and a
// bare string or a blank code counts for nothing. That gives 5.
TEST(HarnessCollectors, CompileWarningsCountOnlyWithANewCode) {
  const Json report = Json::parse(R"({
    "harness":{"warnings":[{"code":" A "},{"message":"no code"}]},
    "compileWarnings":[{"code":"A"},{"code":"B"},{"code":"B"},"bare",{"code":"  "}],
    "outputHarness":{"warnings":[{"code":"C"}]}})");
  EXPECT_EQ(collect_harness_warnings(report).size(), 5u);  // A, no code, B, B, C
  EXPECT_EQ(collect_optional_harness_warnings(&report), 5u);
  EXPECT_EQ(collect_optional_harness_warnings(nullptr), 0u);
}

// Dictionary terms come first, then glossary terms, trimmed and de-duplicated. Non-string terms
// are skipped, and none of the character aliases appears in the expected list.
TEST(HarnessCollectors, ProtectedTermsComeOnceInOrderUpToEighty) {
  const std::vector<Json> characters = {Json::parse(R"({"aliases":["Mya","x"]})"), Json::parse(R"({"aliases":["Mya"]})"),
                                        Json::parse(R"({"aliases":[3,"Ko"]})")};
  const std::vector<Json> dictionary = {Json::parse(R"({"targetTerm":" Mya "})"), Json::parse(R"({"targetTerm":"Bago"})")};
  const std::vector<Json> glossary = {Json::parse(R"({"targetTerm":"Inle"})"), Json::parse(R"({"targetTerm":5})")};
  EXPECT_EQ(collect_protected_terms(dictionary, glossary, characters), (std::vector<std::string>{"Mya", "Bago", "Inle"}));
  // With 100 distinct terms, only the first 80 are kept in input order, so the last one is t79.
  std::vector<Json> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(Json{{"targetTerm", "t" + std::to_string(i)}});
  const auto terms = collect_protected_terms(hundred, {}, {});
  ASSERT_EQ(terms.size(), 80u);
  EXPECT_EQ(terms.back(), "t79");
}

// Only the exact lowercase "warning" and "info" put an entry into warnings. "Warning" with a
// capital stays blocking and keeps its severity as written, and blocking entries with no severity
// get "blocked". Code and message are trimmed. Entries with no code, and non-object entries, are
// dropped. One of C and D is also dropped, since only two blocking entries remain.
TEST(HarnessCollectors, ServiceIssuesSplitByTheirOwnSeverity) {
  const Json entries = Json::parse(R"([
    {"code":" A ","message":" first ","severity":"Warning"},
    {"code":"B","message":"second","severity":"info","meta":null},
    {"code":"C","message":"  "},
    {"message":"no code"},
    {"code":"D","message":"fourth"},
    {"code":"E","message":"fifth","severity":"warning","meta":{"k":1}},
    "skipped"])");
  const HarnessServiceSplit split = split_harness_service_issues(&entries);
  ASSERT_EQ(split.blocking.size(), 2u);
  EXPECT_EQ(split.blocking[0].code, "A");
  EXPECT_EQ(split.blocking[0].message, "first");
  EXPECT_EQ(split.blocking[0].severity, "Warning");
  EXPECT_EQ(split.blocking[1].severity, "blocked");
  ASSERT_EQ(split.warnings.size(), 2u);
  // A null meta is carried over as JSON null, and an object meta is carried over unchanged.
  EXPECT_EQ(split.warnings[0].meta, Json(nullptr));
  EXPECT_EQ(split.warnings[1].meta, (Json{{"k", 1}}));
  EXPECT_TRUE(split_harness_service_issues(nullptr).blocking.empty());
}

}  // namespace review_test
}  // namespace talmosk::production_harness
