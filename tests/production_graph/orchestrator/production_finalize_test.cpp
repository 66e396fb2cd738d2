/*
 * Tests how a provider's act answer is finalized into graph state and how progress is reported.
 * finalize_production_act_result merges a scoped edit back into the baseline draft, sets ok and
 * the quality state, and clears the pending provider. It also sets the run status and appends a
 * trace milestone whose detail names the outcome. Helper readers pull token stats, the finish
 * reason and a trace id from the answer's debug object. The progress tests install a scoped sink
 * and check which node, wait and provider retry reports produce payloads and what those payloads
 * carry.
 */
#include "production_graph/orchestrator/production_finalize.hpp"

#include <gtest/gtest.h>

#include <string>

#include "production_graph/orchestrator/production_progress.hpp"
#include "provider/client/retry_policy.hpp"
#include "runtime/event_bus.hpp"

namespace talmosk::production_graph {
namespace production_finalize_test {

using core::Json;

// Gives finalize what it needs to succeed: an act request and a pending provider entry for the
// same task. pending_provider is set so a test can see it cleared.
ProductionGraphState act_state(ProductionTask task = ProductionTask::translate) {
  ProductionGraphState state;
  state.session_id = "s";
  state.production_act_request = ProductionActRequest{task, Json::object()};
  state.pending_production_act_provider = PendingProductionProviderState{task, Json::object()};
  state.pending_provider = true;
  return state;
}

// Rules the rows show: the baseline is split on blank lines into paragraphs, and the scope's
// inclusive paragraph range is replaced by the whole answer. A missing or negative start means
// paragraph 0, and a missing end means the start. Indices past the last paragraph clamp to it, and
// an end below the start is raised to it. In-paragraph offsets replace a character range, with the
// end clamped to the paragraph, while equal offsets fall back to replacing the paragraph. Without
// a scope, or with a blank baseline, the answer is kept exactly, spaces included.
TEST(ProductionFinalize, ScopedMergeTable) {
  struct Case {
    const char* name;
    const char* baseline;
    const char* scope;  // null: no scope
    const char* translation;
    const char* expected;
  };
  const Case cases[] = {
      {"middle paragraph", "A\n\nB\n\nC", R"({"startParagraphIndex":1,"endParagraphIndex":1})", "X", "A\n\nX\n\nC"},
      {"end clamps", "A\n\nB\n\nC", R"({"startParagraphIndex":1,"endParagraphIndex":7})", "X", "A\n\nX"},
      {"start clamps, no end", "A\n\nB\n\nC", R"({"startParagraphIndex":9})", "X", "A\n\nB\n\nX"},
      {"end raised to start", "A\n\nB\n\nC", R"({"startParagraphIndex":1,"endParagraphIndex":0})", "X",
       "A\n\nX\n\nC"},
      {"two paragraphs replace one", "A\n\nB\n\nC", R"({"startParagraphIndex":1,"endParagraphIndex":1})", "X\n\nY",
       "A\n\nX\n\nY\n\nC"},
      {"in paragraph", "Hello world\n\nB",
       R"({"startParagraphIndex":0,"endParagraphIndex":0,"startInParagraph":6,"endInParagraph":11})", "there",
       "Hello there\n\nB"},
      {"in paragraph end clamps", "Hello world",
       R"({"startParagraphIndex":0,"endParagraphIndex":0,"startInParagraph":6,"endInParagraph":50})", "there",
       "Hello there"},
      {"offsets count characters", "\u1000\u1001\u1002\u1003",
       R"({"startParagraphIndex":0,"endParagraphIndex":0,"startInParagraph":2,"endInParagraph":3})", "X",
       "\u1000\u1001X\u1003"},
      {"equal offsets is a range edit", "A\n\nB\n\nC",
       R"({"startParagraphIndex":1,"endParagraphIndex":1,"startInParagraph":2,"endInParagraph":2})", "X",
       "A\n\nX\n\nC"},
      {"negative index is missing", "A\n\nB", R"({"startParagraphIndex":-1})", "X", "X\n\nB"},
      {"no scope keeps the answer", "A\n\nB", nullptr, "  X  ", "  X  "},
      {"blank baseline keeps the answer", "   ", R"({"startParagraphIndex":0})", " X ", " X "},
  };
  // These rows use the loop's draft_baseline and edit_scope, and every answer is ok, so only the
  // merge varies.
  for (const Case& c : cases) {
    ProductionGraphState state = act_state();
    state.production_loop.draft_baseline = c.baseline;
    if (c.scope) state.production_loop.edit_scope = Json::parse(c.scope);
    finalize_production_act_result(state, Json{{"ok", true}, {"translation", c.translation}});
    ASSERT_TRUE(state.act) << c.name;
    EXPECT_EQ(state.act->translation, c.expected) << c.name;
  }
}

TEST(ProductionFinalize, OutcomesAndMilestones) {
  // This revise run takes its baseline from production_draft_baseline and its scope from the
  // feedback snapshot, not from the loop fields; start 1 with no end replaces only B.
  ProductionGraphState scoped = act_state(ProductionTask::revise);
  scoped.production_draft_baseline = "A\n\nB";
  scoped.production_feedback = ProductionFeedbackSnapshot{};
  scoped.production_feedback->edit_scope = Json{{"startParagraphIndex", 1}};
  finalize_production_act_result(scoped, Json{{"ok", true}, {"translation", "X"}});
  EXPECT_TRUE(scoped.act->ok);
  EXPECT_EQ(scoped.act->translation, "A\n\nX");
  EXPECT_EQ(scoped.act->quality_state, ProductionQualityState::Clean);
  EXPECT_FALSE(scoped.pending_provider);
  EXPECT_FALSE(scoped.pending_production_act_provider);
  EXPECT_EQ(scoped.trace.node_milestones.back().detail, "legacy-revise-scoped-merged");
  EXPECT_EQ(scoped.status, ProductionStatus::running);

  ProductionGraphState refused = act_state();
  refused.production_loop.draft_baseline = "A\n\nB";
  refused.production_loop.edit_scope = Json{{"startParagraphIndex", 0}};
  // A refused answer is still merged into the draft, but it gets no quality state, fails the run
  // and records legacy-translate-failed.
  finalize_production_act_result(refused, Json{{"ok", false}, {"translation", "X"}});
  EXPECT_FALSE(refused.act->ok);
  EXPECT_EQ(refused.act->translation, "X\n\nB");
  EXPECT_FALSE(refused.act->quality_state);
  EXPECT_EQ(refused.status, ProductionStatus::failed);
  EXPECT_EQ(refused.trace.node_milestones.back().detail, "legacy-translate-failed");

  ProductionGraphState blank = act_state();
  // A blank translation turns ok into false despite ok true, and the answer's error text becomes
  // the milestone detail.
  finalize_production_act_result(blank, Json{{"ok", true}, {"translation", "  "}, {"error", "empty"}});
  EXPECT_FALSE(blank.act->ok);
  EXPECT_EQ(blank.trace.node_milestones.back().detail, "empty");

  ProductionGraphState no_harness = act_state();
  // A debug object with no harness section leaves the quality state empty, whereas the scoped case
  // above, with no debug at all, came out Clean.
  finalize_production_act_result(no_harness, Json{{"ok", true}, {"translation", "X"}, {"debug", Json::object()}});
  EXPECT_TRUE(no_harness.act->ok);
  EXPECT_FALSE(no_harness.act->quality_state);

  ProductionGraphState warned = act_state();
  // A non-empty warnings list under outputHarness yields Warning.
  finalize_production_act_result(
      warned, Json{{"ok", true}, {"translation", "X"}, {"debug", {{"outputHarness", {{"warnings", {1}}}}}}});
  EXPECT_EQ(warned.act->quality_state, ProductionQualityState::Warning);

  ProductionGraphState no_request;
  no_request.pending_provider = true;
  // Without an act request, finalize fails the run and records missing-production-act-request, but
  // it leaves pending_provider set and writes no act.
  finalize_production_act_result(no_request, Json{{"ok", true}, {"translation", "X"}});
  EXPECT_EQ(no_request.status, ProductionStatus::failed);
  EXPECT_TRUE(no_request.pending_provider);
  EXPECT_FALSE(no_request.act);
  EXPECT_EQ(no_request.trace.node_milestones.back().detail, "missing-production-act-request");
}

TEST(ProductionFinalize, DebugStatsTraceIdAndSegmentMerge) {
  const Json answer = Json::parse(R"({"debug":{"harness":{"stats":{"approximateTokens":4294967297}},
      "providerMetadata":{"finishReason":"stop","outputTokens":-1,"otelTraceId":"  abc  "}}})");
  // 4294967297 is 2^32 + 1 and is read back as 1, keeping only the low 32 bits; the negative
  // outputTokens is dropped rather than stored.
  const ChapterSegmentActResult stats = read_production_debug_stats(2, "t", true, 5, answer);
  EXPECT_EQ(stats.prompt_tokens, 1U);
  EXPECT_FALSE(stats.output_tokens);
  EXPECT_EQ(stats.finish_reason, "stop");
  // With no debug object, or with a fractional approximateTokens such as 2.5, no prompt token
  // count is recorded.
  EXPECT_FALSE(read_production_debug_stats(0, "", false, 0, Json::object()).prompt_tokens);
  EXPECT_FALSE(
      read_production_debug_stats(0, "", false, 0, Json::parse(R"({"debug":{"harness":{"stats":{"approximateTokens":2.5}}}})"))
          .prompt_tokens);

