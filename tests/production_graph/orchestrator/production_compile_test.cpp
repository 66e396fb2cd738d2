/*
 * Tests the compile step that prepares a production prompt in a back-end worker: building the
 * worker's input document from graph state, merging the worker's JSON reply into the production
 * loop member by member, and the detail label that describes the compiled bundle. The first three
 * tests call these functions directly on a state from a shared helper. The WorkerCompile fixture
 * stops workers around each test and points the environment at the built back-end, so its tests
 * drive the real worker.
 */
#include "production_graph/orchestrator/production_compile.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "production_graph/orchestrator/production_nodes.hpp"
#include "runtime/worker_bridge.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::production_graph {
namespace production_compile_test {

using core::Json;

// Builds a fresh translate state for project p1 and chapter ch1. Both the apiKey setting and the
// nested __runtimeSecrets map hold values beginning with sk-planted, which the worker-state test
// searches for.
ProductionGraphState compile_test_state() {
  DesignSessionStartRequest start;
  start.project_id = "p1";
  start.entry_surface = "editor";
  start.scope_chapter_ids = {"ch1"};
  start.production_act_request =
      Json{{"task", "translate"},
           {"request",
            {{"sourceText", "The harbor woke early."},
             {"chapterId", "ch1"},
             {"languageFrom", "English"},
             {"languageTo", "Burmese"},
             {"settings", {{"apiKey", "sk-planted-compile"}, {"__runtimeSecrets", {{"openai", "sk-planted-rt"}}}}}}}};
  auto state = new_production_graph_state(start);
  EXPECT_TRUE(state) << state.error();
  return std::move(*state);
}

TEST(ProductionCompile, WorkerStateDropsTheRunOutcomeAndTraceHistory) {
  ProductionGraphState state = compile_test_state();
  state.trace.run_id = "run-1";
  // Three started milestones make a trace history that the worker document must leave out, while
  // the caller's state keeps it.
  for (int i = 0; i < 3; ++i) record_production_node_milestone(state, ProductionNodeId::act, ProductionTraceMilestoneStatus::started);
  state.proposal_ids = {"prop-1"};
  state.production_loop.stacked_retrieve_trace = Json::array({1});
  state.production_loop.probed_context_window_tokens = 4096;
  auto document = build_production_compile_worker_state(state);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ((*document)["trace"], (Json{{"runId", "run-1"}, {"nodeMilestones", Json::array()}}));
  // Each run outcome member must be absent from the document, not merely null.
  for (const char* key : {"proposalIds", "pendingProvider", "segmentCount", "failedCriteria", "act"}) {
    EXPECT_FALSE(document->contains(key)) << key;
  }
  // Inside productionLoop only the stacked retrieve trace is removed; the probed context window
  // size passes through unchanged.
  EXPECT_FALSE((*document)["productionLoop"].contains("stackedRetrieveTrace"));
  EXPECT_EQ((*document)["productionLoop"]["probedContextWindowTokens"], 4096);
  EXPECT_EQ((*document)["productionCompileWorkerSchema"], "tal-mosk.production-compile-worker-state.v1");
  // Searching the whole serialized text for the shared prefix catches either planted value, top
  // level or nested, wherever the builder might copy it.
  const std::string text = document->dump();
  EXPECT_EQ(text.find("sk-planted"), std::string::npos) << "no key reaches the worker";
  EXPECT_EQ(state.trace.node_milestones.size(), 3u);
}

// Table test: every row starts from the same loop (bundle {task: translate}, a one-slice plan with
// text old, act index 2, hash w0, one result) and checks what the reply changed. A member is
// replaced only when it is present with the expected JSON kind. An explicit null clears an
// optional member, and a reply that is not an object changes nothing and yields no detail.
TEST(ProductionCompile, RepliesMergeByKind) {
  ChapterSegmentPlan old_plan;
  old_plan.segment_count = 1;
  old_plan.segments = {ChapterSegmentSlice{.index = 1, .source_text = "old"}};
  const Json plan_json = Json::parse(R"({"segmentCount":2,"segments":[
      {"index":1,"sourceStart":0,"sourceEnd":1,"sourceText":"a","estimatedInputTokens":1},
      {"index":2,"sourceStart":3,"sourceEnd":4,"sourceText":"b","overlapParagraph":"a","estimatedInputTokens":1}],
      "policyRevision":"sc-001-p1-3","sourceParagraphCount":2})");
  // check is a plain function pointer, so each row's lambda must capture nothing; it gets the
  // merged loop and the detail the merge returned.
  struct Row {
    const char* name;
    Json reply;
    void (*check)(const ProductionLoopMirrorState&, const std::optional<std::string>&);
  };
  const Row rows[] = {
      {"not an object", Json::array({1}),
       [](const ProductionLoopMirrorState& loop, const std::optional<std::string>& detail) {
         EXPECT_EQ(loop.production_compile, (Json{{"task", "translate"}}));
         EXPECT_FALSE(detail);
       }},
      {"empty object keeps everything", Json::object(),
       [](const ProductionLoopMirrorState& loop, const std::optional<std::string>&) {
         EXPECT_EQ(loop.segment_act_index, 2u);
         EXPECT_EQ(loop.segment_results.size(), 1u);
         EXPECT_EQ(loop.segment_plan->segments[0].source_text, "old");
       }},
      {"null bundle and plan, null results", Json{{"productionCompile", nullptr}, {"segmentPlan", nullptr},
                                                    {"segmentResults", nullptr}, {"detail", "d"}},
       [](const ProductionLoopMirrorState& loop, const std::optional<std::string>& detail) {
         EXPECT_FALSE(loop.production_compile);
         EXPECT_FALSE(loop.segment_plan);
         EXPECT_TRUE(loop.segment_results.empty());
         EXPECT_EQ(detail, "d");
       }},
      {"wrong kinds are ignored", Json{{"segmentPlan", "x"}, {"segmentActIndex", -1}, {"worldBibleHash", 5},
                                       {"detail", 7}},
       [](const ProductionLoopMirrorState& loop, const std::optional<std::string>& detail) {
         // A string plan, a negative index, a numeric hash and a numeric detail are each skipped,
         // so the prior values stay and no detail comes back.
         EXPECT_EQ(loop.segment_plan->segments[0].source_text, "old");
         EXPECT_EQ(loop.segment_act_index, 2u);
         EXPECT_EQ(loop.world_bible_hash, "w0");
         EXPECT_FALSE(detail);
       }},
      {"a fraction leaves the index", Json{{"segmentActIndex", 1.5}},
       [](const ProductionLoopMirrorState& loop, const std::optional<std::string>&) {
         // 1.5 is rejected as an index rather than truncated to 1, so the value stays 2.
         EXPECT_EQ(loop.segment_act_index, 2u);
       }},
      {"members of the right kind replace", Json{{"segmentActIndex", 4}, {"segmentPlan", plan_json},
                                                 {"worldBibleHash", "w1"}, {"productionCompile", 3},
                                                 {"segmentResults", Json::parse(R"([
            {"index":1,"text":"a","ok":true,"sourceChars":1},{"index":2,"ok":true,"sourceChars":1},
            [3,"c",null,null,true,1]])")}},
       [](const ProductionLoopMirrorState& loop, const std::optional<std::string>&) {
         EXPECT_EQ(loop.segment_act_index, 4u);
         EXPECT_EQ(loop.segment_plan->segments[1].overlap_paragraph, "a");
         EXPECT_EQ(loop.world_bible_hash, "w1");
         EXPECT_EQ(loop.production_compile, Json(3));
         // Of the three result entries two are kept, and the second kept one is read from the
         // positional array whose first element is 3.
         ASSERT_EQ(loop.segment_results.size(), 2u);
         EXPECT_EQ(loop.segment_results[1].index, 3u);
       }},
  };
  // A new state per row keeps one row's merge from reaching the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProductionGraphState state = compile_test_state();
    state.production_loop.production_compile = Json{{"task", "translate"}};
    state.production_loop.segment_plan = old_plan;
    state.production_loop.segment_act_index = 2;
    state.production_loop.world_bible_hash = "w0";
    state.production_loop.segment_results = {ChapterSegmentActResult{.index = 1, .text = "t", .ok = true}};
    const auto detail = merge_production_compile_reply(state, row.reply);
    row.check(state.production_loop, detail);
  }
}

