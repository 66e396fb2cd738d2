/*
 * Tests for the act stage of the production graph. A table drives run_act_node through setups and
 * checks which trace detail it closes with and whether it defers to a provider. Paragraph-range
 * extraction and the request, result and entity-text builders are checked directly. A fixture
 * backed by the real back-end worker walks the segment loop and the compile node. Each case starts
 * from act_state and changes only the fields it needs.
 */
#include "production_graph/nodes/act_nodes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "production_graph/nodes/compile_production_node.hpp"
#include "production_graph/nodes/paragraphs.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "runtime/worker_bridge.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::production_graph {
namespace act_nodes_test {

using core::Json;

// The default request holds three paragraphs split by blank lines. The act request carries the
// same task as state.task, so both start as translate unless a caller passes another.
ProductionGraphState act_state(Json request = Json{{"sourceText", "One.\n\nTwo.\n\nThree."}, {"chapterId", "ch1"}},
                               ProductionTask task = ProductionTask::translate) {
  ProductionGraphState state;
  state.session_id = "s1";
  state.project_id = "p1";
  state.task = task;
  state.production_act_request = ProductionActRequest{task, std::move(request)};
  return state;
}

// Slice 1 has a padded overlap and slice 2 a blank one. build_segment_translate_request trims the
// padded overlap and puts it before the slice as "First slice.\n\nSecond slice.". The blank
// overlap leaves slice 2's entity text as its own source text.
ChapterSegmentPlan three_slice_plan() {
  ChapterSegmentPlan plan;
  plan.segment_count = 3;
  plan.source_paragraph_count = 3;
  plan.segments = {ChapterSegmentSlice{.index = 0, .source_text = "First slice."},
                   ChapterSegmentSlice{.index = 1, .source_text = "Second slice.", .overlap_paragraph = "  First slice. "},
                   ChapterSegmentSlice{.index = 2, .source_text = "Third slice.", .overlap_paragraph = " "}};
  return plan;
}

// Reads back() of the milestone list, so callers must have run a node first; on an empty list
// back() is undefined.
const std::optional<std::string>& last_detail(const ProductionGraphState& state) {
  return state.trace.node_milestones.back().detail;
}

ProductionTraceMilestoneStatus last_status(const ProductionGraphState& state) {
  return state.trace.node_milestones.back().status;
}

// An ok act whose debug has a segmentMerge object. With a multi-segment plan this makes
// run_act_node close with "segment-merge-skip". With a one-segment plan it still defers to the
// provider.
ProductionActState merged_act() {
  ProductionActState act;
  act.ok = true;
  act.debug = Json{{"segmentMerge", Json::object()}};
  return act;
}

TEST(ActNode, DefersTheWholeChapterRequest) {
  // Each row's setup changes a fresh act_state. detail is the expected closing milestone detail.
  // deferred is the expected value of both pending_provider and pending_production_act_provider.
  // check, when not null, adds case-specific expectations.
  struct Row {
    const char* name;
    void (*setup)(ProductionGraphState&);
    const char* detail;
    bool deferred;
    void (*check)(const ProductionGraphState&);
  };
  const Row rows[] = {
      {"merged segments skip",
       [](ProductionGraphState& s) {
         s.production_loop.segment_plan = three_slice_plan();
         s.act = merged_act();
       },
       "segment-merge-skip", false, nullptr},
      {"a single-segment plan acts as usual",
       [](ProductionGraphState& s) {
         ChapterSegmentPlan plan = three_slice_plan();
         plan.segment_count = 1;
         plan.segments.resize(1);
         s.production_loop.segment_plan = plan;
         s.act = merged_act();
       },
       "await-production-provider", true, nullptr},
      {"no act request", [](ProductionGraphState& s) { s.production_act_request.reset(); },
       "missing-production-act-request", false,
       [](const ProductionGraphState& s) { EXPECT_EQ(s.status, ProductionStatus::failed); }},
      {"context and bundle attached",
       [](ProductionGraphState& s) {
         s.production_loop.production_compile = Json{{"task", "translate"}};
         s.retrieved_context_blocks = {Json{{"text", "ctx"}}};
       },
       "await-production-provider", true,
       [](const ProductionGraphState& s) {
         const Json& r = s.pending_production_act_provider->request;
         EXPECT_EQ(r["precompiledProduction"], (Json{{"task", "translate"}}));
         EXPECT_EQ(r["retrievedContextBlocks"], Json::array({{{"text", "ctx"}}}));
         EXPECT_EQ(s.production_act_request->request.count("precompiledProduction"), 0u);
       }},
      {"no blocks, no member", [](ProductionGraphState&) {}, "await-production-provider", true,
       [](const ProductionGraphState& s) {
         EXPECT_FALSE(s.pending_production_act_provider->request.contains("retrievedContextBlocks"));
       }},
      {"own scoped edit meets a translate bundle",
       [](ProductionGraphState& s) {
         // When the request already carries productionScopedEdit, a translate bundle is left out
         // of the provider request, while the revise bundle in the next row is attached.
         s.production_act_request->request["productionScopedEdit"] = Json::object();
         s.production_loop.production_compile = Json{{"task", "translate"}};
       },
       "await-production-provider", true,
       [](const ProductionGraphState& s) {
         EXPECT_FALSE(s.pending_production_act_provider->request.contains("precompiledProduction"));
       }},
      {"own scoped edit meets a revise bundle",
       [](ProductionGraphState& s) {
         s.production_act_request->request["productionScopedEdit"] = Json::object();
         s.production_loop.production_compile = Json{{"task", "revise"}};
       },
       "await-production-provider", true,
       [](const ProductionGraphState& s) {
         EXPECT_TRUE(s.pending_production_act_provider->request.contains("precompiledProduction"));
       }},
      {"scoped edit of the second paragraph",
       [](ProductionGraphState& s) {
         // The baseline has outer whitespace and the scope covers paragraph 1 only. So draftText
         // becomes "P two.", baselineDraft is the trimmed three-paragraph text, the task turns
         // into revise, and the detail gets the "-scoped" suffix.
         s.production_loop.draft_baseline = "  P one.\n\nP two.\n\nP three.  ";
         ProductionFeedbackSnapshot feedback;
         feedback.edit_scope = Json{{"startParagraphIndex", 1}, {"endParagraphIndex", 1}};
         s.production_feedback = feedback;
       },
       "await-production-provider-scoped", true,
       [](const ProductionGraphState& s) {
         const auto& pending = *s.pending_production_act_provider;
         EXPECT_EQ(pending.task, ProductionTask::revise);
         EXPECT_EQ(pending.request["draftText"], "P two.");
         EXPECT_EQ(pending.request["productionScopedEdit"]["baselineDraft"], "P one.\n\nP two.\n\nP three.");
       }},
      {"blank baseline is no scoped edit",
       [](ProductionGraphState& s) {
         // A whitespace-only baseline gives no scoped edit even with a scope set, so the task
         // stays translate and the plain detail is used.
         s.production_draft_baseline = " \n ";
         s.production_loop.edit_scope = Json{{"startParagraphIndex", 0}};
       },
       "await-production-provider", true,
       [](const ProductionGraphState& s) {
         EXPECT_EQ(s.pending_production_act_provider->task, ProductionTask::translate);
       }},
  };
  // Every row runs on its own fresh state. Each run must leave exactly two milestones: the started
  // one and the closing one that carries the row's detail.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProductionGraphState state = act_state();
    row.setup(state);
    run_act_node(state);
    ASSERT_EQ(state.trace.node_milestones.size(), 2u);
    EXPECT_EQ(state.trace.node_milestones[0].status, ProductionTraceMilestoneStatus::started);
    EXPECT_EQ(last_detail(state), row.detail);
    EXPECT_EQ(state.pending_provider, row.deferred);
    EXPECT_EQ(state.pending_production_act_provider.has_value(), row.deferred);
    if (row.check) row.check(state);
  }
}

