/*
 * Tests the harness review of a design act. review_design_act_output reads act.translation and
 * optional request objects and runs the output harness. It then writes the verdict into
 * act.qualityState and pendingChapterProposalSave, and adds a harnessReview record with signals,
 * debug and a timestamp from the installed clock, merged qualitySignals and trace milestones.
 * Further tests cover the record helpers, milestone appending and signal collection. They also
 * cover run_harness_review_step, which serialises a state through a codec, reviews it, parses it
 * back and honours a cancellation flag.
 */
#include "production_harness/design_review.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "harness_test_support.hpp"

namespace talmosk::production_harness {
namespace design_review_test {

using core::Json;
using test::codes_of;

// 2026-12-14T00:00:00Z.
const core::SystemTime kReviewTime{std::chrono::milliseconds(1'797'206'400'000)};

// A minimal document whose act has a translation and an empty pending-save object for the review
// to fill.
Json act_document(const std::string& translation) {
  return Json{{"act", Json{{"translation", translation}, {"pendingChapterProposalSave", Json::object()}}}};
}

// A non-object document and a document without act share one message; a null act, or a translation
// of only whitespace, counts as a missing translation.
TEST(DesignReview, RefusesWithoutAnActText) {
  EXPECT_EQ(review_design_act_output(Json::object()).error(), "harness_review missing act.");
  EXPECT_EQ(review_design_act_output(Json("not an object")).error(), "harness_review missing act.");
  EXPECT_EQ(review_design_act_output(Json{{"act", nullptr}}).error(), "harness_review missing act.translation.");
  EXPECT_EQ(review_design_act_output(act_document(" \n\t")).error(), "harness_review missing act.translation.");
}

TEST(DesignReview, RecordsTheVerdictSignalsAndMilestones) {
  // The manual clock, installed for this scope, fixes reviewedAt to the millisecond count written
  // below as a string.
  core::ManualClock clock(kReviewTime);
  core::ScopedClock scoped(clock);
  // No request objects: a translation from English into Burmese of an empty
  // source; the English output has no Myanmar script and is blocked.
  Json document = act_document("Plain English text");
  // A signal already in the document is kept and the review adds one, for two in all.
  document["qualitySignals"] = Json::array({"kept as it is"});
  const auto reviewed = review_design_act_output(document);
  ASSERT_TRUE(reviewed) << reviewed.error();
  const Json& out = *reviewed;
  EXPECT_EQ(out["act"]["qualityState"], "blocked_reviewable");
  EXPECT_EQ(out["act"]["pendingChapterProposalSave"],
            (Json{{"qualityState", "blocked_reviewable"}, {"harnessBlocked", true}}));
  EXPECT_EQ(out["harnessReview"]["reviewedAt"], "1797206400000");
  EXPECT_EQ(out["harnessReview"]["harnessWarningCount"], 0);
  // Each harness finding becomes a signal whose severity is the act's state and whose message
  // repeats its code.
  EXPECT_EQ(out["harnessReview"]["signals"],
            Json::array({Json{{"source", "harness"},
                              {"severity", "blocked_reviewable"},
                              {"code", "H_OUT_NO_TARGET_SCRIPT"},
                              {"message", "H_OUT_NO_TARGET_SCRIPT"}}}));
  EXPECT_EQ(out["qualitySignals"].size(), 2u);
  EXPECT_EQ(codes_of(out["act"]["debug"]["outputHarness"]["issues"]),
            (std::vector<std::string>{"H_OUT_NO_TARGET_SCRIPT"}));
  // The review records a started milestone and a completed one whose detail joins the state and
  // revalidated.
  EXPECT_EQ(out["trace"]["nodeMilestones"],
            Json::parse(R"([{"nodeId":"harness_review","status":"started"},
                            {"nodeId":"harness_review","status":"completed","detail":"blocked_reviewable:revalidated"}])"));

  // A second review with the same findings adds no signal twice.
  const auto again = review_design_act_output(out);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["qualitySignals"].size(), 2u);
  EXPECT_EQ((*again)["harnessReview"]["signals"].size(), 1u);
  EXPECT_EQ((*again)["trace"]["nodeMilestones"].size(), 4u);
}

// The writer is called once, and its first failure stops the review with no document returned and
// the error prefixed.
TEST(DesignReview, ASignalThatCannotBeWrittenDropsTheWholeDocument) {
  Json document = act_document("Plain English text");
  int written = 0;
  const auto failed = review_design_act_output(document, [&](const ProductionQualitySignal&) -> core::Result<Json> {
    ++written;
    return core::fail("writer broke");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "harness_review signal serialize failed: writer broke");
  EXPECT_EQ(written, 1);
}

// Each case shows whether the review ran in revision mode, seen as a revision key in
// harnessReview.debug. For productionActRequest only the lowercase revise task counts. A
// chatActRequest with useChatRevise false, or an empty one beside a production request, means
// revision; one with task translate does not. A legacy request alone does not, but beside a null
// chatActRequest it does.
TEST(DesignReview, TheRequestChoosesModeLanguagesAndStyle) {
  const struct {
    const char* requests;
    bool revise;
  } cases[] = {
      {R"({"productionActRequest":{"task":"revise"}})", true},
      {R"({"productionActRequest":{"task":"Revise"}})", false},
      {R"({"chatActRequest":{"useChatRevise":false}})", true},
      {R"({"chatActRequest":{"task":"translate"}})", false},
      {R"({"chatActRequest":null,"legacyActReviseRequest":{"task":"translate"}})", true},
      {R"({"legacyActReviseRequest":{"task":"translate"}})", false},
      {R"({"productionActRequest":{"task":"translate"},"chatActRequest":{}})", true},
  };
  for (const auto& c : cases) {
    Json document = Json::parse(c.requests);
    document["act"] = Json{{"translation", "Text"}};
    const auto reviewed = review_design_act_output(document);
    ASSERT_TRUE(reviewed) << c.requests;
    EXPECT_EQ((*reviewed)["harnessReview"]["debug"].contains("revision"), c.revise) << c.requests;
  }
  // Languages come from the fallback when the request's are blank; a Thai
  // target gets the Thai checks, and the do-not rules of six bytes or more
  // reach the revision run.
  Json document = Json::parse(R"({
    "productionActRequest":{"task":"revise","request":{"languageFrom":" ","languageTo":"  ",
      "styleBible":{"doNotRules":["short"," latin only ",7]}}},
    "chatActRequest":{"languageFrom":" English ","languageTo":" Thai "},
    "act":{"translation":"Latin only text","debug":{"providerMetadata":{"finishReason":"length"}}}})");
  // The length finish reason from the act's provider metadata gives a token-limit issue ahead of
  // the missing-script issue, and meta quotes the trimmed Thai target. Only the trimmed latin only
  // rule survives the filter, matching regardless of case; with these issues the state is
  // blocked_invalid.
  const auto reviewed = review_design_act_output(document);
  ASSERT_TRUE(reviewed);
  const Json& output = (*reviewed)["harnessReview"]["debug"]["revision"]["outputHarness"];
  EXPECT_EQ(codes_of(output["issues"]), (std::vector<std::string>{"H_OUT_TOKEN_LIMIT", "H_OUT_NO_TARGET_SCRIPT"}));
  EXPECT_EQ(output["issues"][1]["meta"]["languageTo"], "Thai");
  EXPECT_EQ(codes_of(output["warnings"]), (std::vector<std::string>{"H_OUT_STYLE_DO_NOT"}));
  EXPECT_EQ((*reviewed)["act"]["qualityState"], "blocked_invalid");
  // The provider metadata of the act is restored in the record.
  EXPECT_EQ((*reviewed)["harnessReview"]["debug"]["providerMetadata"], (Json{{"finishReason", "length"}}));
}

// Every base element is kept, duplicates and the numeric code 7 included. An extra element is
// added only when its code is new, and only once; extras with no code are dropped. The string 7
// and the number 7 are different codes, as the dumped values show.
TEST(DesignReviewRecord, MergeByCodeKeepsTheBaseAndTakesNewCodesOnce) {
  const std::vector<Json> base = {Json{{"code", "A"}}, Json{{"code", "A"}}, Json{{"code", "B"}}, Json{{"code", 7}}};
  const std::vector<Json> extra = {Json{{"code", "B"}}, Json{{"code", "C"}}, Json{{"code", "C"}}, Json{{"x", 1}},
                                   Json{{"code", "7"}}};
  std::vector<std::string> codes;
  for (const Json& element : merge_issue_lists_by_code(base, extra)) codes.push_back(element["code"].dump());
  EXPECT_EQ(codes, (std::vector<std::string>{"\"A\"", "\"A\"", "\"B\"", "7", "\"C\"", "\"7\""}));

  // Merging findings replaces the target's severity with error and warning counts, and supplies an
  // empty warnings list when none is given.
  Json target = Json{{"severity", "old"}};
  merge_review_findings(target, Json{{"issues", Json::array({Json{{"code", "X"}}})}});
  EXPECT_EQ(target, Json::parse(R"({"issues":[{"code":"X"}],"warnings":[],"severity":{"errors":1,"warnings":0}})"));
}

// For a segmented, merged act, the act's own harness findings replace the report's and severity is
// recounted. Segments and segmentMerge are copied, and provider metadata comes from the act's
// revision debug.
TEST(DesignReviewRecord, SegmentedActFindingsAndMetadataAreCarriedOver) {
  const Json act_debug = Json::parse(R"({
    "segments":[1,2],"segmentMerge":{"count":2},
    "outputHarness":{"issues":[{"code":"SEG"}],"warnings":[{"code":"W"}]},
    "revision":{"providerMetadata":{"model":"m"}}})");
  const Json translation = build_design_review_record(Json::parse(R"({"outputHarness":{"issues":[],"warnings":[{"code":"W"}]}})"), &act_debug);
  EXPECT_EQ(translation, Json::parse(R"({"outputHarness":{"issues":[{"code":"SEG"}],"warnings":[{"code":"W"}],
    "severity":{"errors":1,"warnings":1}},"segments":[1,2],"segmentMerge":{"count":2},"providerMetadata":{"model":"m"}})"));

  // A revision report keeps its revision entry and gains no outputHarness.
  const Json revision = build_design_review_record(Json::parse(R"({"revision":{"issues":[]}})"), &act_debug);
  EXPECT_FALSE(revision.contains("outputHarness"));
  EXPECT_EQ(revision["revision"], Json::parse(R"({"issues":[]})"));

  // A report with no outputHarness takes the act's.
  const Json missing = build_design_review_record(Json::object(), &act_debug);
  EXPECT_EQ(missing["outputHarness"], act_debug["outputHarness"]);

  // Segments without segmentMerge: the report's findings stay, but the segments are still copied.
  const Json unmerged_debug = Json::parse(R"({"segments":[1],"outputHarness":{"issues":[{"code":"SEG"}]}})");
  const Json unmerged = build_design_review_record(Json::parse(R"({"outputHarness":{"issues":[]},
    "revision":null,"providerMetadata":{}})"), &unmerged_debug);
  EXPECT_EQ(unmerged["outputHarness"], Json::parse(R"({"issues":[]})"));
  EXPECT_EQ(unmerged["segments"], Json::array({1}));

  // With no act debug the report comes back unchanged.
  const Json report = Json::parse(R"({"outputHarness":{}})");
  EXPECT_EQ(build_design_review_record(report, nullptr), report);
}