  ProductionTraceState trace;
  // The trace id is trimmed before it is stored, and a value that is blank after trimming leaves
  // the earlier id in place.
  adopt_provider_otel_trace_id(trace, answer);
  EXPECT_EQ(trace.otel_trace_id, "abc");
  adopt_provider_otel_trace_id(trace, Json::parse(R"({"debug":{"providerMetadata":{"otelTraceId":"   "}}})"));
  EXPECT_EQ(trace.otel_trace_id, "abc");

  ProductionGraphState state;
  EXPECT_FALSE(production_act_has_segment_merge(state));
  state.act = ProductionActState{};
  state.act->debug = Json{{"segmentMerge", nullptr}};
  // The check looks only for the segmentMerge key in the act's debug object, so even a null value
  // counts; a state without an act gives false.
  EXPECT_TRUE(production_act_has_segment_merge(state));
}

TEST(ProductionFinalize, BuiltInHarnessVerdict) {
  const Json truncated = Json::parse(R"({"harness":{"issues":[{"code":" H_OUT_TRUNCATED "}]}})");
  const Json reviewable = Json::parse(R"({"outputHarness":{"issues":[{"code":"X"}]}})");
  const Json revision = Json::parse(R"({"revision":{"issues":[]},"outputHarness":{"issues":[{"code":"X"}]}})");
  // Verdicts shown by these calls: a failed act is Failed. A blank answer, or an issue whose code
  // is H_OUT_TRUNCATED after trimming spaces, is BlockedInvalid. Any other outputHarness issue is
  // BlockedReviewable. When a revision section is present, its empty issue list gives Clean even
  // though outputHarness still lists an issue.
  EXPECT_EQ(collect_act_harness_issues(false, "x", nullptr), ProductionQualityState::Failed);
  EXPECT_EQ(collect_act_harness_issues(true, " ", nullptr), ProductionQualityState::BlockedInvalid);
  EXPECT_EQ(collect_act_harness_issues(true, "x", &truncated), ProductionQualityState::BlockedInvalid);
  EXPECT_EQ(collect_act_harness_issues(true, "x", &reviewable), ProductionQualityState::BlockedReviewable);
  EXPECT_EQ(collect_act_harness_issues(true, "x", &revision), ProductionQualityState::Clean);
}

