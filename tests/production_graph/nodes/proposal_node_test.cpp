/*
 * Checks the persist_proposal node, which turns a successful act's translation into a tier-two
 * pending chapter proposal row. The fixture's ready() builds a state that passes the node's gate.
 * Each test changes one part of that state, then runs the node or calls
 * derive_pending_chapter_proposal_save directly. It then checks the closing milestone, the act
 * fields and the stored row. Together the tests cover the gate, saving only once, how compare
 * drafts and paragraph scopes are derived, harness records feeding the review issue table,
 * provider keys never reaching disk, and a full graph run from harness_review to the comparison
 * interrupt.
 */
#include "production_graph/nodes/proposal_node.hpp"

#include "core/hash.hpp"
#include "db/pending_proposals.hpp"
#include "db/review_issues.hpp"
#include "production_graph/orchestrator/production_persistence.hpp"
#include "production_graph/orchestrator/production_run.hpp"
#include "production_node_fixture.hpp"

namespace talmosk::production_graph {
namespace proposal_node_test {

using core::Json;
using production_node_fixture::closing_milestone;
using production_node_fixture::node_test_state;
using Node = ProductionNodeId;
using Q = ProductionQualityState;

// The fixture names run() and db() unqualified and gets them from NodeTest. project_ is a
// temporary folder whose path goes into every request as projectPath, so project.json and review
// issues resolve against it.
class ProposalNode : public production_node_fixture::NodeTest {
 protected:
  // Builds the smallest state the gate accepts: an ok act, a quality state, and a request with
  // projectPath, chapterId and sourceText. extra is merged last with update, so a test can add
  // keys or override these three. The translation carries surrounding spaces so the tests can see
  // that stored text is trimmed. Passing std::nullopt for quality trips the gate unless a graph
  // run sets it first.
  ProductionGraphState ready(const std::string& task = "translate", Json extra = Json::object(),
                             std::optional<Q> quality = Q::Warning) {
    Json request{{"projectPath", project_.path().string()}, {"chapterId", "chapter-0123456789ab"},
                 {"sourceText", "Source text."}};
    request.update(extra);
    ProductionGraphState state = node_test_state(task, std::move(request));
    state.act = ProductionActState{};
    state.act->ok = true;
    state.act->translation = "  Übersetzter Text.  ";
    state.quality_state = quality;
    return state;
  }

  // A missing row records a test failure and returns an empty Json, so the test goes on to its own
  // checks instead of dereferencing an error result.
  Json stored(const std::string& id) {
    auto row = db::get_pending_proposal(db(), id);
    EXPECT_TRUE(row) << row.error();
    return row ? *row : Json();
  }