// A missing trace gets a new milestone array; a trace object without that array, a trace that is
// not an object, or a document that is not an object comes back as it was.
TEST(DesignMilestones, AppendOnlyWhereATraceArrayCanTakeIt) {
  EXPECT_EQ(append_design_review_node_milestone(Json::object(), "started"),
            Json::parse(R"({"trace":{"nodeMilestones":[{"nodeId":"harness_review","status":"started"}]}})"));
  EXPECT_EQ(append_design_goal_node_milestone(Json{{"trace", Json::object()}}, "compile_design", "started"),
            Json::parse(R"({"trace":{}})"));
  EXPECT_EQ(append_design_review_node_milestone(Json{{"trace", 3}}, "started"), Json::parse(R"({"trace":3})"));
  EXPECT_EQ(append_design_review_node_milestone(Json::array(), "started"), Json::array());
}

// Signals come from the issues and warnings of outputHarness and harness; a revision given as an
// array adds none. Codes are trimmed, and an entry without a code or not an object gets the
// HARNESS_ISSUE message. Issue signals precede the warning, which has Warning severity.
TEST(ActFindings, SignalsComeFromTheLayoutsLists) {
  const auto signals = collect_act_output_harness_findings(Json::parse(R"({
    "outputHarness":{"issues":[{"code":" A "},{"message":"no code"}],"warnings":[{"code":"W"}]},
    "harness":{"issues":[5]},"revision":[]})"));
  ASSERT_EQ(signals.size(), 4u);
  EXPECT_EQ(signals[0].code, "A");
  EXPECT_EQ(signals[1].message, "HARNESS_ISSUE");
  EXPECT_EQ(signals[2].message, "HARNESS_ISSUE");
  EXPECT_EQ(signals[3].severity, ProductionQualityState::Warning);
}