TEST(ParagraphRange, ExtractsWholeParagraphsOrACharacterSpan) {
  // Four paragraphs. The second is split from the third by a CRLF pair rather than a bare blank
  // line.
  const std::string text = "First para.\n\n\xE1\x80\x80\xE1\x80\x81xyz\r\n\r\nLast.\n\nThird.";
  // Row 1: start 9 is past the end, so it clamps to the last paragraph. Row 2: paragraphs 0..1 are
  // joined with "\n\n" and the CR is not kept. Row 3: offsets 1..3 count whole multibyte
  // characters, not bytes, and the end is exclusive, giving the second multibyte character plus
  // "x". Row 4: an empty span 2..2 falls back to the whole paragraph. Row 5: an end before the
  // start yields only the start paragraph.
  const std::vector<std::pair<Json, std::string>> rows = {
      {Json{{"startParagraphIndex", 9}}, "Third."},
      {Json{{"startParagraphIndex", 0}, {"endParagraphIndex", 1}}, "First para.\n\n\xE1\x80\x80\xE1\x80\x81xyz"},
      {Json{{"startParagraphIndex", 1}, {"endParagraphIndex", 1}, {"startInParagraph", 1}, {"endInParagraph", 3}},
       "\xE1\x80\x81x"},
      {Json{{"startParagraphIndex", 1}, {"endParagraphIndex", 1}, {"startInParagraph", 2}, {"endInParagraph", 2}},
       "\xE1\x80\x80\xE1\x80\x81xyz"},
      {Json{{"startParagraphIndex", 2}, {"endParagraphIndex", 0}}, "Last."},
  };
  for (const auto& [range, expected] : rows) EXPECT_EQ(extract_paragraph_range(text, range), expected) << range.dump();
  // Whitespace-only text with no range members gives an empty string.
  EXPECT_EQ(extract_paragraph_range(" \n\n ", Json::object()), "");
}