  talmosk::testing::TempDir project_;
};

TEST_F(ProposalNode, DerivesAndSavesATierTwoChapterProposal) {
  // The project id carries spaces, and the stored projectId comes back trimmed to "proj-9".
  talmosk::testing::write_file(project_ / "project.json", R"({"id":" proj-9 "})");
  ProductionGraphState state = ready();
  ASSERT_TRUE(run(state, Node::persist_proposal));
  EXPECT_EQ(closing_milestone(state), std::make_pair(std::string("completed"), std::string("tier2-saved")));
  // With no explicit proposal id, the saved row takes the session id. The act records the row's
  // location in the form "sqlite:pending_proposals:<id>" instead of a file path.
  const std::string id = state.session_id;
  EXPECT_EQ(state.act->proposal_relative_path, "sqlite:pending_proposals:" + id);
  EXPECT_EQ(state.act->target_chapter_id, "chapter-0123456789ab");
  // The pending save is cleared once written, and proposal_ids holds exactly the one new id.
  EXPECT_FALSE(state.act->pending_chapter_proposal_save);
  EXPECT_EQ(state.proposal_ids, std::vector<std::string>{id});

  const Json row = stored(id);
  EXPECT_EQ(row.at("projectId"), "proj-9");
  EXPECT_EQ(row.at("tier"), 2);
  EXPECT_EQ(row.at("kind"), "chapter");
  EXPECT_EQ(row.at("status"), "pending_human_promote");
  // In the summary the chapter id appears only as its first eight characters:
  // "chapter-0123456789ab" gives "chapter-". The trimmed translation follows it.
  EXPECT_EQ(row.at("summary"), "Chapter chapter-: Übersetzter Text.");
  const Json& payload = row.at("payload");
  // The hash covers the request's raw sourceText, so a later change to the source can be detected
  // against the proposal.
  EXPECT_EQ(payload.at("sourceHash"), core::sha256_hex("Source text."));
  EXPECT_EQ(payload.at("suggestedText"), "Übersetzter Text.");
  EXPECT_EQ(payload.at("rationale"), "Editor translate - review before applying to the chapter.");
  EXPECT_EQ(payload.at("qualityState"), "warning");
  EXPECT_EQ(payload.at("reviseOrigin"), "production");
  EXPECT_EQ(payload.at("field"), "translated");
  // With no harness record, compare draft or edit scope, these optional payload keys are left out
  // entirely rather than stored as null or false.
  for (const char* absent : {"harnessBlocked", "harnessWarningCount", "compareDraft", "harnessDebug", "sectionScope"}) {
    EXPECT_FALSE(payload.contains(absent)) << absent;
  }

  // A second visit does not save again.
  ASSERT_TRUE(run(state, Node::persist_proposal));
  EXPECT_EQ(closing_milestone(state).second, "f0-noop");
}

// Each case breaks one precondition of an otherwise valid state. For every case the node must
// still return success, close with "gate-skipped" and record no proposal. A chapter id of only
// spaces counts as missing.
TEST_F(ProposalNode, GateSkipsWhatMayNotBeSaved) {
  const struct {
    const char* name;
    std::function<void(ProductionGraphState&)> change;
  } cases[] = {
      {"no act", [](ProductionGraphState& s) { s.act.reset(); }},
      {"blocked invalid", [](ProductionGraphState& s) { s.quality_state = Q::BlockedInvalid; }},
      {"no quality", [](ProductionGraphState& s) { s.quality_state.reset(); }},
      {"act not ok", [](ProductionGraphState& s) { s.act->ok = false; }},
      {"provider pending",
       [](ProductionGraphState& s) { s.pending_production_act_provider = PendingProductionProviderState{}; }},
      {"retrieve continuation", [](ProductionGraphState& s) { s.production_loop.pending_retrieve_continuation = true; }},
      {"blank chapter", [](ProductionGraphState& s) { s.production_act_request->request["chapterId"] = "  "; }},
      {"failed run", [](ProductionGraphState& s) { s.status = ProductionStatus::failed; }},
  };
  for (const auto& c : cases) {
    ProductionGraphState state = ready();
    c.change(state);
    ASSERT_TRUE(run(state, Node::persist_proposal)) << c.name;
    EXPECT_EQ(closing_milestone(state).second, "gate-skipped") << c.name;
    EXPECT_TRUE(state.proposal_ids.empty()) << c.name;
  }
}

// Under revise, a compareDraft of only spaces counts as absent, so the compare draft falls back to
// the trimmed draftText "Draft.". A Warning quality leaves harness_blocked false.
TEST_F(ProposalNode, CompareDraftAndSectionScopeOfADerivedSave) {
  ProductionGraphState revise = ready("revise", Json{{"compareDraft", "  "}, {"draftText", " Draft. "}});
  const auto save = derive_pending_chapter_proposal_save(revise);
  ASSERT_TRUE(save);
  EXPECT_EQ(save->compare_draft, "Draft.");
  EXPECT_EQ(save->harness_blocked, false);

  // BlockedReviewable sets harness_blocked. The translation splits on blank lines into paragraphs
  // 0 "One.", 1 "Two." and 2 "Three.". The scope 1..2 includes both ends and yields
  // "Two.\n\nThree.". The compare draft comes from production_draft_baseline.
  ProductionGraphState scoped = ready("translate", Json::object(), Q::BlockedReviewable);
  scoped.act->translation = "One.\n\nTwo.\n\nThree.";
  scoped.production_draft_baseline = "Base";
  scoped.production_feedback = ProductionFeedbackSnapshot{};
  scoped.production_feedback->edit_scope = Json{{"startParagraphIndex", 1}, {"endParagraphIndex", 2}};
  const auto sectional = derive_pending_chapter_proposal_save(scoped);
  ASSERT_TRUE(sectional);
  EXPECT_EQ(sectional->compare_draft, "Base");
  EXPECT_EQ(sectional->sectional_suggested_text, "Two.\n\nThree.");
  EXPECT_EQ(sectional->harness_blocked, true);
}

// A save that has only a project path and chapter id is rejected as data, not as an error. run()
// succeeds, the run is marked failed with "tier2-save-invalid", and the invalid save stays on the
// act.
TEST_F(ProposalNode, AnInvalidSaveFailsTheRunAndABlankPathStillSaves) {
  ProductionGraphState state = ready();
  state.act->pending_chapter_proposal_save = PendingChapterProposalSaveState{};
  state.act->pending_chapter_proposal_save->project_path = project_.path().string();
  state.act->pending_chapter_proposal_save->chapter_id = "c1";
  ASSERT_TRUE(run(state, Node::persist_proposal));
  EXPECT_EQ(closing_milestone(state), std::make_pair(std::string("failed"), std::string("tier2-save-invalid")));
  EXPECT_EQ(state.status, ProductionStatus::failed);
  EXPECT_TRUE(state.act->pending_chapter_proposal_save);

  // A proposal_relative_path of only spaces does not block the save.
  ProductionGraphState blank_path = ready();
  blank_path.act->proposal_relative_path = "   ";
  blank_path.act->pending_chapter_proposal_save = derive_pending_chapter_proposal_save(blank_path);
  ASSERT_TRUE(run(blank_path, Node::persist_proposal));
  EXPECT_EQ(closing_milestone(blank_path).second, "tier2-saved");

  // A blank proposal id on an already derived save is treated differently from the invalid save
  // above: run() itself returns an error and no milestone decides the outcome.
  ProductionGraphState no_id = ready();
  no_id.act->pending_chapter_proposal_save = derive_pending_chapter_proposal_save(no_id);
  no_id.act->pending_chapter_proposal_save->proposal_id = "  ";
  const auto refused = run(no_id, Node::persist_proposal);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "persist_proposal requires a proposal id or session id.");
}

// When both the act and harness_review carry an outputHarness record, the review's record is the
// one stored. Only its issue, H_REVIEW, is opened as a review issue for the project path. The
// warning count also comes from harness_review.
TEST_F(ProposalNode, TheHarnessRecordRefreshesTheChaptersReviewIssues) {
  ProductionGraphState state = ready("translate", Json::object(), Q::BlockedReviewable);
  state.act->debug = Json{{"outputHarness", {{"issues", {Json{{"code", "H_ACT"}, {"message", "act"}}}}}}};
  state.harness_review = ProductionHarnessReviewState{};
  state.harness_review->harness_warning_count = 2;
  state.harness_review->debug =
      Json{{"outputHarness", {{"issues", {Json{{"code", "H_REVIEW"}, {"message", "review"}}}}}}};
  ASSERT_TRUE(run(state, Node::persist_proposal));
  const Json payload = stored(state.session_id).at("payload");
  EXPECT_EQ(payload.at("harnessDebug"), state.harness_review->debug);
  EXPECT_EQ(payload.at("harnessBlocked"), true);
  EXPECT_EQ(payload.at("harnessWarningCount"), 2);
  auto open = db::list_open_review_issues(db(), project_.path().string());
  ASSERT_TRUE(open) << open.error();
  ASSERT_EQ(open->size(), 1U);
  EXPECT_NE(open->front().dump().find("H_REVIEW"), std::string::npos);

  // A merged segment record never counts as a harness record.
  ProductionGraphState merged = ready();
  // A debug object that holds segmentMerge is rejected as a harness record even though it also has
  // an outputHarness member.
  merged.act->debug = Json{{"segmentMerge", Json::object()}, {"outputHarness", Json::object()}};
  EXPECT_FALSE(select_harness_debug(merged));
}

// The key sits in the request settings, in the pending provider state, and in a checkpoint written
// while that provider was still pending. After the node runs and the state is saved again, neither
// the serialized state nor any file in the database folder may contain it.
TEST_F(ProposalNode, NoProviderKeyReachesTheDatabase) {
  const std::string planted = "sk-planted-secret-0042";
  ProductionGraphState state = ready();
  state.production_act_request->request["settings"] =
      Json{{"apiKey", planted}, {"geminiApiKey", planted}, {"__runtimeSecrets", {{"openai", planted}}}};
  state.pending_production_act_provider =
      PendingProductionProviderState{.task = ProductionTask::translate, .request = state.production_act_request->request};
  ASSERT_TRUE(persist_production_graph_state(db(), state));
  ASSERT_TRUE(write_production_checkpoint(db(), state, Node::act, "test", false));
  state.pending_production_act_provider.reset();
  ASSERT_TRUE(run(state, Node::persist_proposal));
  ASSERT_EQ(closing_milestone(state).second, "tier2-saved");
  ASSERT_TRUE(persist_production_graph_state(db(), state));
  auto document = serialize_production_graph_state(state);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->dump().find(planted), std::string::npos);

