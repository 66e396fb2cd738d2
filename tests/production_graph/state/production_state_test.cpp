/*
 * Tests the whole-state reader, writer and the builder of a new session state. The reader refuses
 * only three things: an entry surface that is missing or in the wrong case, no usable task from
 * either the act request or the pending provider, and a document that is not an object. Anything
 * else malformed falls back to a default or is dropped. Derived fields are recomputed from their
 * source members, unknown keys are not written back, and secret-bearing settings keys are stripped
 * on both reading and building. Writing a read document and reading it again gives a stable
 * result.
 */
#include "production_graph/state/production_state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talmosk::production_graph {
namespace production_state_test {

// The smallest document used as a base: ids, an editor surface and a translate request; tests add
// or change single keys.
Json minimal_document() {
  return Json::parse(R"({"sessionId":"s","threadId":"t","projectId":"p","entrySurface":"editor",
                         "productionActRequest":{"task":"translate","request":{"projectPath":"/p"}}})");
}

// A valid start request; each refusal case changes one field of it.
DesignSessionStartRequest start_request() {
  DesignSessionStartRequest request;
  request.project_id = "p1";
  request.entry_surface = "editor";
  request.scope_chapter_ids = {"c1"};
  request.production_act_request = Json::parse(R"({"task":"translate","request":{"projectPath":"/p"}})");
  return request;
}

TEST(ProductionState, RefusesExactlyTheThreeCases) {
  struct Case {
    const char* name;
    const char* document;
    bool reads;
  };
  // A pending provider supplies the task when `productionActRequest.request` is not an object,
  // which is why the "request a string" row still reads.
  const Case cases[] = {
      {"minimal", R"({"entrySurface":"editor","productionActRequest":{"task":"translate","request":{}}})", true},
      {"surface case", R"({"entrySurface":"Editor","productionActRequest":{"task":"translate","request":{}}})", false},
      {"no surface", R"({"productionActRequest":{"task":"translate","request":{}}})", false},
      {"neither request nor pending", R"({"entrySurface":"editor"})", false},
      {"pending revise", R"({"entrySurface":"editor","pendingProductionActProvider":{"task":"revise","request":{}}})",
       true},
      {"pending task case", R"({"entrySurface":"editor","pendingProductionActProvider":{"task":"Revise"}})", false},
      {"request a string, pending usable",
       R"({"entrySurface":"batch","productionActRequest":{"task":"revise","request":"x"},
           "pendingProductionActProvider":{"task":"revise"}})",
       true},
      {"not an object", R"([1,2])", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_production_graph_state(Json::parse(c.document)).has_value(), c.reads) << c.name;
  }
  // With only a pending provider, the task comes from it and `production_act_request` stays unset.
  auto pending_only = parse_production_graph_state(
      Json::parse(R"({"entrySurface":"editor","pendingProductionActProvider":{"task":"revise","request":{}}})"));
  ASSERT_TRUE(pending_only);
  EXPECT_EQ(pending_only->task, ProductionTask::revise);
  EXPECT_FALSE(pending_only->production_act_request);
}

TEST(ProductionState, TolerantMembers) {
  Json document = minimal_document();
  // An unknown status such as "paused" reads as running instead of refusing the document.
  document["status"] = "paused";
  // 4294967295 is the u32 maximum, so it is kept unchanged.
  document["iteration"] = 4294967295LL;
  // A negative count and a fractional count each fall back to 0 instead of being refused.
  document["autoReproposePasses"] = -1;
  document["maxAutoRepropose"] = 1.5;
  // Only non-blank strings survive, and they are not trimmed, so " b " is kept as written.
  document["failedCriteria"] = Json::parse(R"(["a","  ",3,null," b "])");
  document["productionLoop"] = "x";
  document["compileGraphInvalidationGeneration"] = 0;
  // The second milestone lacks `at` and the third is not an object; both are dropped, leaving one.
  document["trace"] = Json::parse(R"({"nodeMilestones":[{"nodeId":"act","status":"started","at":"1"},
                                      {"nodeId":"act","status":"started"},"x"]})");
  auto state = parse_production_graph_state(document);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, ProductionStatus::running);
  EXPECT_EQ(state->iteration, 4294967295U);
  EXPECT_EQ(state->auto_repropose_passes, 0U);
  EXPECT_EQ(state->max_auto_repropose, 0U);
  EXPECT_EQ(state->failed_criteria, (std::vector<std::string>{"a", " b "}));
  EXPECT_EQ(state->production_loop, ProductionLoopMirrorState{});
  EXPECT_EQ(state->trace.node_milestones.size(), 1U);
  auto written = serialize_production_graph_state(*state);
  ASSERT_TRUE(written);
  // A present generation of 0 is kept and written, unlike an absent one, which stays unset.
  EXPECT_EQ(written->at("compileGraphInvalidationGeneration"), 0);
  EXPECT_FALSE(parse_production_graph_state(minimal_document())->compile_graph_invalidation_generation);
}