TEST(ActRequests, SegmentRequestsResultsAndEntityText) {
  // The act request's own precompiledProduction must not be carried into a segment request.
  // segmentNumber is the slice index.
  ProductionGraphState state = act_state(Json{{"sourceText", "whole"}, {"precompiledProduction", {{"x", 1}}}});
  const ChapterSegmentPlan plan = three_slice_plan();
  const auto second = build_segment_translate_request(state, plan.segments[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["task"], "translate");
  EXPECT_EQ((*second)["request"]["sourceText"], "Second slice.");
  EXPECT_EQ((*second)["request"]["entityMatchText"], "First slice.\n\nSecond slice.");
  EXPECT_EQ((*second)["request"]["segmentNumber"], 1);
  EXPECT_EQ((*second)["request"]["chapterSegmentTranslate"], true);
  EXPECT_FALSE((*second)["request"].contains("precompiledProduction"));
  EXPECT_EQ((*build_segment_translate_request(state, plan.segments[2]))["request"]["entityMatchText"], "Third slice.");
  state.production_act_request.reset();
  // Without an act request no segment request can be built, so an empty optional comes back.
  EXPECT_FALSE(build_segment_translate_request(state, plan.segments[0]));

  // A non-object answer gives just ok false. A blank translation forces ok false while the
  // translation text is kept as given. A null debug and any error member are dropped. A non-blank
  // translation is kept untrimmed and keeps ok true.
  EXPECT_EQ(build_production_act_result(Json("x")), (Json{{"ok", false}}));
  EXPECT_EQ(build_production_act_result(Json{{"ok", true}, {"translation", "  "}, {"debug", nullptr}}),
            (Json{{"ok", false}, {"translation", "  "}}));
  EXPECT_EQ(build_production_act_result(Json{{"ok", true}, {"translation", " t "}, {"error", 3}, {"debug", {{"a", 1}}}}),
            (Json{{"ok", true}, {"translation", " t "}, {"debug", {{"a", 1}}}}));

  // Without the scoped flag, a blank entityMatchText falls back to sourceText as given, untrimmed;
  // a non-blank one is trimmed. With the flag, the trimmed baselineDraft is used, and a blank
  // baseline falls back to the trimmed draftText.
  EXPECT_EQ(entity_match_text_of_request(Json{{"entityMatchText", " "}, {"sourceText", "  src  "}}, false), "  src  ");
  EXPECT_EQ(entity_match_text_of_request(Json{{"entityMatchText", " m "}, {"sourceText", "s"}}, false), "m");
  EXPECT_EQ(
      entity_match_text_of_request(Json{{"productionScopedEdit", {{"baselineDraft", " b "}}}, {"draftText", "d"}}, true),
      "b");
  EXPECT_EQ(
      entity_match_text_of_request(Json{{"productionScopedEdit", {{"baselineDraft", " "}}}, {"draftText", " d "}}, true),
      "d");
}

// The segment loop and the compile node against the real back-end worker.
class WorkerNodes : public ::testing::Test {
 protected:
  // Stopping workers before and after every test means no back-end process outlives a case.
  void SetUp() override { runtime::stop_backend_workers(); }
  void TearDown() override {
    runtime::stop_backend_workers();
    // Resets every node body to empty, undoing install_act_node_bodies so later tests see no
    // installed bodies.
    for (std::size_t i = 0; i < kProductionNodeCount; ++i) {
      set_production_node_body(static_cast<ProductionNodeId>(i), {});
    }
  }
  // Points the back-end executable at the test build. The read-only worker variable is unset for
  // the fixture; one case sets it to "off".
  testing::ScopedEnv backend_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::backend_path()};
  testing::ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", std::nullopt};
};

