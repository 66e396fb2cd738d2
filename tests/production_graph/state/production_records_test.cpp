/*
 * Table tests for the production record readers and writers. `error_of` wraps each parser as a
 * `Reader` that yields "" on success or the error text, so one table can hold cases for many
 * record types. Records read from either an object with camelCase keys or a positional array. An
 * array with fewer elements than the required fields, or more than the record has, is refused with
 * a length message. Further tests check the defaults that writers emit, members that are dropped
 * instead of refused, the act request shape, and that enum names match exactly.
 */
#include "production_graph/state/production_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace talmosk::production_graph {
namespace production_records_test {

// A reader run on a JSON text: "" on success, else the error text.
using Reader = std::function<std::string(const Json&)>;

// `Parse` can be any callable returning something that tests as bool and offers `error()`; the
// lambda keeps its own copy of it.
template <class Parse>
Reader error_of(Parse parse) {
  return [parse](const Json& value) {
    auto read = parse(value);
    return read ? std::string() : read.error();
  };
}

struct RecordCase {
  const char* name;
  Reader read;
  const char* input;
  const char* error;  // "" when the record reads
};

// Each case parses the input text and compares the reader's outcome with the expected error text,
// which must match word for word.
TEST(ProductionRecords, ReadsAndRefusesByTheTables) {
  // Milestones need `nodeId`, `status` and `at`. An array of 3 reads, 2 or 6 is refused, and at
  // most 5 elements are allowed. Status names are lower-case, but a one-key object such as
  // `{"completed":null}` reads like the bare name. When several fields are missing, `nodeId` is
  // the one named.
  const Reader milestone = error_of(parse_production_trace_milestone);
  // Signals need four positional elements, though the code may be null. Severity is lower-case
  // from a fixed set, and a missing `source` is reported before a missing `message`.
  const Reader signal = error_of(deserialize_production_quality_signal);
  // Only `qualityState` is required, and keys are case-sensitive. `signals` may be absent but not
  // null, and `harnessWarningCount` must fit u32, so -1 and 4294967296 are both refused.
  const Reader review = error_of(parse_production_harness_review);
  // An empty object or array reads, so every act member is optional; `ok` must still be a boolean
  // when present.
  const Reader act = error_of(parse_production_act_state);
  // `task` is required and must be `translate` or `revise`. A one-element array with just the task
  // reads, while an empty array is refused.
  const Reader pending = error_of(parse_pending_production_provider);
  // Mirror members differ on null: a null `hydratedStyleBible` reads, a null `hydratedGlossary` is
  // refused. A string `segmentPlan` is tolerated, but every `compiledWorldEntryIds` element must
  // be a string.
  const Reader loop = error_of(parse_production_loop_mirror_state);
  // `preRetrieve` takes lower-case `none`, `host` or `agent`, or null. The positional form allows
  // at most four elements and nests repropose as an array. `maxPasses` must be an integer, so even
  // 1.0 is refused.
  const Reader options = error_of(parse_production_loop_run_options);
  // `projectPath` may be absent, but if present it must be a string.
  const Reader save = error_of(parse_pending_chapter_proposal_save);
  // Four positional elements are needed and five are too many. `policyRevision` may not be null.
  const Reader plan = error_of(parse_chapter_segment_plan);
  // Six positional elements read, eight are refused, and `index` must fit u32. In object form
  // `sourceChars` is required alongside `index`, `text` and `ok`.
  const Reader result = error_of(parse_chapter_segment_act_result);
  // The session id alone is enough, and nine elements are the most allowed. `notes`, like other
  // sequences here, may not be null.
  const Reader compile = error_of(parse_production_design_compile_snapshot);
  // Three positional strings are enough for an interruption.
  const Reader interruption = error_of(parse_production_studio_interruption);
  const RecordCase cases[] = {
      {"milestone object", milestone, R"({"nodeId":"act","status":"started","at":"17"})", ""},
      {"milestone array", milestone, R"(["act","completed","17"])", ""},
      {"milestone short", milestone, R"(["act","completed"])",
       "invalid length 2, expected struct ProductionTraceMilestone with 5 elements"},
      {"milestone long", milestone, R"(["act","completed","1",null,null,1])",
       "invalid length 6, expected fewer elements in array"},
      {"milestone no at", milestone, R"({"nodeId":"act","status":"started"})", "missing field `at`"},
      {"milestone no node, no at", milestone, R"({"status":"started"})", "missing field `nodeId`"},
      {"milestone status case", milestone, R"({"nodeId":"act","status":"Started","at":"1"})",
       "unknown variant `Started`, expected one of `started`, `completed`, `failed`"},
      {"milestone status map", milestone, R"({"nodeId":"act","status":{"completed":null},"at":"1"})", ""},
      {"milestone a string", milestone, R"("act")",
       "invalid type: string \"act\", expected struct ProductionTraceMilestone"},
      {"signal three", signal, R"(["s","warning","C"])",
       "invalid length 3, expected struct ProductionQualitySignal with 4 elements"},
      {"signal two", signal, R"(["s","warning"])",
       "invalid length 3, expected struct ProductionQualitySignal with 4 elements"},
      {"signal null code", signal, R"(["s","warning",null,"m"])", ""},
      {"signal severity case", signal, R"({"source":"s","severity":"Warning","message":"m"})",
       "unknown variant `Warning`, expected one of `clean`, `warning`, `blocked_reviewable`, `blocked_invalid`, "
       "`failed`"},
      {"signal no source, no message", signal, R"({"severity":"clean"})", "missing field `source`"},
      {"review only quality", review, R"({"qualityState":"clean"})", ""},
      {"review signals null", review, R"({"qualityState":"clean","signals":null})",
       "invalid type: null, expected a sequence"},
      {"review count negative", review, R"({"qualityState":"clean","harnessWarningCount":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"review count too big", review, R"({"qualityState":"clean","harnessWarningCount":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"review key in other case", review, R"({"QualityState":"clean"})", "missing field `qualityState`"},
      {"act empty object", act, "{}", ""},
      {"act empty array", act, "[]", ""},
      {"act ok null", act, R"({"ok":null})", "invalid type: null, expected a boolean"},
      {"pending task only", pending, R"({"task":"revise"})", ""},
      {"pending array", pending, R"(["translate"])", ""},
      {"pending empty array", pending, "[]",
       "invalid length 0, expected struct PendingProductionProviderState with 2 elements"},
      {"pending no task", pending, R"({"request":{}})", "missing field `task`"},
      {"pending bad task", pending, R"({"task":"draft"})", "unknown variant `draft`, expected `translate` or `revise`"},
      {"loop style null", loop, R"({"hydratedStyleBible":null})", ""},
      {"loop glossary null", loop, R"({"hydratedGlossary":null})", "invalid type: null, expected a sequence"},
      {"loop plan a string", loop, R"({"segmentPlan":"x"})", ""},
      {"loop bad entry id", loop, R"({"compiledWorldEntryIds":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {"options capital", options, R"({"preRetrieve":"Agent"})",
       "unknown variant `Agent`, expected one of `none`, `host`, `agent`"},
      {"options nulls", options, R"({"preRetrieve":null,"repropose":null})", ""},
      {"options positional", options, R"(["agent",[true,2]])", ""},
      {"options five", options, R"([null,null,null,null,null])", "invalid length 5, expected fewer elements in array"},
      {"options max passes float", options, R"({"repropose":{"maxPasses":1.0}})",
       "invalid type: floating point `1.0`, expected u32"},
      {"save no project path", save, R"({"chapterId":"c"})", ""},
      {"save project path null", save, R"({"projectPath":null})", "invalid type: null, expected a string"},
      {"plan four", plan, R"([3,[],"p",12])", ""},
      {"plan two", plan, R"([3,[]])", "invalid length 3, expected struct ChapterSegmentPlan with 4 elements"},
      {"plan five", plan, R"([3,[],"p",12,1])", "invalid length 5, expected fewer elements in array"},
      {"plan policy null", plan, R"({"segmentCount":1,"segments":[],"policyRevision":null,"sourceParagraphCount":1})",
       "invalid type: null, expected a string"},
      {"result six", result, R"([0,"t",null,null,true,3])", ""},
      {"result eight", result, R"([0,"t",null,null,true,3,null,1])",
       "invalid length 8, expected fewer elements in array"},
      {"result no chars", result, R"({"index":0,"text":"t","ok":true})", "missing field `sourceChars`"},
      {"result two", result, R"([1,"t"])", "invalid length 4, expected struct ChapterSegmentActResult with 7 elements"},
      {"result negative index", result, R"({"index":-1,"text":"t","ok":true,"sourceChars":1})",
       "invalid value: integer `-1`, expected u32"},
      {"result a string", result, R"("x")", "invalid type: string \"x\", expected struct ChapterSegmentActResult"},
      {"compile id only", compile, R"(["s"])", ""},
      {"compile empty", compile, "[]",
       "invalid length 0, expected struct ProductionDesignCompileSnapshot with 9 elements"},
      {"compile notes null", compile, R"({"sessionId":"s","notes":null})", "invalid type: null, expected a sequence"},
      {"interruption three", interruption, R"(["k","s","x"])", ""},
  };
  // `Json::parse` throws on malformed text, so every input in the table is well-formed JSON and
  // only the reader's verdict is under test.
  for (const RecordCase& c : cases) {
    EXPECT_EQ(c.read(Json::parse(c.input)), c.error) << c.name;
  }
}

TEST(ProductionRecords, DefaultsAndLenientMembers) {
  // Absent members take defaults: no signals, null debug, no review time. The writer still emits
  // all five keys, with nulls and a zero count.
  auto review = parse_production_harness_review(Json::parse(R"({"qualityState":"clean"})"));
  ASSERT_TRUE(review);
  EXPECT_TRUE(review->signals.empty());
  EXPECT_TRUE(review->debug.is_null());
  EXPECT_FALSE(review->reviewed_at);
  EXPECT_EQ(write_production_harness_review(*review),
            Json::parse(R"({"qualityState":"clean","signals":[],"debug":null,"harnessWarningCount":0,
                            "reviewedAt":null})"));

  // The entry at index 1 lacks `text` and is dropped instead of failing the read. The remaining
  // two keep their order, so the second kept entry has index 2.
  auto loop = parse_production_loop_mirror_state(Json::parse(R"({"segmentResults":[
      {"index":0,"text":"a","ok":true,"sourceChars":1},{"index":1,"ok":true,"sourceChars":1},
      {"index":2,"text":"c","ok":false,"sourceChars":1}],"segmentPlan":null,"segmentActIndex":0,"editScope":null})"));
  ASSERT_TRUE(loop);
  ASSERT_EQ(loop->segment_results.size(), 2U);
  EXPECT_EQ(loop->segment_results[1].index, 2U);
  EXPECT_FALSE(loop->segment_plan);
  // Unset optionals such as `editScope` and `segmentPlan` are omitted on write, while
  // `segmentActIndex` is written even when 0.
  const Json written = serialize_production_loop_mirror_state(*loop);
  EXPECT_EQ(written.at("segmentActIndex"), 0);
  EXPECT_FALSE(written.contains("editScope"));
  EXPECT_FALSE(written.contains("segmentPlan"));
  // A null value gives an empty list instead of an error.
  EXPECT_TRUE(deserialize_segment_results_value(nullptr).empty());

  // In the positional form the first element is `preRetrieve` and the second is repropose, written
  // as `[enabled, maxPasses]`.
  auto options = parse_production_loop_run_options(Json::parse(R"(["agent",[true,2]])"));
  ASSERT_TRUE(options);
  EXPECT_EQ(options->pre_retrieve, ProductionRetrieveMode::agent);
  ASSERT_TRUE(options->repropose);
  EXPECT_TRUE(options->repropose->enabled);
  EXPECT_EQ(options->repropose->max_passes, 2U);
  // Default options write only a null `preRetrieve`, with repropose omitted when unset. A default
  // repropose block, by contrast, writes all three keys.
  EXPECT_EQ(serialize_production_loop_run_options(ProductionLoopRunOptionsState{}), Json::parse(R"({"preRetrieve":null})"));
  EXPECT_EQ(serialize_production_loop_repropose_options(ProductionLoopReproposeOptions{}),
            Json::parse(R"({"enabled":false,"maxPasses":0,"postFeedbackRetrieve":null})"));

  // A null `threadId` is accepted and not written back. Missing strings are written as "".
  auto save = parse_pending_chapter_proposal_save(Json::parse(R"({"chapterId":"c","threadId":null})"));
  ASSERT_TRUE(save);
  EXPECT_EQ(write_pending_chapter_proposal_save(*save),
            Json::parse(R"({"projectPath":"","chapterId":"c","sourceText":"","suggestedText":"","rationale":""})"));
  // A default act writes only `ok:false`, so every other act member is omitted when unset.
  EXPECT_EQ(write_production_act_state(ProductionActState{}), Json::parse(R"({"ok":false})"));

  // The egress scan time is a signed count, as the run-trace counters hold it.
  auto counters = parse_run_trace_performance_counters(Json::parse(R"({"egressScanMs":-3})"));
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->egress_scan_ms, -3);
  EXPECT_EQ(write_run_trace_performance_counters(*counters).at("egressScanMs"), -3);
}

// The request must name a lower-case task and hold an object under `request`; extra top-level keys
// are ignored. `read_production_task` looks only at `task`, so it reads even without `request`,
// and a non-string task gives nothing.
TEST(ProductionRecords, ActRequestNeedsAnExactTaskAndAnObjectRequest) {
  EXPECT_TRUE(read_production_act_request(Json::parse(R"({"task":"revise","request":{},"extra":1})")));
  EXPECT_FALSE(read_production_act_request(Json::parse(R"({"task":"Revise","request":{}})")));
  EXPECT_FALSE(read_production_act_request(Json::parse(R"({"task":"revise","request":"x"})")));
  EXPECT_FALSE(read_production_act_request(Json::parse(R"({"task":"revise"})")));
  EXPECT_EQ(read_production_task(Json::parse(R"({"task":"translate"})")), ProductionTask::translate);
  EXPECT_FALSE(read_production_task(Json::parse(R"({"task":3})")));
}

TEST(ProductionEnums, NamesRoundTripAndCompareExactly) {
  // Each node id's name parses back to the same id, so the name table and the parser agree for
  // every node.
  for (std::size_t i = 0; i < kProductionNodeCount; ++i) {
    const auto node = static_cast<ProductionNodeId>(i);
    EXPECT_EQ(parse_production_node_name(production_node_name(node)), node);
  }
  EXPECT_EQ(production_node_debug_name(ProductionNodeId::await_production_provider), "AwaitProductionProvider");
  // Quality-state and entry-surface names match exactly, with no case folding and no trimming of
  // surrounding spaces.
  EXPECT_FALSE(parse_production_quality_state_name("Blocked"));
  EXPECT_FALSE(parse_production_quality_state_name("blocked_reviewable "));
  EXPECT_EQ(parse_production_quality_state_name("blocked_reviewable"), ProductionQualityState::BlockedReviewable);
  EXPECT_FALSE(parse_production_entry_surface_name(" editor"));
  EXPECT_FALSE(parse_production_entry_surface_name("EDITOR"));
}

}  // namespace production_records_test
}  // namespace talmosk::production_graph