// A production state stand-in: its JSON document must carry "sessionId".
struct ToyState {
  Json document;
};

// Serialising refuses a document that is not an object, and parsing requires a sessionId.
ProductionStateCodec<ToyState> toy_codec() {
  return {[](const ToyState& state) -> core::Result<Json> {
            if (!state.document.is_object()) return core::fail("not an object");
            return state.document;
          },
          [](const Json& document) -> core::Result<ToyState> {
            if (!document.contains("sessionId")) return core::fail("missing field `sessionId`");
            return ToyState{document};
          }};
}

TEST(HarnessReviewStep, ReviewsTheStateThroughItsCodec) {
  // An abort flag already set ends the step with harness cancelled.
  std::atomic<bool> abort{true};
  const ToyState state{Json{{"sessionId", "s"}, {"act", Json{{"translation", "\u1000\u1001"}}}}};
  EXPECT_EQ(run_harness_review_step(state, &abort, toy_codec()).error(), "harness cancelled");
  abort = false;
  const auto reviewed = run_harness_review_step(state, &abort, toy_codec());
  ASSERT_TRUE(reviewed) << reviewed.error();
  // Myanmar output with no languages given reviews as clean, and the const input state gains no
  // harnessReview.
  EXPECT_EQ(reviewed->document["act"]["qualityState"], "clean");
  EXPECT_FALSE(state.document.contains("harnessReview"));
  // Codec failures are wrapped with the step's own prefix, and a null abort pointer is accepted.
  EXPECT_EQ(run_harness_review_step(ToyState{Json::array()}, nullptr, toy_codec()).error(),
            "harness_review state serialize failed: not an object");
  // A review error passes through unchanged.
  EXPECT_EQ(run_harness_review_step(ToyState{Json{{"sessionId", "s"}}}, nullptr, toy_codec()).error(),
            "harness_review missing act.");
  // When the reviewed document cannot be parsed back, the step gives a fixed message instead of
  // the codec's error.
  auto dropping = toy_codec();
  dropping.parse = [](const Json&) -> core::Result<ToyState> { return core::fail("unknown variant"); };
  EXPECT_EQ(run_harness_review_step(state, nullptr, dropping).error(), "harness_review returned non-production state");
  // Serialising sets the flag while the step is running, and the step still reports cancelled.
  auto aborting = toy_codec();
  aborting.parse = [&](const Json& document) -> core::Result<ToyState> { return ToyState{document}; };
  aborting.serialize = [&](const ToyState& toy) -> core::Result<Json> {
    abort = true;  // set while the review runs
    return toy.document;
  };
  EXPECT_EQ(run_harness_review_step(state, &abort, aborting).error(), "harness cancelled");
}

}  // namespace design_review_test
}  // namespace talmosk::production_harness