// The segment node needs deferProductionActProvider; without it the "no defer flag" row fails with
// "deferred-provider-required".
Json defer_context() { return Json{{"context", {{"deferProductionActProvider", true}}}}; }

// Adds productionActResult, so the next segment-node run consumes it as the answer for the pending
// slice.
Json with_answer(Json answer) {
  Json context = defer_context();
  context["context"]["productionActResult"] = std::move(answer);
  return context;
}

TEST_F(WorkerNodes, ThreeSlicesAreDeferredOneByOneThenCounted) {
  ProductionGraphState state = act_state();
  state.production_loop.segment_plan = three_slice_plan();
  ProductionActState stale;
  stale.ok = true;
  stale.translation = "stale whole chapter";
  state.act = stale;
  // With no answer, the first run drops the stale whole-chapter act, compiles slice 0 and defers
  // on it.
  run_act_segment_node(state, defer_context());
  EXPECT_EQ(last_detail(state), "await-segment-0");
  EXPECT_FALSE(state.act) << "a whole-chapter result is dropped before the first slice";
  const std::vector<std::string> expected = {"await-segment-1", "await-segment-2", "segments=3"};
  // Each round checks that the pending request's compiled user prompt contains the current slice
  // text. Feeding an answer records that slice and defers the next one, or after the third closes
  // with "segments=3" and clears both pending fields.
  for (std::size_t round = 0; round < 3; ++round) {
    ASSERT_TRUE(state.pending_provider);
    const Json& request = state.pending_production_act_provider->request;
    const std::string user = request["precompiledProduction"]["prompt"]["userPrompt"];
    EXPECT_NE(user.find(three_slice_plan().segments[round].source_text), std::string::npos) << user;
    EXPECT_EQ(request["chapterSegmentTranslate"], true);
    run_act_segment_node(state, with_answer(Json{{"ok", true},
                                                 {"translation", " slice " + std::to_string(round) + " "},
                                                 {"debug", {{"providerMetadata", {{"outputTokens", 9}}}}}}));
    EXPECT_EQ(last_detail(state), expected[round]);
  }
  EXPECT_FALSE(state.pending_provider);
  EXPECT_FALSE(state.pending_production_act_provider);
  EXPECT_EQ(state.production_loop.segment_act_index, 3u);
  ASSERT_EQ(state.production_loop.segment_results.size(), 3u);
  // " slice 1 " is stored trimmed, and output_tokens comes from
  // debug.providerMetadata.outputTokens.
  EXPECT_EQ(state.production_loop.segment_results[1].text, "slice 1");
  EXPECT_EQ(state.production_loop.segment_results[1].output_tokens, 9u);
  // 12 is the character count of "Third slice.".
  EXPECT_EQ(state.production_loop.segment_results[2].source_chars, 12u);
  EXPECT_EQ(state.segment_results_completed, 3u);
  EXPECT_EQ(state.segment_count, 3u);
  EXPECT_GT(state.trace.performance_counters.worker_payload_bytes, 0u);
}