TEST(ProductionState, DerivedKeysAreRecomputed) {
  Json document = minimal_document();
  // `pendingProvider` in the document is ignored and recomputed from whether a pending provider
  // member is present.
  document["pendingProvider"] = true;
  // The harness review's quality "Blocked" does not parse, yet the document still reads. The
  // state's quality comes from `act`'s "warning".
  document["harnessReview"] = Json::parse(R"({"qualityState":"Blocked"})");
  document["act"] = Json::parse(R"({"ok":true,"qualityState":"warning"})");
  document["productionLoop"] = Json::parse(R"({"targetSegment":null,"segmentPlan":{"segments":[1,2,3]},
                                               "segmentResults":[1,2]})");
  // The top-level `targetSegment` object is overridden by the loop's null, which counts as set but
  // null.
  document["targetSegment"] = Json::object();
  document["unknownKey"] = 1;
  auto state = parse_production_graph_state(document);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->pending_provider);
  EXPECT_EQ(state->quality_state, ProductionQualityState::Warning);
  ASSERT_TRUE(state->target_segment);
  EXPECT_TRUE(state->target_segment->is_null());
  // The segment count is the length of the plan's segments and the completed count the length of
  // `segmentResults`: here 3 and 2, even though the entries are plain numbers.
  EXPECT_TRUE(state->segment_plan_active);
  EXPECT_EQ(state->segment_count, 3U);
  EXPECT_EQ(state->segment_results_completed, 2U);
  auto written = serialize_production_graph_state(*state);
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->contains("unknownKey"));
  EXPECT_TRUE(written->at("targetSegment").is_null());

  // A null pending provider still counts as pending, but is not written back.
  Json pending = minimal_document();
  // A null member still marks the state pending, but the writer drops null members. Since the flag
  // is recomputed only from the member, reading the written document gives false.
  pending["pendingProductionActProvider"] = nullptr;
  auto with_null = parse_production_graph_state(pending);
  ASSERT_TRUE(with_null);
  EXPECT_TRUE(with_null->pending_provider);
  auto rewritten = serialize_production_graph_state(*with_null);
  EXPECT_TRUE(rewritten->at("pendingProvider").get<bool>());
  EXPECT_FALSE(rewritten->contains("pendingProductionActProvider"));
  EXPECT_FALSE(parse_production_graph_state(*rewritten)->pending_provider);
}

