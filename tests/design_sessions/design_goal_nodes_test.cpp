// The design-goal nodes on their JSON document: compile_design's skip, anchor
// notes, accumulating gold strings, feedback and target language chain; the
// retired provider compile hop; and harness_review's hand-over, pass-through
// and marking.
#include "design_sessions/design_goal_nodes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/design_anchors.hpp"
#include "production_graph/nodes/compile_nodes.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::design_sessions {
namespace design_goal_nodes_test {

using core::Json;

// Copies the document's milestone trail so tests can compare it whole.
Json milestones(const Json& document) { return document["trace"]["nodeMilestones"]; }
// The last milestone is the node's closing entry.
Json last_milestone(const Json& document) { return milestones(document).back(); }

class CompileDesign : public ::testing::Test {
 protected:
  // Stores an anchor in chapter ch1 of project p1 with the given status and returns its id, or an
  // empty string if storing failed.
  std::string anchor(const std::string& status, int start) {
    auto stored = db::upsert_design_anchor_row(**db_, Json{{"projectId", "p1"},
                                                           {"chapterId", "ch1"},
                                                           {"paragraphIndex", 0},
                                                           {"startInParagraph", start},
                                                           {"endInParagraph", start + 2},
                                                           {"excerpt", "ab"},
                                                           {"intent", "tone_anchor"},
                                                           {"instruction", "calm"},
                                                           {"status", status}});
    EXPECT_TRUE(stored) << stored.error();
    return stored ? (*stored)["anchor"]["id"].get<std::string>() : std::string();
  }
  // Returns the updated document, or null JSON after a reported failure.
  Json compiled(Json document) {
    auto result = run_design_goal_compile_design_node(**db_, std::move(document));
    EXPECT_TRUE(result) << result.error();
    return result ? *result : Json();
  }
  std::unique_ptr<talmosk::testing::TestDb> db_ = talmosk::testing::open_test_db();
};

TEST_F(CompileDesign, SmallContextSkipTable) {
  const auto document = [](Json window, std::string task = "translate") {
    return Json{{"projectId", "p1"},
                {"productionActRequest", {{"task", task}}},
                {"productionLoop", {{"probedContextWindowTokens", window}}}};
  };
  struct Case {
    Json document;
    bool skips;
  };
  // The kernel is skipped only when the task is exactly "translate" and the probed window is an
  // integer from 1 to 8192: 8193, 0, -1, the float 4096.0, null, "Translate" and 5000000000 all
  // compile. A skip shows both as the closing detail and as no designCompile.
  const std::vector<Case> cases{
      {document(8192), true},
      {document(1), true},
      {document(8193), false},
      {document(0), false},
      {document(-1), false},
      {Json::parse(R"({"projectId":"p1","productionActRequest":{"task":"translate"},)"
                   R"("productionLoop":{"probedContextWindowTokens":4096.0}})"),
       false},
      {document(nullptr), false},
      {document(4096, "Translate"), false},
      {document(5000000000LL), false},
  };
  for (const Case& c : cases) {
    const Json result = compiled(c.document);
    EXPECT_EQ(last_milestone(result).value("detail", "") == "small-context-kernel-skip", c.skips) << c.document.dump();
    EXPECT_EQ(result.contains("designCompile"), !c.skips) << c.document.dump();
  }
  Json with_anchor = document(4096);
  with_anchor["goal"] = {{"anchorIds", {"a1"}}};
  // Goal anchors force a compile even at a 4096-token window.
  EXPECT_TRUE(compiled(with_anchor).contains("designCompile"));
}

TEST_F(CompileDesign, NotesGoldStringsFeedbackAndLanguage) {
  const std::string a1 = anchor("open", 0);
  const std::string a2 = anchor("open", 3);
  const std::string a3 = anchor("proposed", 6);
  const std::string resolved = anchor("resolved", 9);
  // Only a1 becomes a note: " " + a2 is not trimmed and so matches no anchor, the resolved anchor
  // is left out by its status, and the proposed a3 is not in the goal at all.
  Json document{{"projectId", "p1"},
                {"sessionId", "s1"},
                {"activeCheckpointId", "   "},
                {"goal", {{"anchorIds", {a1, " " + a2, resolved}}, {"scopeChapterIds", {"ch1", 4}}}},
                {"designCompile", {{"goldSampleStrings", {"x"}}, {"scope", {{"targetLanguage", " fr "}}}}},
                {"pendingDesignGoldSampleStrings", {"x", ""}},
                {"qualitySignals",
                 {{{"source", "a:b"}, {"message", "c"}, {"severity", "warning"}},
                  {{"source", "a"}, {"message", "b:c"}, {"severity", "blocked_reviewable"}},
                  {{"source", "h"}, {"message", "m"}, {"severity", "warning"}},
                  {{"source", "h"}, {"message", "m"}, {"severity", "failed"}, {"code", "X"}},
                  "unreadable"}},
                {"chatActRequest", {{"languageTo", " de "}}}};
  const Json result = compiled(document);
  const Json& snapshot = result["designCompile"];
  ASSERT_EQ(snapshot["notes"].size(), 1u) << snapshot.dump();
  EXPECT_EQ(snapshot["notes"][0]["id"], a1);
  EXPECT_EQ(snapshot["notes"][0]["instruction"], "calm");
  // The pending gold strings are appended to the existing ones with repeats and blanks kept, and
  // the pending key is then removed.
  EXPECT_EQ(snapshot["goldSampleStrings"], (Json{"x", "x", ""}));
  EXPECT_FALSE(result.contains("pendingDesignGoldSampleStrings"));
  // Two entries remain: "a"/"b:c" collides with "a:b"/"c" under the source-and-message key shown
  // in the dedupe test below, the repeated "h"/"m" keeps its first, and the bare string is
  // skipped.
  EXPECT_EQ(snapshot["harnessFeedback"], (Json::array({{{"message", "c"}, {"proposalId", nullptr}, {"source", "a:b"}},
                                                       {{"message", "m"}, {"proposalId", nullptr}, {"source", "h"}}})));
  // Non-string chapter ids are dropped, and the chat request's trimmed "de" wins over the " fr "
  // already in the compile scope.
  EXPECT_EQ(snapshot["scope"], (Json{{"chapterIds", {"ch1"}}, {"targetLanguage", "de"}}));
  EXPECT_EQ(snapshot["sessionId"], "s1");
  // A blank checkpoint id leaves checkpointId out of the snapshot.
  EXPECT_FALSE(snapshot.contains("checkpointId"));
  EXPECT_FALSE(snapshot.contains("gswPickedIds"));
  EXPECT_EQ(milestones(result), (Json::array({{{"nodeId", "compile_design"}, {"status", "started"}},
                                              {{"nodeId", "compile_design"},
                                               {"status", "completed"},
                                               {"detail", "anchors=1"}}})));
  // The proposed anchor was stored, though it never enters the notes.
  EXPECT_EQ(a3.empty(), false);

  // The prepared feedback wins, even empty; the language falls back along its chain.
  Json prepared{{"projectId", "p1"},
                {"productionFeedback", {{"harnessFeedback", Json::array()}}},
                {"qualitySignals", {{{"source", "h"}, {"message", "m"}, {"severity", "warning"}}}},
                {"chatActRequest", {{"languageTo", "  "}}},
                {"legacyActReviseRequest", {{"languageTo", "es"}}},
                {"productionActRequest", {{"request", {{"languageTo", "my"}}}}}};
  // The empty prepared feedback leaves harnessFeedback out despite the warning signal, and the
  // blank chat language gives way to productionActRequest.request's "my" rather than the legacy
  // request's "es". A document with none of these sources falls back to "target".
  const Json fallback = compiled(prepared);
  EXPECT_FALSE(fallback["designCompile"].contains("harnessFeedback"));
  EXPECT_EQ(fallback["designCompile"]["scope"]["targetLanguage"], "my");
  // Without a sessionId the snapshot holds null.
  EXPECT_EQ(fallback["designCompile"]["sessionId"], nullptr);
  EXPECT_EQ(last_milestone(fallback)["detail"], "anchors=0");
  EXPECT_EQ(compiled(Json{{"projectId", "p1"}})["designCompile"]["scope"]["targetLanguage"], "target");
  // A trace without its milestone list takes none.
  EXPECT_FALSE(compiled(Json{{"projectId", "p1"}, {"trace", {{"x", 1}}}})["trace"].contains("nodeMilestones"));

  // A blank or non-string projectId and a non-object document all get the same refusal.
  for (const Json& missing : {Json{{"projectId", "  "}}, Json{{"projectId", 5}}, Json::array()}) {
    auto refused = run_design_goal_compile_design_node(**db_, missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "compile_design missing projectId");
  }
}

// Pairs are keyed by source and message so that "a:b"/"c" and "a"/"b:c" share a key; only the
// first survives whatever its severity, and no proposal id is set.
TEST(DesignGoalNodes, DedupeStringPairsKeysBySourceAndMessage) {
  using production_harness::ProductionQualitySignal;
  using production_harness::ProductionQualityState;
  const std::vector<ProductionQualitySignal> signals{
      {.source = "a:b", .severity = ProductionQualityState::Warning, .code = std::nullopt, .message = "c"},
      {.source = "a", .severity = ProductionQualityState::Failed, .code = "X", .message = "b:c"},
      {.source = "z", .severity = ProductionQualityState::Warning, .code = std::nullopt, .message = "y"},
  };
  const auto lines = production_graph::dedupe_string_pairs(signals);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].source, "a:b");
  EXPECT_EQ(lines[1].source, "z");
  EXPECT_FALSE(lines[1].proposal_id.has_value());
}