TEST(ProductionProgress, PayloadsOfNodeAndWaitReports) {
  ProductionGraphState state;
  state.session_id = "s1";
  state.trace.run_id = "r1";
  state.project_id = "p";
  state.draft.target_chapter_ids = {"c"};
  ChapterSegmentPlan plan;
  plan.segment_count = 3;
  state.production_loop.segment_plan = plan;
  state.production_loop.segment_act_index = 1;
  std::vector<Json> events;
  {
    ScopedProductionProgressSink sink([&events](std::string_view name, const Json& payload) {
      EXPECT_EQ(name, "native-chapter-production-progress");
      events.push_back(payload);
    });
    // segmentIndex is zero-based: index 1 of 3 is summarized as segment 2 of 3.
    report_production_node_progress(state, ProductionNodeId::act_segment, false);
    state.task = ProductionTask::revise;
    report_production_node_progress(state, ProductionNodeId::compile_production, false);
    report_production_wait_progress(state, ProductionHaltReason::awaiting_retrieve_provider);
    // Of the five reports inside the sink, only this finished wait yields no payload, which is why
    // four events arrive and events[3] is the second compile report.
    report_production_wait_progress(state, ProductionHaltReason::finished);
    report_production_node_progress(state, ProductionNodeId::compile_production, false);
  }
  report_production_node_progress(state, ProductionNodeId::act, false);  // no sink: nothing
  ASSERT_EQ(events.size(), 4U);
  EXPECT_EQ(events[0].at("segmentIndex"), 1);
  EXPECT_EQ(events[0].at("segmentTotal"), 3);
  EXPECT_EQ(events[0].at("notification").at("summary"), "Translate \u2014 segment 2 of 3.");
  EXPECT_EQ(events[0].at("notification").at("dedupeKey"),
            "native-chapter:r1:segment:Some(\"act_segment\"):Some(1):in_progress");
  EXPECT_EQ(events[1].at("notification").at("summary"), "Revise \u2014 Compiling prompt.");
  EXPECT_EQ(events[2].at("status"), "waiting");
  EXPECT_EQ(events[2].at("detail"), "awaiting retrieval model");
  EXPECT_EQ(events[2].at("notification").at("severity"), "info");
  // Repeating the same node report keeps the dedupe key but mints a new notification id.
  EXPECT_EQ(events[1].at("notification").at("dedupeKey"), events[3].at("notification").at("dedupeKey"));
  EXPECT_NE(events[1].at("notification").at("id"), events[3].at("notification").at("id"));

  ProductionGraphState nameless;
  std::size_t count = 0;
  ScopedProductionProgressSink sink([&count](std::string_view, const Json&) { ++count; });
  // A state with no session, run, project or chapter set produces nothing, even with a sink
  // installed.
  report_production_node_progress(nameless, ProductionNodeId::act, false);
  EXPECT_EQ(count, 0U);
}