// Per the rows, the label starts with task= followed by the bundle's task when that is a string,
// else the state's task (4 falls back to translate). A boolean true compileInputReused appends
// reused-fingerprint and no hash, while the string true is ignored. Otherwise a promptHash appends
// hash= and its first eight characters, so abcdefghij gives abcdefgh, and the six-byte hash in the
// fifth row stays whole.
TEST(ProductionCompile, DetailLabels) {
  struct Row {
    ProductionTask task;
    std::optional<Json> bundle;
    const char* label;
  };
  const Row rows[] = {
      {ProductionTask::translate, std::nullopt, "task=translate"},
      {ProductionTask::revise, std::nullopt, "task=revise"},
      {ProductionTask::revise, Json{{"task", "revise"}, {"compileInputReused", true}, {"prompt", {{"promptHash", "abcdefghij"}}}},
       "task=revise reused-fingerprint"},
      {ProductionTask::translate, Json{{"prompt", {{"promptHash", "abcdefghij"}}}}, "task=translate hash=abcdefgh"},
      {ProductionTask::translate, Json{{"task", "x"}, {"prompt", {{"promptHash", "\xE1\x80\x80" "bcd"}}}},
       "task=x hash=\xE1\x80\x80" "bcd"},
      {ProductionTask::translate, Json{{"task", 4}, {"compileInputReused", "true"}}, "task=translate"},
  };
  for (const Row& row : rows) {
    ProductionGraphState state = compile_test_state();
    state.task = row.task;
    state.production_loop.production_compile = row.bundle;
    EXPECT_EQ(describe_production_compile(state), row.label);
  }
}