  test_db_->db.reset();  // flush and close before reading the files
  for (const auto& file : std::filesystem::directory_iterator(test_db_->dir.path())) {
    EXPECT_EQ(talmosk::testing::read_file(file.path()).find(planted), std::string::npos) << file.path();
  }
}

}  // namespace proposal_node_test
}  // namespace talmosk::production_graph


namespace talmosk::production_graph {
namespace proposal_node_test {

// Starts the graph at harness_review with no quality state and an act record holding one warning
// and no issues. harness_review must derive Warning from that single signal, and the run must walk
// through to the human comparison pause.
TEST_F(ProposalNode, ARunFromTheReviewSavesOneProposalAndStopsForComparison) {
  ProductionGraphState state = ready("translate", Json::object(), std::nullopt);
  state.act->debug = Json{{"outputHarness", {{"issues", Json::array()}, {"warnings", {Json{{"code", "W1"}}}}}}};
  ASSERT_TRUE(persist_production_graph_state(db(), state));
  ASSERT_TRUE(run_production_graph(db(), state, Node::harness_review));
  EXPECT_EQ(state.quality_state, Q::Warning);
  EXPECT_EQ(state.proposal_ids, std::vector<std::string>{state.session_id});
  const Json payload = stored(state.session_id).at("payload");
  EXPECT_EQ(payload.at("qualityState"), "warning");
  EXPECT_EQ(payload.at("harnessWarningCount"), 1);
  // The run also records performance data in its trace.
  EXPECT_TRUE(state.trace.performance);
  std::vector<std::string> completed;
  for (const ProductionTraceMilestone& milestone : state.trace.node_milestones) {
    if (milestone.status == ProductionTraceMilestoneStatus::completed) {
      completed.push_back(std::string(production_node_name(milestone.node_id)) + "=" + milestone.detail.value_or(""));
    }
  }
  // Only completed milestones are compared, in trace order. The write_trace_milestone node does
  // nothing here, and interrupt_compare ends the run waiting for a human, which is why the status
  // is interrupted rather than completed.
  EXPECT_EQ(completed, (std::vector<std::string>{"harness_review=warning:verified signals=1",
                                                 "route_after_harness=warning:continue signals=1",
                                                 "persist_proposal=tier2-saved", "write_trace_milestone=f0-noop",
                                                 "interrupt_compare=await-hitl"}));
  EXPECT_EQ(state.status, ProductionStatus::interrupted);
}

}  // namespace proposal_node_test
}  // namespace talmosk::production_graph