TEST(DesignGoalNodes, ProviderCompileHop) {
  struct Case {
    Json document;
    bool revise;
  };
  // A missing chat request is not a revise, but a null one, a non-string task, a legacy request
  // with task "polish" or useChatRevise all are. When chatActRequest is present its plain
  // translate task decides, and the legacy request's useChatRevise is ignored.
  const std::vector<Case> cases{
      {Json::object(), false},
      {{{"chatActRequest", {{"task", "translate"}}}}, false},
      {{{"chatActRequest", {{"task", "translate"}, {"useChatRevise", true}}}}, true},
      {{{"chatActRequest", nullptr}}, true},
      {{{"chatActRequest", {{"task", 3}}}}, true},
      {{{"legacyActReviseRequest", {{"task", "polish"}}}}, true},
      {{{"chatActRequest", {{"task", "translate"}}}, {"legacyActReviseRequest", {{"useChatRevise", true}}}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chat_act_request_is_revise(c.document), c.revise) << c.document.dump();
    auto hop = run_design_goal_chat_act_provider_compile_node(c.document);
    // Non-revise documents are refused before any hop runs.
    if (!c.revise) {
      ASSERT_FALSE(hop);
      EXPECT_EQ(hop.error(), "Design session is not awaiting chat act compile.");
      continue;
    }
    // A revise document doesn't fail the call; the hop returns it marked failed, with a closing
    // act milestone pointing to compile_production.
    ASSERT_TRUE(hop) << hop.error();
    EXPECT_EQ((*hop)["status"], "failed");
    EXPECT_EQ(last_milestone(*hop), (Json{{"nodeId", "act"},
                                          {"status", "failed"},
                                          {"detail",
                                           "chat_revise_chapter compile hop retired; use production_graph "
                                           "compile_production for context revise."}}));
  }
}

TEST(DesignGoalNodes, HarnessReviewMarksPassesThroughAndHandsOver) {
  struct Marked {
    Json act;
    std::string detail;
  };
  // ok must be the boolean true, so the string "true" fails like false, and ok with a
  // whitespace-only translation is blocked_invalid; these acts get only a closing milestone and no
  // harnessReview.
  for (const Marked& m : {Marked{Json{{"ok", false}, {"translation", "x"}}, "failed:verified"},
                          Marked{Json{{"ok", true}, {"translation", "   "}}, "blocked_invalid:verified"},
                          Marked{Json{{"ok", "true"}, {"translation", "x"}}, "failed:verified"}}) {
    auto reviewed = run_design_goal_harness_review_node(Json{{"act", m.act}});
    ASSERT_TRUE(reviewed) << reviewed.error();
    EXPECT_EQ(last_milestone(*reviewed)["detail"], m.detail);
    EXPECT_FALSE(reviewed->contains("harnessReview"));
  }
  // With no act the node records only a skip.
  auto no_act = run_design_goal_harness_review_node(Json::object());
  ASSERT_TRUE(no_act);
  EXPECT_EQ(milestones(*no_act), (Json::array({{{"nodeId", "harness_review"}, {"status", "started"}},
                                               {{"nodeId", "harness_review"},
                                                {"status", "completed"},
                                                {"detail", "skipped-no-act"}}})));

  // Pass-through: the same code in two issue lists gives two review signals and one quality signal.
  const Json debug{{"outputHarness", {{"issues", {{{"code", " H1 "}}}}, {"warnings", {{{"code", "H1"}}, "plain"}}}},
                   {"harness", {{"issues", {{{"code", "H1"}}, {{"message", "no code"}}}}}}};
  const Json document{{"act",
                       {{"ok", true},
                        {"translation", "text"},
                        {"debug", debug},
                        {"pendingChapterProposalSave", {{"harnessWarningCount", 9}}}}},
                      {"qualitySignals", {"unreadable"}}};
  auto first = run_design_goal_harness_review_node(document);
  ASSERT_TRUE(first) << first.error();
  // The five review signals come from all the issue and warning entries. The quality list keeps
  // "unreadable" and adds one H1 signal for the trimmed code found in both issue lists plus a
  // HARNESS_ISSUE signal for the codeless issue, so "signals=3" counts that whole list.
  EXPECT_EQ((*first)["harnessReview"]["qualityState"], "blocked_reviewable");
  EXPECT_EQ((*first)["harnessReview"]["signals"].size(), 5u);
  // The warning count is recomputed from the two warning entries, replacing the 9 in the pending
  // save.
  EXPECT_EQ((*first)["harnessReview"]["harnessWarningCount"], 2);
  EXPECT_EQ((*first)["harnessReview"]["debug"], debug);
  EXPECT_EQ((*first)["qualitySignals"],
            (Json{"unreadable",
                  {{"code", "H1"}, {"message", "H1"}, {"severity", "blocked_reviewable"}, {"source", "harness"}},
                  {{"message", "HARNESS_ISSUE"}, {"severity", "blocked_reviewable"}, {"source", "harness"}}}));
  EXPECT_EQ((*first)["act"]["qualityState"], "blocked_reviewable");
  EXPECT_EQ((*first)["act"]["pendingChapterProposalSave"],
            (Json{{"harnessBlocked", true}, {"harnessWarningCount", 2}, {"qualityState", "blocked_reviewable"}}));
  EXPECT_EQ(last_milestone(*first)["detail"], "blocked_reviewable:verified signals=3");
  // Running the node on its own output adds no quality signals a second time and gives the same
  // detail.
  auto second = run_design_goal_harness_review_node(*first);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["qualitySignals"], (*first)["qualitySignals"]);
  EXPECT_EQ(last_milestone(*second)["detail"], "blocked_reviewable:verified signals=3");

  // A token-limit issue is invalid, not reviewable; a clean record leaves the warning count alone.
  Json limited = document;
  // H_OUT_TOKEN_LIMIT makes the act blocked_invalid, and the pending save is then not marked
  // blocked.
  limited["act"]["debug"] = Json{{"outputHarness", {{"issues", {{{"code", "H_OUT_TOKEN_LIMIT"}}}}}}};
  auto invalid = run_design_goal_harness_review_node(limited);
  ASSERT_TRUE(invalid);
  EXPECT_EQ((*invalid)["act"]["qualityState"], "blocked_invalid");
  EXPECT_EQ((*invalid)["act"]["pendingChapterProposalSave"]["harnessBlocked"], false);
  Json clean = document;
  clean.erase("qualitySignals");
  // With no issues the quality list is an empty array, the detail is clean and the pending save
  // keeps its count of 9.
  clean["act"]["debug"] = Json{{"outputHarness", Json::object()}};
  auto cleaned = run_design_goal_harness_review_node(clean);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(last_milestone(*cleaned)["detail"], "clean:verified");
  EXPECT_EQ((*cleaned)["qualitySignals"], Json::array());
  EXPECT_EQ((*cleaned)["act"]["pendingChapterProposalSave"]["harnessWarningCount"], 9);

  // No record of its own: the design review takes the whole document and adds its own milestones.
  Json handed = document;
  // Here harnessReview is written although the act carries no debug, unlike the failed and invalid
  // acts above.
  handed["act"].erase("debug");
  auto review = run_design_goal_harness_review_node(handed);
  ASSERT_TRUE(review) << review.error();
  EXPECT_TRUE(review->contains("harnessReview"));
  EXPECT_EQ(milestones(*review)[0], (Json{{"nodeId", "harness_review"}, {"status", "started"}}));
}

}  // namespace design_goal_nodes_test
}  // namespace talmosk::design_sessions