// Against the real back-end worker.
class WorkerCompile : public ::testing::Test {
 protected:
  // Stopping workers before and after each test makes every test start with no running worker and
  // leave none behind.
  void SetUp() override { runtime::stop_backend_workers(); }
  void TearDown() override { runtime::stop_backend_workers(); }
  testing::ScopedEnv backend_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::backend_path()};
  testing::ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", std::nullopt};
};

TEST_F(WorkerCompile, TwoCompilesOfOneStateGiveOneHashAndTheSecondIsReused) {
  ProductionGraphState state = compile_test_state();
  // Starting one below the 64-bit maximum shows the payload counter saturates: max - 1 plus this
  // call's payload bytes must come back as exactly max instead of wrapping around.
  state.trace.performance_counters.worker_payload_bytes = std::numeric_limits<std::uint64_t>::max() - 1;
  auto first = compile_production_via_worker(state, std::nullopt, Json{{"reproposePass", false}});
  ASSERT_TRUE(first) << first.error();
  const Json bundle = *first->state.production_loop.production_compile;
  const std::string hash = bundle["prompt"]["promptHash"];
  EXPECT_EQ(first->detail, "task=translate hash=" + hash.substr(0, 8));
  EXPECT_EQ(first->state.trace.performance_counters.worker_payload_bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_GT(first->state.trace.performance_counters.worker_response_bytes, 100u);
  EXPECT_EQ(first->state.production_loop.segment_plan->segment_count, 1u);
  // The compile returns a new state inside its result, so the state passed in still has no bundle.
  EXPECT_FALSE(state.production_loop.production_compile) << "the caller's state is only read";

  // Compiling again from the first result's state, with no options, must keep the same prompt hash
  // and report reuse instead of the hash.
  auto second = compile_production_via_worker(first->state, std::nullopt, std::nullopt);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->state.production_loop.production_compile->at("prompt").at("promptHash"), hash);
  EXPECT_EQ(second->detail, "task=translate reused-fingerprint");
}

TEST_F(WorkerCompile, ASwitchedOffWorkerFailsAndChangesNothing) {
  // This local value overrides the fixture's read-only setting for this test only, and the worker
  // call is refused with the exact message below.
  const testing::ScopedEnv off("TAL_MOSK_READONLY_WORKER", "off");
  const ProductionGraphState state = compile_test_state();
  auto refused = compile_production_via_worker(state, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Read-only backend worker is disabled.");
}

}  // namespace production_compile_test
}  // namespace talmosk::production_graph