TEST(ProductionState, ProposalSourceReviseOriginAndAuthorship) {
  Json batch = minimal_document();
  // "batch" gives the proposal source "Batch", and "compare" gives none of its own.
  batch["entrySurface"] = "batch";
  EXPECT_EQ(parse_production_graph_state(batch)->proposal_source, "Batch");
  batch["entrySurface"] = "compare";
  EXPECT_FALSE(parse_production_graph_state(batch)->proposal_source);
  // With no source from the surface, the act's pending save supplies one.
  batch["act"] = Json::parse(R"({"pendingChapterProposalSave":{"proposalSource":"Me"}})");
  EXPECT_EQ(parse_production_graph_state(batch)->proposal_source, "Me");

  Json revise = minimal_document();
  revise["productionActRequest"]["task"] = "revise";
  // A revise task without context consult has origin `production`.
  EXPECT_EQ(parse_production_graph_state(revise)->revise_origin, ProductionReviseOrigin::production);

  // With context consult, `contextChapterIds` are merged after the goal's existing scope, dropping
  // blanks and duplicates ("B" stays first, then "A"). The empty draft targets take the same list,
  // and the assistant surface overrides the act's proposal source.
  Json assistant = Json::parse(R"({"entrySurface":"assistant",
      "productionActRequest":{"task":"revise","request":{"contextConsultRevise":true,"contextChapterIds":["A","B"]}},
      "goal":{"scopeChapterIds":["B","  "]},"draft":{"targetChapterIds":[]},
      "act":{"pendingChapterProposalSave":{"proposalSource":"Other"}}})");
  auto state = parse_production_graph_state(assistant);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->proposal_source, "Assistant");
  EXPECT_EQ(state->goal.scope_chapter_ids, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(state->draft.target_chapter_ids, (std::vector<std::string>{"B", "A"}));
}

TEST(ProductionState, MergeUniqueNonemptyStrings) {
  // First-seen order is kept across both lists. Empty and space-only strings are dropped, and
  // comparison is untrimmed, so " b" and "b" are distinct.
  EXPECT_EQ(merge_unique_nonempty_strings({"a", " ", "b", "a"}, {" b", "b", "", "c"}),
            (std::vector<std::string>{"a", "b", " b", "c"}));
}

TEST(ProductionState, NewStateRefusals) {
  struct Case {
    const char* name;
    std::function<void(DesignSessionStartRequest&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"blank project", [](auto& r) { r = {}; r.project_id = "  "; }, "projectId is required."},
      {"no scope", [](auto& r) { r.scope_chapter_ids.clear(); }, "scopeChapterIds is required."},
      {"blank surface", [](auto& r) { r.entry_surface = " "; }, "entrySurface is required."},
      {"no task", [](auto& r) { r.production_act_request = Json::object(); }, "productionActRequest task is required."},
      {"bad task", [](auto& r) { r.production_act_request["task"] = "draft"; },
       "productionActRequest task is required."},
  };
  for (const Case& c : cases) {
    DesignSessionStartRequest request = start_request();
    c.change(request);
    auto state = new_production_graph_state(request);
    ASSERT_FALSE(state) << c.name;
    EXPECT_EQ(state.error(), c.error) << c.name;
  }
}

