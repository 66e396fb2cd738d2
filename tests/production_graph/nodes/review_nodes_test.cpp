/*
 * Tests of the review nodes harness_review, route_after_harness and build_feedback. Each test
 * builds a graph state, runs one node through the fixture's run, and checks the node's closing
 * milestone together with the quality fields it writes. The issue retrieval planner is
 * process-wide state installed with set_issue_retrieval_planner. TearDown clears it after every
 * test, so a planner installed in one test is not seen by the next.
 */
#include "production_graph/nodes/review_nodes.hpp"

#include "production_node_fixture.hpp"

namespace talmosk::production_graph {
namespace review_nodes_test {

using core::Json;
using production_node_fixture::closing_milestone;
using production_node_fixture::node_test_state;
using Node = ProductionNodeId;
using Q = ProductionQualityState;

// Builds one harness finding in the shape the harness record stores, so a case can put codes into
// the issues or warnings lists.
Json finding(const std::string& code) { return Json{{"code", code}, {"message", "text of " + code}}; }

class ReviewNodes : public production_node_fixture::NodeTest {
 protected:
  // Clearing the planner here keeps the stub installed by BuildFeedbackDerivesTheEditScope from
  // reaching later tests.
  void TearDown() override { set_issue_retrieval_planner({}); }

  // Gives a translate-step state whose act carries the outcome, translation and harness debug
  // record under test; the quality fields stay unset until a node runs.
  static ProductionGraphState with_act(bool ok, std::string translation, std::optional<Json> debug) {
    ProductionGraphState state = node_test_state("translate", Json::object());
    state.act = ProductionActState{};
    state.act->ok = ok;
    state.act->translation = std::move(translation);
    state.act->debug = std::move(debug);
    return state;
  }
};

// The expected detail is the quality name, then ":verified", then " signals=N" when signals were
// recorded. A failed act or whitespace-only output decides the quality before the findings are
// read, so it records no signals and leaves harness_blocked unset. Codes are trimmed: "
// H_OUT_TRUNCATED " still counts as truncation, which gives blocked_invalid with harness_blocked
// false. A paragraph-drift issue gives blocked_reviewable with harness_blocked true. A warning
// code that repeats is recorded once.
TEST_F(ReviewNodes, HarnessReviewVerifiesTheRecordedChecks) {
  const struct {
    const char* name;
    bool ok;
    std::string translation;
    std::optional<Json> debug;
    std::optional<Q> quality;
    std::size_t signals;
    std::optional<bool> blocked;
    std::string detail;
  } cases[] = {
      {"act failed", false, "T", Json{{"outputHarness", {{"issues", {finding("X")}}}}}, Q::Failed, 0, std::nullopt,
       "failed:verified"},
      {"blank output", true, " \n ", Json::object(), Q::BlockedInvalid, 0, std::nullopt, "blocked_invalid:verified"},
      {"reviewable issue", true, "T",
       Json{{"outputHarness", {{"issues", {finding("H_OUT_PARAGRAPH_DRIFT")}}, {"warnings", Json::array()}}}},
       Q::BlockedReviewable, 1, true, "blocked_reviewable:verified signals=1"},
      {"padded truncation code", true, "T", Json{{"outputHarness", {{"issues", {finding(" H_OUT_TRUNCATED ")}}}}},
       Q::BlockedInvalid, 1, false, "blocked_invalid:verified signals=1"},
      {"two warnings", true, "T",
       Json{{"outputHarness", {{"issues", Json::array()}, {"warnings", {finding("W1"), finding("W2")}}}}}, Q::Warning, 2,
       false, "warning:verified signals=2"},
      {"one warning code twice", true, "T",
       Json{{"outputHarness", {{"issues", Json::array()}, {"warnings", {finding("W1"), finding("W1")}}}}}, Q::Warning,
       1, false, "warning:verified signals=1"},
  };
  for (const auto& c : cases) {
    ProductionGraphState state = with_act(c.ok, c.translation, c.debug);
    // The pending save must exist so the node has somewhere to write harness_blocked.
    state.act->pending_chapter_proposal_save = PendingChapterProposalSaveState{};
    ASSERT_TRUE(run(state, Node::harness_review)) << c.name;
    EXPECT_EQ(closing_milestone(state), std::make_pair(std::string("completed"), c.detail)) << c.name;
    EXPECT_EQ(state.quality_state, c.quality) << c.name;
    EXPECT_EQ(state.quality_signals.size(), c.signals) << c.name;
    EXPECT_EQ(state.act->pending_chapter_proposal_save->harness_blocked, c.blocked) << c.name;
  }
}

// Reviewing the same act twice must leave one issue signal and one warning signal, not four, and
// keep the warning count at one.
TEST_F(ReviewNodes, ASecondReviewAddsNoSignalAndKeepsTheWarningCount) {
  ProductionGraphState state = with_act(
      true, "T", Json{{"outputHarness", {{"issues", {finding("H_OUT_PARAGRAPH_DRIFT")}}, {"warnings", {finding("W")}}}}});
  ASSERT_TRUE(run(state, Node::harness_review));
  ASSERT_TRUE(run(state, Node::harness_review));
  EXPECT_EQ(state.quality_signals.size(), 2U);
  ASSERT_TRUE(state.harness_review);
  EXPECT_EQ(state.harness_review->signals.size(), 2U);
  EXPECT_EQ(state.harness_review->harness_warning_count, 1U);
  EXPECT_EQ(state.harness_review->debug, *state.act->debug);
  // The issue's code becomes the signal message, and it is listed before the warning.
  EXPECT_EQ(state.quality_signals[0].message, "H_OUT_PARAGRAPH_DRIFT");
  EXPECT_EQ(state.quality_signals[0].severity, Q::BlockedReviewable);
  EXPECT_EQ(state.act->quality_state, Q::BlockedReviewable);
}

// An act with no debug record fails the run. A record that has a segmentMerge entry is checked
// again and reported with ":revalidated". The merged state's first node milestone is
// harness_review. A state with no act is skipped.
TEST_F(ReviewNodes, MissingRecordFailsAndAMergedRecordIsCheckedAgain) {
  ProductionGraphState missing = with_act(true, "T", std::nullopt);
  ASSERT_TRUE(run(missing, Node::harness_review));
  EXPECT_EQ(closing_milestone(missing), std::make_pair(std::string("failed"), std::string("missing-act-harness-debug")));
  EXPECT_EQ(missing.status, ProductionStatus::failed);

  ProductionGraphState merged = with_act(
      true, "Merged chapter text.",
      Json{{"segmentMerge", {{"dedupedParagraphs", 0}}}, {"outputHarness", {{"issues", {finding("H_OUT_TRUNCATED")}}}}});
  ASSERT_TRUE(run(merged, Node::harness_review));
  const auto [status, detail] = closing_milestone(merged);
  EXPECT_EQ(status, "completed");
  EXPECT_NE(detail.find(":revalidated"), std::string::npos) << detail;
  EXPECT_EQ(merged.trace.node_milestones.front().node_id, Node::harness_review);

  ProductionGraphState no_act = node_test_state("translate", Json::object());
  ASSERT_TRUE(run(no_act, Node::harness_review));
  EXPECT_EQ(closing_milestone(no_act).second, "skipped-no-act");
}

// With max 2, a warning is reproposed after 1 pass but continues after 2. A max of 0 lets
// blocked_invalid continue. An unset quality gives "skipped" and still reports the signal count.
TEST_F(ReviewNodes, RouteAfterHarnessReportsTheVerdictOfTheEdgeTable) {
  const struct {
    std::uint32_t max;
    std::uint32_t passes;
    std::optional<Q> quality;
    std::size_t signals;
    const char* detail;
  } cases[] = {
      {2, 1, Q::Warning, 0, "warning:repropose"},
      {2, 2, Q::Warning, 0, "warning:continue"},
      {2, 0, Q::BlockedReviewable, 3, "blocked_reviewable:repropose signals=3"},
      {2, 0, Q::Failed, 0, "failed:fail"},
      {2, 0, Q::Clean, 0, "clean:continue"},
      {0, 0, Q::BlockedInvalid, 0, "blocked_invalid:continue"},
      {2, 0, std::nullopt, 3, "skipped signals=3"},
  };
  for (const auto& c : cases) {
    ProductionGraphState state = with_act(true, "T", std::nullopt);
    state.max_auto_repropose = c.max;
    state.auto_repropose_passes = c.passes;
    state.quality_state = c.quality;
    state.quality_signals.resize(c.signals, ProductionQualitySignal{.source = "s", .message = "m"});
    const ProductionGraphState before = state;
    ASSERT_TRUE(run(state, Node::route_after_harness));
    EXPECT_EQ(closing_milestone(state).second, c.detail);
    // Routing only reports a verdict, so the pass counter is left for another node to advance.
    EXPECT_EQ(state.auto_repropose_passes, before.auto_repropose_passes);
  }
}

// The stub planner returns one plan step, which is the "plan=1" in each expected detail. With the
// five-paragraph baseline, anchors at 0 and 4 give the scope 0..4. A lone valid anchor at 2 gives
// 1..3, while the -1 and 1.5 indices change nothing. A trimmed style code limits the scope to
// paragraph 0 with source "harness". Another code, or having no baseline, leaves the scope unset.
TEST_F(ReviewNodes, BuildFeedbackDerivesTheEditScope) {
  set_issue_retrieval_planner([](const ProductionGraphState&) {
    return std::vector<Json>{Json{{"tool", "attach_style_bible"}, {"args", Json::object()}}};
  });
  const std::string five = "p0\n\np1\n\np2\n\np3\n\np4";
  const auto note = [](Json index) { return Json{{"paragraphIndex", std::move(index)}}; };
  const struct {
    const char* name;
    std::optional<std::string> baseline;
    std::vector<Json> notes;
    std::optional<std::string> code;
    std::optional<Json> scope;
    std::optional<std::string> source;
  } cases[] = {
      {"anchors at both ends", five, {note(4), note(0)}, std::nullopt,
       Json{{"startParagraphIndex", 0}, {"endParagraphIndex", 4}}, "anchor"},
      {"anchor in the middle", five, {note(2), note(-1), note(1.5)}, std::nullopt,
       Json{{"startParagraphIndex", 1}, {"endParagraphIndex", 3}}, "anchor"},
      {"style code", five, {}, " H_OUT_STYLE_DO_NOT ", Json{{"startParagraphIndex", 0}, {"endParagraphIndex", 0}},
       "harness"},
      {"other code", five, {}, "H_OUT_PARAGRAPH_DRIFT", std::nullopt, std::nullopt},
      {"no baseline", std::nullopt, {note(2)}, "STYLE_BIBLE_RECHECK", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ProductionGraphState state = node_test_state("translate", Json::object());
    state.production_draft_baseline = c.baseline;
    state.design_compile = ProductionDesignCompileSnapshot{};
    state.design_compile->notes = c.notes;
    ProductionQualitySignal signal{.source = "harness", .severity = Q::Warning, .code = c.code, .message = "M"};
    // The two signals differ only in their code, yet the test expects a single harness feedback
    // entry.
    state.quality_signals = {signal, signal};
    state.quality_signals[1].code = "OTHER";
    ASSERT_TRUE(run(state, Node::build_feedback)) << c.name;
    ASSERT_TRUE(state.production_feedback) << c.name;
    EXPECT_EQ(state.production_feedback->edit_scope, c.scope) << c.name;
    EXPECT_EQ(state.production_feedback->edit_scope_source, c.source) << c.name;
    EXPECT_EQ(state.production_feedback->harness_feedback.size(), 1U) << c.name;
    EXPECT_EQ(closing_milestone(state).second, "feedback=1 plan=1") << c.name;
  }
}

// With no planner installed, build_feedback returns an error instead of a milestone.
TEST_F(ReviewNodes, BuildFeedbackWithoutTheRetrievalPlannerSaysSo) {
  set_issue_retrieval_planner({});  // another test of this binary may have installed every body
  ProductionGraphState state = node_test_state("translate", Json::object());
  const auto refused = run(state, Node::build_feedback);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "plan_retrieval_from_harness_issues is not available yet.");
}

}  // namespace review_nodes_test
}  // namespace talmosk::production_graph