// A provider retry on the run's thread reports for the run as last reported:
// its chapter, task and segment numbers, no node; nothing before the first
// update or after the sink's scope.
TEST(ProductionProgress, ProviderRetriesDuringARunReportTheLastUpdate) {
  std::vector<Json> retries;
  // The event bus subscription sees every event, and only provider_retry steps are kept.
  auto subscription = runtime::subscribe_events([&retries](std::string_view, const Json& payload) {
    if (payload.value("step", "") == "provider_retry") retries.push_back(payload);
  });
  ProductionGraphState state;
  state.session_id = "s1";
  state.trace.run_id = "r1";
  state.project_id = "p";
  state.entry_surface = ProductionEntrySurface::batch;
  state.draft.target_chapter_ids = {"c"};
  ChapterSegmentPlan plan;
  plan.segment_count = 3;
  state.production_loop.segment_plan = plan;
  state.production_loop.segment_act_index = 1;
  {
    ScopedProductionProgressSink sink([](std::string_view, const Json&) {});
    provider::report_provider_retry_progress(1, 4, 1500);  // nothing reported yet
    report_production_node_progress(state, ProductionNodeId::act_segment, false);
    provider::report_provider_retry_progress(2, 4, 1500);
  }
  // This retry follows the sink's scope and must add nothing, leaving only retry 2.
  provider::report_provider_retry_progress(3, 4, 1500);
  ASSERT_EQ(retries.size(), 1U);
  EXPECT_EQ(retries[0].at("runId"), "r1");
  EXPECT_EQ(retries[0].at("chapterId"), "c");
  EXPECT_EQ(retries[0].at("surface"), "Batch");
  EXPECT_EQ(retries[0].at("status"), "waiting");
  EXPECT_EQ(retries[0].at("segmentIndex"), 1);
  EXPECT_EQ(retries[0].at("segmentTotal"), 3);
  EXPECT_FALSE(retries[0].contains("nodeId"));
  // The detail is built from the attempt, the maximum and the delay passed in: 2, 4 and 1500 give
  // retry 2/4 in 1500ms.
  EXPECT_EQ(retries[0].at("detail"), "transient provider error \u2014 retry 2/4 in 1500ms");
}

}  // namespace production_finalize_test
}  // namespace talmosk::production_graph
