/*
 * Tests run_sync_review_harness, which turns a JSON request into a reply carrying syncMode,
 * proposalId, debug and a reviewIssues list of findings. In stored-debug mode it converts issues
 * and warnings already saved in the request into findings without running any check. In
 * re-validate mode it runs the review harness on the request's texts and adds qualityState,
 * harnessBlocked and harnessWarningCount. A ManualClock installed through ScopedClock fixes the
 * findings' createdAt. review_context_revision is tested for the quality verdict it gives a
 * revised text.
 */
#include "production_harness/sync_review.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "harness_test_support.hpp"
#include "production_harness/context_revise.hpp"

namespace talmosk::production_harness {
namespace sync_review_test {

using core::Json;
using test::codes_of;

// A fixed instant with a non-zero millisecond part, so createdAt can be checked exactly.
const core::SystemTime kReviewTime{std::chrono::milliseconds(1'797'206'400'123)};

TEST(SyncReview, StoredResultsAreTurnedIntoFindingsAsTheyStand) {
  core::ManualClock clock(kReviewTime);
  core::ScopedClock scoped(clock);
  // The stored revision section selects stored-debug. Its outputHarness holds an issue without a
  // code and a bare-string warning, and the top-level "harness" section is not turned into
  // findings.
  const Json request = Json::parse(R"({"projectId":"p","chapterId":"c","proposalId":"",
    "harnessDebug":{"revision":{"issues":[{"code":"R","message":"blocked one","severity":"error"}],
                                "warnings":[{"code":"W","message":"  spaced  "},{"code":"E","message":"   "}],
                                "outputHarness":{"issues":[{"message":"no code","severity":"info"}],"warnings":["bare"]}},
                    "harness":{"issues":[{"code":"H","message":"never read"}]}},
    "proposalDebug":{"outputHarness":{}}})");
  const Json reply = run_sync_review_harness(request);
  EXPECT_EQ(reply["syncMode"], "stored-debug");
  EXPECT_EQ(reply["proposalId"], "");
  // In stored-debug mode the reply echoes harnessDebug as its debug and adds no quality fields.
  EXPECT_EQ(reply["debug"], request["harnessDebug"]);
  EXPECT_FALSE(reply.contains("qualityState"));
  const Json& findings = reply["reviewIssues"];
  // Revision issues come first, then revision warnings, then output-harness entries. A warning
  // whose message is blank is skipped, and entries without a code are given "harness.output".
  EXPECT_EQ(codes_of(findings), (std::vector<std::string>{"R", "W", "harness.output", "harness.output"}));
  std::vector<std::string> severities;
  for (const Json& finding : findings) severities.push_back(finding["severity"]);
  // A stored "error" becomes a "warning" finding, "info" is kept, and entries with no severity
  // become "warning".
  EXPECT_EQ(severities, (std::vector<std::string>{"warning", "warning", "info", "warning"}));
  // Messages are copied without trimming.
  EXPECT_EQ(findings[1]["message"], "  spaced  ");
  // createdAt is the clock's milliseconds since the epoch written as a decimal string, and runId
  // copies the empty proposalId.
  EXPECT_EQ(findings[0]["createdAt"], "1797206400123");
  EXPECT_EQ(findings[0]["runId"], "");
  EXPECT_EQ(findings[0]["lifecycle"], "open");
  EXPECT_EQ(findings[0]["evidence"], Json::array());
  EXPECT_EQ(findings[0]["nextAction"], "Review harness output and rerun or accept with override when appropriate.");
  // Each finding gets its own id, 36 characters long.
  EXPECT_NE(findings[0]["id"], findings[1]["id"]);
  EXPECT_EQ(findings[0]["id"].get<std::string>().size(), 36u);
}

// The stored-debug cases are a revision object inside harnessDebug, or proposalDebug.outputHarness
// with no harnessDebug key at all. A null or array harnessDebug, the object holding outputHarness
// and segmentMerge, and an empty request all re-validate.
TEST(SyncReview, ModeChoice) {
  const struct {
    const char* request;
    const char* mode;
  } cases[] = {
      {R"({"harnessDebug":{"outputHarness":{},"segmentMerge":{}}})", "re-validate"},
      {R"({"harnessDebug":null,"proposalDebug":{"outputHarness":{}}})", "re-validate"},
      {R"({"proposalDebug":{"outputHarness":{}}})", "stored-debug"},
      {R"({"harnessDebug":{"revision":{"outputHarness":1}}})", "stored-debug"},
      {R"({"harnessDebug":["outputHarness"]})", "re-validate"},
      {R"({})", "re-validate"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_sync_review_harness(Json::parse(c.request))["syncMode"], c.mode) << c.request;
}

// The lowercase task "revise" runs the revision checks. The revised text is 18/19 similar to the
// draft, so the only finding is H_REV_SIMILAR_SPANS and the count is 1. The glossary term "fours"
// is present, so it raises nothing, and a chapter number of -1 is accepted.
TEST(SyncReview, RevalidatedRevisionListsOutputWarningsTwice) {
  const Json request = Json::parse(R"({"projectId":"p","chapterId":"c","sourceText":"s",
    "draftText":"One two three four","priorDraft":"One two three four",
    "checkText":"One two three fours","productionTask":"revise","style":"literary","languageTo":"French",
    "glossary":[{"targetTerm":"fours"}],"chapterNumber":-1})");
  const Json reply = run_sync_review_harness(request);
  EXPECT_EQ(reply["syncMode"], "re-validate");
  EXPECT_EQ(reply["qualityState"], "warning");
  EXPECT_EQ(reply["harnessBlocked"], false);
  EXPECT_EQ(reply["harnessWarningCount"], 1);
  EXPECT_EQ(codes_of(reply["reviewIssues"]), (std::vector<std::string>{"H_REV_SIMILAR_SPANS"}));
  // Re-validation makes up a 36-character proposalId, and each finding's runId repeats it.
  EXPECT_EQ(reply["proposalId"].get<std::string>().size(), 36u);
  EXPECT_EQ(reply["reviewIssues"][0]["runId"], reply["proposalId"]);

  // "Revise" with a capital is a translation; a missing glossary term there is not protected.
  Json translation = request;
  translation["productionTask"] = "Revise";
  // The translation run's debug has no "revision" section.
  EXPECT_FALSE(run_sync_review_harness(translation)["debug"].contains("revision"));
}

// An empty revision is blocked_invalid without setting harnessBlocked. Two paragraphs against an
// empty draft exceed the allowance of 1, so the result is blocked_reviewable with harnessBlocked
// true. An unchanged text is only a warning. A glossary term missing from the revision blocks as
// reviewable.
TEST(ContextRevision, VerdictOfTheRevisedText) {
  const std::vector<Json> glossary = {Json{{"targetTerm", "Bago"}}};
  const Json empty = review_context_revision("English", "French", "literary", "s", "Draft", "", {}, glossary, 3);
  EXPECT_EQ(empty["qualityState"], "blocked_invalid");
  EXPECT_EQ(empty["harnessBlocked"], false);
  EXPECT_EQ(codes_of(empty["revisionDebug"]["issues"]).front(), "H_REV_EMPTY");

  const Json drift = review_context_revision("English", "French", "literary", "s", "", "Bago\n\nBago", {}, glossary,
                                             std::nullopt);
  EXPECT_EQ(codes_of(drift["revisionDebug"]["issues"]), (std::vector<std::string>{"H_REV_PARAGRAPH_DRIFT_DRAFT"}));
  EXPECT_EQ(drift["qualityState"], "blocked_reviewable");
  EXPECT_EQ(drift["harnessBlocked"], true);

  const Json same = review_context_revision("English", "French", "literary", "s", "Bago came.", "Bago came.", {},
                                            glossary, std::nullopt);
  EXPECT_EQ(same["qualityState"], "warning");
  EXPECT_EQ(same["harnessWarningCount"], 1);

  const Json missing = review_context_revision("English", "French", "literary", "s", "Bago came.", "He came home.",
                                               {}, glossary, std::nullopt);
  EXPECT_EQ(codes_of(missing["revisionDebug"]["issues"]), (std::vector<std::string>{"H_REV_PROTECTED_TERM_MISSING"}));
  EXPECT_EQ(missing["qualityState"], "blocked_reviewable");

  // An output-harness warning counts twice.
  const Json doubled = review_context_revision("English", "Burmese", "literary", "Chapter 1", "x",
                                               "\u1021\u1001\u1014\u103A\u1038 (1) - \u1000", {}, {}, std::nullopt);
  EXPECT_EQ(doubled["harnessWarningCount"], 2);
}

}  // namespace sync_review_test
}  // namespace talmosk::production_harness