TEST_F(WorkerNodes, SegmentActFailures) {
  struct Row {
    const char* name;
    void (*setup)(ProductionGraphState&);
    Json context;
    const char* detail;
    ProductionStatus status;
  };
  // With no plan the node only skips and the status stays running. Every other row ends failed,
  // and none leaves a provider pending.
  const Row rows[] = {
      {"no plan", [](ProductionGraphState&) {}, defer_context(), "skipped", ProductionStatus::running},
      {"no defer flag", [](ProductionGraphState& s) { s.production_loop.segment_plan = three_slice_plan(); },
       Json{{"context", {{"reproposePass", false}}}}, "deferred-provider-required", ProductionStatus::failed},
      {"a blank translation fails its slice",
       [](ProductionGraphState& s) {
         s.production_loop.segment_plan = three_slice_plan();
         s.production_loop.segment_act_index = 1;
       },
       with_answer(Json{{"ok", true}, {"translation", "   "}}), "segment-1-failed", ProductionStatus::failed},
      {"an answer past the last slice",
       [](ProductionGraphState& s) {
         s.production_loop.segment_plan = three_slice_plan();
         s.production_loop.segment_act_index = 3;
       },
       with_answer(Json{{"ok", true}, {"translation", "t"}}), "segment-finalize-missing", ProductionStatus::failed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProductionGraphState state = act_state();
    row.setup(state);
    run_act_segment_node(state, row.context);
    EXPECT_EQ(last_detail(state), row.detail);
    EXPECT_EQ(state.status, row.status);
    EXPECT_FALSE(state.pending_provider);
  }
  // A failed slice does not advance segment_act_index. One result is appended with ok false and
  // empty text.
  ProductionGraphState failed = act_state();
  failed.production_loop.segment_plan = three_slice_plan();
  failed.production_loop.segment_act_index = 1;
  run_act_segment_node(failed, with_answer(Json{{"ok", true}, {"translation", "   "}}));
  EXPECT_EQ(failed.production_loop.segment_act_index, 1u);
  ASSERT_EQ(failed.production_loop.segment_results.size(), 1u);
  EXPECT_FALSE(failed.production_loop.segment_results[0].ok);
  EXPECT_EQ(failed.production_loop.segment_results[0].text, "");

  // With the read-only worker turned off, compiling slice 0 fails, and the worker's message
  // becomes the milestone detail.
  const testing::ScopedEnv off("TAL_MOSK_READONLY_WORKER", "off");
  ProductionGraphState compile_failed = act_state();
  compile_failed.production_loop.segment_plan = three_slice_plan();
  run_act_segment_node(compile_failed, defer_context());
  EXPECT_EQ(last_detail(compile_failed), "Read-only backend worker is disabled.");
  EXPECT_EQ(compile_failed.status, ProductionStatus::failed);
}

TEST_F(WorkerNodes, TheRunStepOpensTheSegmentLoop) {
  // Installs the act node bodies so the generic step runner dispatches act_segment to the segment
  // loop.
  install_act_node_bodies();
  ProductionGraphState state = act_state();
  state.production_loop.segment_plan = three_slice_plan();
  auto db = talmosk::testing::open_test_db();
  ASSERT_TRUE(run_production_node_step(**db, state, ProductionNodeId::act_segment, false));
  EXPECT_EQ(last_detail(state), "await-segment-0");
  EXPECT_TRUE(state.pending_provider);
}

TEST_F(WorkerNodes, CompileProductionNode) {
  ProductionGraphState state = act_state();
  // The detail pairs the task with the first eight characters of the compiled prompt's promptHash.
  // The compiled plan sets segment_count to 1.
  run_compile_production_node(state, Json{{"context", {{"reproposePass", true}}}});
  EXPECT_EQ(last_status(state), ProductionTraceMilestoneStatus::completed);
  const std::string hash = state.production_loop.production_compile->at("prompt").at("promptHash");
  EXPECT_EQ(last_detail(state), "task=translate hash=" + hash.substr(0, 8));
  EXPECT_EQ(state.segment_count, 1u) << "the plan the compile brought is counted";

  // With a projectPath, compiling needs both bible snapshots. Only the style one is present here,
  // so the node fails.
  ProductionGraphState with_path = act_state(Json{{"projectPath", "/tmp/p"}, {"sourceText", "x"}});
  with_path.production_loop.hydrated_style_bible = Json::object();
  run_compile_production_node(with_path, Json::object());
  EXPECT_EQ(last_detail(with_path), "compile_production requires load_style_bible and load_world_bible snapshots");
  EXPECT_EQ(with_path.status, ProductionStatus::failed);

  // Without an act request the compile node skips with a non-production detail.
  ProductionGraphState skipped = act_state();
  skipped.production_act_request.reset();
  run_compile_production_node(skipped, Json::object());
  EXPECT_EQ(last_detail(skipped), "skipped-non-production");
}

}  // namespace act_nodes_test
}  // namespace talmosk::production_graph
