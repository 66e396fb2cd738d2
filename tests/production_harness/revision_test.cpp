/*
 * Tests run_revision_harness. It checks a revised text against its source and its prior draft, and
 * returns a JSON object of issues and warnings; each entry has a code, a message and an optional
 * meta. The revise helper calls it with default thresholds except for the paragraph tolerance. The
 * cases cover an empty revision, paragraph-count drift against the draft and the source,
 * similarity tiers between draft and revision, and protected terms that must appear in the
 * revision.
 */
#include "production_harness/revision.hpp"

#include <gtest/gtest.h>

#include "harness_test_support.hpp"

namespace talmosk::production_harness {
namespace revision_test {

using core::Json;
using test::codes_of;
using test::paragraphs;

// Tolerance is a percentage of the paragraph count and defaults to 10.
Json revise(const std::string& source, const std::string& draft, const std::string& revision,
            std::vector<std::string> terms = {}, std::uint32_t tolerance = 10) {
  OutputHarnessThresholds thresholds;
  thresholds.paragraph_tolerance_percent = tolerance;
  return run_revision_harness(source, draft, revision, terms, thresholds);
}

// Ten draft paragraphs against none revised: at 10 % the allowed delta is 1. Drift from the draft
// is therefore an issue, while drift from the source is only a warning. The shortfall meta records
// all 10 paragraphs as dropped.
TEST(RevisionHarness, EmptyRevisionOfTenParagraphs) {
  const Json result = revise(paragraphs(10, "S"), paragraphs(10, "D"), "  ");
  EXPECT_EQ(codes_of(result["issues"]), (std::vector<std::string>{"H_REV_EMPTY", "H_REV_PARAGRAPH_DRIFT_DRAFT"}));
  EXPECT_EQ(codes_of(result["warnings"]),
            (std::vector<std::string>{"H_REV_PARAGRAPH_DRIFT_SOURCE", "H_REV_PARAGRAPH_SHORTFALL"}));
  EXPECT_EQ(result["warnings"][1]["meta"], (Json{{"dropped", 10}, {"draftParagraphs", 10}, {"revisedParagraphs", 0}}));
  EXPECT_FALSE(result["issues"][0].contains("meta"));
  EXPECT_EQ(result["issues"][1]["message"],
            "Revision changed paragraph count beyond 10% tolerance: draft 10, revised 0, allowed delta 1.");
}

// Each case lists source, draft and revised paragraph counts, the tolerance, and the codes
// expected. For 10/10/8, the allowance of 1 is exceeded by a delta of 2. For 10/10/9 it is not. An
// empty draft still allows 1, so two revised paragraphs drift. Growth, as in 2/0/2, gives no
// shortfall. At 7 %, the 91 case (delta 9) drifts without a shortfall warning.
TEST(RevisionHarness, ParagraphDeltasAndShortfalls) {
  const struct {
    std::size_t source, draft, revised;
    std::uint32_t tolerance;
    std::vector<std::string> issues, warnings;
  } cases[] = {
      {10, 10, 8, 10, {"H_REV_PARAGRAPH_DRIFT_DRAFT"}, {"H_REV_PARAGRAPH_DRIFT_SOURCE", "H_REV_PARAGRAPH_SHORTFALL"}},
      {10, 10, 9, 10, {}, {}},
      {2, 0, 2, 10, {"H_REV_PARAGRAPH_DRIFT_DRAFT"}, {}},
      {6, 4, 1, 10, {"H_REV_PARAGRAPH_DRIFT_DRAFT"}, {"H_REV_PARAGRAPH_DRIFT_SOURCE", "H_REV_PARAGRAPH_SHORTFALL"}},
      {100, 100, 92, 7, {}, {}},  // 7 % of 100 allows 8
      {100, 100, 91, 7, {"H_REV_PARAGRAPH_DRIFT_DRAFT"}, {"H_REV_PARAGRAPH_DRIFT_SOURCE"}},
  };
  for (const auto& c : cases) {
    const Json result = revise(paragraphs(c.source, "S"), paragraphs(c.draft, "D"), paragraphs(c.revised, "R"), {},
                               c.tolerance);
    EXPECT_EQ(codes_of(result["issues"]), c.issues) << c.source << "/" << c.draft << "/" << c.revised;
    EXPECT_EQ(codes_of(result["warnings"]), c.warnings) << c.source << "/" << c.draft << "/" << c.revised;
  }
  // Here the shortfall meta is measured against the source, 6 - 1 = 5 dropped, and it names the
  // comparison.
  const Json source_form = revise(paragraphs(6, "S"), paragraphs(4, "D"), paragraphs(1, "R"));
  EXPECT_EQ(source_form["warnings"][1]["meta"],
            (Json{{"dropped", 5}, {"sourceParagraphs", 6}, {"revisedParagraphs", 1}, {"comparedTo", "source"}}));
  // A zero tolerance is reported as 0 in the meta, even though the allowance itself counts 0 % as
  // 1 %.
  const Json zero = revise("a", "", paragraphs(3), {}, 0);
  EXPECT_EQ(zero["issues"][0]["meta"]["tolerancePercent"], 0);
}

// Similarity is computed on normalised text. Texts that are identical after lowercasing and
// stripping punctuation give 1.0 and H_REV_MOSTLY_UNCHANGED. A score of 18/19 gives
// H_REV_SIMILAR_SPANS with the "many identical spans" message. A score of 99/100 gives the "very
// similar" message. A one-word prefix shifts every position, so it scores 0 and draws no warning.
TEST(RevisionHarness, SimilarityTiers) {
  const Json same = revise("s", "One two three.", "one, TWO three");
  ASSERT_EQ(codes_of(same["warnings"]), (std::vector<std::string>{"H_REV_MOSTLY_UNCHANGED"}));
  // Compact JSON keeps the similarity as the double 1.0, not the integer 1.
  EXPECT_EQ(core::to_compact_json(same["warnings"][0]["meta"]), R"({"similarity":1.0})");
  const Json close = revise("s", "one two three four", "one two three fours");
  ASSERT_EQ(codes_of(close["warnings"]), (std::vector<std::string>{"H_REV_SIMILAR_SPANS"}));
  EXPECT_EQ(close["warnings"][0]["message"], "Revision keeps many identical spans from the draft.");
  const std::string long_draft(100, 'a');
  const Json very = revise("s", long_draft, long_draft.substr(0, 99) + "b");
  EXPECT_EQ(very["warnings"][0]["message"],
            "Revision is very similar to the draft; confirm target-language fluency actually improved.");
  EXPECT_TRUE(revise("s", "one two three four", "zero one two three four")["warnings"].empty());
}

// Terms are trimmed and searched as case-sensitive substrings. "K" is found inside "Ko" and " Ko
// Ko " after trimming, but "Mya" does not match "mya". The message names the first three missing
// terms and counts the rest, while the meta lists all five in input order.
TEST(RevisionHarness, ProtectedTermsCountBytesAndMatchCase) {
  const Json result = revise("s", "", "Ko Ko met mya at the \u1000\u1001 gate.",
                             {"K", " Ko Ko ", "Mya", "\u1002", "Yangon", "Bago", "Inle"});
  ASSERT_EQ(codes_of(result["issues"]), (std::vector<std::string>{"H_REV_PROTECTED_TERM_MISSING"}));
  EXPECT_EQ(result["issues"][0]["message"], "Protected world term(s) missing from revision: Mya, \u1002, Yangon (+2 more).");
  EXPECT_EQ(result["issues"][0]["meta"]["missingProtected"],
            (Json{"Mya", "\u1002", "Yangon", "Bago", "Inle"}));
}

}  // namespace revision_test
}  // namespace talmosk::production_harness