TEST(ProductionState, NewStateDocument) {
  DesignSessionStartRequest request = start_request();
  // The builder does not refuse the capitalised surface; it falls back to editor, so no assistant
  // proposal source is set.
  request.entry_surface = "Assistant";
  // Blank scope ids are dropped after the emptiness check, leaving an empty scope without a
  // refusal.
  request.scope_chapter_ids = {"  "};
  // 5000000000 exceeds u32, so it is clamped to 4294967295; -3 further down clamps to 0.
  request.max_auto_repropose = 5000000000LL;
  request.production_act_request["request"]["settings"] =
      Json::parse(R"({"apiKey":"sk-planted","geminiApiKey":"g-planted","__runtimeSecrets":{"openai":"x"},"model":"m"})");
  // An unparseable `preRetrieve` ("Host") leaves the run options unset instead of refusing the
  // start.
  request.production_act_request["request"]["productionLoopRunOptions"] = Json::parse(R"({"preRetrieve":"Host"})");
  auto state = new_production_graph_state(request);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->entry_surface, ProductionEntrySurface::editor);
  EXPECT_FALSE(state->proposal_source);
  EXPECT_TRUE(state->goal.scope_chapter_ids.empty());
  EXPECT_TRUE(state->draft.target_chapter_ids.empty());
  EXPECT_EQ(state->max_auto_repropose, 4294967295U);
  EXPECT_FALSE(state->production_loop_run_options);
  // 36 characters is the length of a hyphenated UUID string. The thread id is generated separately
  // from the session id.
  EXPECT_EQ(state->session_id.size(), 36U);
  EXPECT_NE(state->session_id, state->thread_id);
  auto document = serialize_production_graph_state(*state);
  ASSERT_TRUE(document);
  // A new state has no checkpoint, compile, interruption, act, review, quality or hash keys, so
  // none is written.
  for (const char* key : {"activeCheckpointId", "designCompile", "interruption", "act", "harnessReview",
                          "qualityState", "compileGraphInvalidationGeneration", "styleAuthorityHash",
                          "projectMetadataHash", "worldBibleHash", "compileAuthorityHash"}) {
    EXPECT_FALSE(document->contains(key)) << key;
  }
  EXPECT_FALSE(document->at("pendingProvider").get<bool>());
  EXPECT_EQ(document->at("segmentCount"), 0);
  // Without a supervisor parent run, both the parent run id and the trace run id default to the
  // session id.
  EXPECT_EQ(document->at("trace").at("supervisorTrace").at("parentRunId"), state->session_id);
  EXPECT_EQ(document->at("trace").at("runId"), state->session_id);
  // `apiKey`, `geminiApiKey` and `__runtimeSecrets` are removed from the settings, leaving only
  // `model`; the dump check confirms no planted value survives anywhere.
  EXPECT_EQ(document->at("productionActRequest").at("request").at("settings"), Json::parse(R"({"model":"m"})"));
  const std::string text = document->dump();
  EXPECT_EQ(text.find("planted"), std::string::npos);

  DesignSessionStartRequest negative = start_request();
  negative.max_auto_repropose = -3;
  EXPECT_EQ(new_production_graph_state(negative)->max_auto_repropose, 0U);

  DesignSessionStartRequest consult = start_request();
  consult.entry_surface = "assistant";
  consult.scope_chapter_ids = {"c1", "c2"};
  // Under context consult the targets are merged into the scope after the given ids, with
  // duplicates and blanks dropped: {c1, c2} plus {c2, " ", c3} gives {c1, c2, c3}.
  consult.target_chapter_ids = {"c2", " ", "c3"};
  consult.production_act_request = Json::parse(R"({"task":"revise","request":{"contextConsultRevise":true}})");
  auto widened = new_production_graph_state(consult);
  ASSERT_TRUE(widened);
  EXPECT_EQ(widened->goal.scope_chapter_ids, (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_EQ(widened->revise_origin, ProductionReviseOrigin::context_consult);
  EXPECT_EQ(widened->proposal_source, "Assistant");
}

TEST(ProductionState, ReadingStripsPlantedKeys) {
  Json document = minimal_document();
  // Stripping also happens on reading, so a stored document with keys present does not carry them
  // into the written state.
  document["productionActRequest"]["request"]["settings"] = Json::parse(R"({"apiKey":"sk-planted","x":1})");
  auto state = parse_production_graph_state(document);
  ASSERT_TRUE(state);
  EXPECT_EQ(serialize_production_graph_state(*state)->dump().find("planted"), std::string::npos);
}

TEST(ProductionState, RoundTripIsStable) {
  Json document = minimal_document();
  document["act"] = Json::parse(R"({"ok":true,"translation":"x","debug":{"segmentMerge":1}})");
  document["interruption"] = Json::parse(R"({"kind":"k","severity":"s","summary":"y","runId":"r"})");
  document["productionLoop"] = Json::parse(R"({"segmentPlan":{"segmentCount":1,"segments":[{"index":0,
      "sourceText":"a"}],"sourceParagraphCount":1},"hydratedWorldBible":{"a":1}})");
  // After one read and write the document is stable; the second pass must reproduce the first
  // exactly.
  auto first = serialize_production_graph_state(*parse_production_graph_state(document));
  ASSERT_TRUE(first);
  auto second = serialize_production_graph_state(*parse_production_graph_state(*first));
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  // An empty trace is written with both lists present as empty arrays.
  EXPECT_EQ(first->at("trace"), Json::parse(R"({"nodeMilestones":[],"childTraceLinks":[]})"));
}

}  // namespace production_state_test
}  // namespace talmosk::production_graph
