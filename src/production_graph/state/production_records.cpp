/*
 * Reads and writes the records of the chapter production state as JSON. Each record has a field
 * table of member pointer, JSON key and presence, which the generic record reader consumes through
 * read_record or read_record_into. Static asserts tie every table and five name arrays to the
 * shared graph vocabulary at compile time. Writers are built by hand per record: members always
 * written sit in the object's initializer, and the rest go through put_if_present or
 * put_present_name. The two segment members of the loop working set read leniently, so a bad plan
 * or result never fails the whole set.
 */
#include "production_graph/state/production_records.hpp"

#include <algorithm>
#include <array>

#include "core/graph_records.hpp"
#include "core/record_reader.hpp"

namespace talmosk::production_graph {
namespace {

using core::field;
using core::Presence;
// For the reader, kRequired members must be in the input, while kDefaulted ones may be absent.
constexpr Presence kRequired = Presence::Required;
constexpr Presence kDefaulted = Presence::Optional;
// May be missing from an object, but the array form must reach it.
constexpr Presence kKeyedOptional = Presence::KeyedOptional;

// --- field tables (declaration order = array-form order) ----------------------


constexpr std::array<core::Field<ProductionTraceMilestone>, 5> kMilestoneFields{{
    field<&ProductionTraceMilestone::node_id>("nodeId", kRequired),
    field<&ProductionTraceMilestone::status>("status", kRequired),
    field<&ProductionTraceMilestone::at>("at", kRequired),
    field<&ProductionTraceMilestone::node_run_id>("nodeRunId", kDefaulted),
    field<&ProductionTraceMilestone::detail>("detail", kDefaulted),
}};

// All five counters may be absent on reading, yet the writer always emits the first four and
// passes only egressScanMs through put_if_present.
constexpr std::array<core::Field<RunTracePerformanceCounters>, 5> kCounterFields{{
    field<&RunTracePerformanceCounters::checkpoint_writes>("checkpointWrites", kDefaulted),
    field<&RunTracePerformanceCounters::graph_state_persists>("graphStatePersists", kDefaulted),
    field<&RunTracePerformanceCounters::worker_payload_bytes>("workerPayloadBytes", kDefaulted),
    field<&RunTracePerformanceCounters::worker_response_bytes>("workerResponseBytes", kDefaulted),
    field<&RunTracePerformanceCounters::egress_scan_ms>("egressScanMs", kDefaulted),
}};

// Only qualityState is required on reading, but the writer emits all five members, with reviewedAt
// as null when it has no text.
constexpr std::array<core::Field<ProductionHarnessReviewState>, 5> kHarnessReviewFields{{
    field<&ProductionHarnessReviewState::quality_state>("qualityState", kRequired),
    field<&ProductionHarnessReviewState::signals>("signals", kDefaulted),
    field<&ProductionHarnessReviewState::debug>("debug", kDefaulted),
    field<&ProductionHarnessReviewState::harness_warning_count>("harnessWarningCount", kDefaulted),
    field<&ProductionHarnessReviewState::reviewed_at>("reviewedAt", kDefaulted),
}};

// A feedback line needs its source and message; proposalId is optional both when read and when
// written.
constexpr std::array<core::Field<ProductionFeedbackLine>, 3> kFeedbackLineFields{{
    field<&ProductionFeedbackLine::source>("source", kRequired),
    field<&ProductionFeedbackLine::message>("message", kRequired),
    field<&ProductionFeedbackLine::proposal_id>("proposalId", kDefaulted),
}};

// Every member is defaulted on reading, while the writer always emits both lists, even when empty.
constexpr std::array<core::Field<ProductionFeedbackSnapshot>, 4> kFeedbackFields{{
    field<&ProductionFeedbackSnapshot::harness_feedback>("harnessFeedback", kDefaulted),
    field<&ProductionFeedbackSnapshot::issue_retrieval_plan>("issueRetrievalPlan", kDefaulted),
    field<&ProductionFeedbackSnapshot::edit_scope>("editScope", kDefaulted),
    field<&ProductionFeedbackSnapshot::edit_scope_source>("editScopeSource", kDefaulted),
}};

// These options are read as the repropose member of the run options. They are written by
// serialize_production_loop_repropose_options, with postFeedbackRetrieve as null when no mode is
// set.
constexpr std::array<core::Field<ProductionLoopReproposeOptions>, 3> kReproposeFields{{
    field<&ProductionLoopReproposeOptions::enabled>("enabled", kDefaulted),
    field<&ProductionLoopReproposeOptions::max_passes>("maxPasses", kDefaulted),
    field<&ProductionLoopReproposeOptions::post_feedback_retrieve>("postFeedbackRetrieve", kDefaulted),
}};

// All four are defaulted on reading. On writing, preRetrieve is always present (null when unset),
// while repropose appears only when set.
constexpr std::array<core::Field<ProductionLoopRunOptionsState>, 4> kRunOptionFields{{
    field<&ProductionLoopRunOptionsState::pre_retrieve>("preRetrieve", kDefaulted),
    field<&ProductionLoopRunOptionsState::repropose>("repropose", kDefaulted),
    field<&ProductionLoopRunOptionsState::batch_memory_mode>("batchMemoryMode", kDefaulted),
    field<&ProductionLoopRunOptionsState::batch_concurrency>("batchConcurrency", kDefaulted),
}};

// Index and source text are required; the offsets and the token estimate are defaulted on reading
// yet always written.
constexpr std::array<core::Field<ChapterSegmentSlice>, 6> kSliceFields{{
    field<&ChapterSegmentSlice::index>("index", kRequired),
    field<&ChapterSegmentSlice::source_start>("sourceStart", kDefaulted),
    field<&ChapterSegmentSlice::source_end>("sourceEnd", kDefaulted),
    field<&ChapterSegmentSlice::source_text>("sourceText", kRequired),
    field<&ChapterSegmentSlice::overlap_paragraph>("overlapParagraph", kDefaulted),
    field<&ChapterSegmentSlice::estimated_input_tokens>("estimatedInputTokens", kDefaulted),
}};

// segmentCount, segments and sourceParagraphCount are required, so a plan missing any of them
// fails the strict reader and becomes no plan in the loop working set.
constexpr std::array<core::Field<ChapterSegmentPlan>, 4> kPlanFields{{
    field<&ChapterSegmentPlan::segment_count>("segmentCount", kRequired),
    field<&ChapterSegmentPlan::segments>("segments", kRequired),
    field<&ChapterSegmentPlan::policy_revision>("policyRevision", kDefaulted),
    field<&ChapterSegmentPlan::source_paragraph_count>("sourceParagraphCount", kRequired),
}};

// The four required members are exactly the four the writer always emits; the token counts and
// finish reason are optional both ways.
constexpr std::array<core::Field<ChapterSegmentActResult>, 7> kSegmentResultFields{{
    field<&ChapterSegmentActResult::index>("index", kRequired),
    field<&ChapterSegmentActResult::text>("text", kRequired),
    field<&ChapterSegmentActResult::output_tokens>("outputTokens", kDefaulted),
    field<&ChapterSegmentActResult::finish_reason>("finishReason", kDefaulted),
    field<&ChapterSegmentActResult::ok>("ok", kRequired),
    field<&ChapterSegmentActResult::source_chars>("sourceChars", kRequired),
    field<&ChapterSegmentActResult::prompt_tokens>("promptTokens", kDefaulted),
}};

// The two lenient members of the loop working set: a bad plan or a bad result
// element never makes the whole working set unreadable.
core::Result<void> read_lenient_segment_plan(ProductionLoopMirrorState& loop, const Json& value) {
  // A null value and an unreadable plan both leave no plan, and returning success keeps the rest
  // of the working set readable.
  loop.segment_plan = deserialize_segment_plan_value(value);
  return {};
}
// Only the elements that parse are kept, in their order; a value that is not an array gives no
// results.
core::Result<void> read_lenient_segment_results(ProductionLoopMirrorState& loop, const Json& value) {
  loop.segment_results = deserialize_segment_results_value(value);
  return {};
}

// All 20 members are defaulted. The two entries without member pointers replace the strict reading
// of segmentPlan and segmentResults with the lenient readers above, at their place in the
// array-form order.
constexpr std::array<core::Field<ProductionLoopMirrorState>, 20> kLoopFields{{
    field<&ProductionLoopMirrorState::draft_baseline>("draftBaseline", kDefaulted),
    field<&ProductionLoopMirrorState::edit_scope>("editScope", kDefaulted),
    field<&ProductionLoopMirrorState::production_compile>("productionCompile", kDefaulted),
    field<&ProductionLoopMirrorState::style_authority_hash>("styleAuthorityHash", kDefaulted),
    field<&ProductionLoopMirrorState::project_metadata_hash>("projectMetadataHash", kDefaulted),
    field<&ProductionLoopMirrorState::world_bible_hash>("worldBibleHash", kDefaulted),
    field<&ProductionLoopMirrorState::compile_authority_hash>("compileAuthorityHash", kDefaulted),
    field<&ProductionLoopMirrorState::pending_retrieve_continuation>("pendingRetrieveContinuation", kDefaulted),
    field<&ProductionLoopMirrorState::stacked_retrieve_trace>("stackedRetrieveTrace", kDefaulted),
    {"segmentPlan", kDefaulted, read_lenient_segment_plan},
    {"segmentResults", kDefaulted, read_lenient_segment_results},
    field<&ProductionLoopMirrorState::segment_act_index>("segmentActIndex", kDefaulted),
    field<&ProductionLoopMirrorState::hydrated_style_bible>("hydratedStyleBible", kDefaulted),
    field<&ProductionLoopMirrorState::hydrated_world_bible>("hydratedWorldBible", kDefaulted),
    field<&ProductionLoopMirrorState::hydrated_characters>("hydratedCharacters", kDefaulted),
    field<&ProductionLoopMirrorState::hydrated_glossary>("hydratedGlossary", kDefaulted),
    field<&ProductionLoopMirrorState::compiled_world_entry_ids>("compiledWorldEntryIds", kDefaulted),
    field<&ProductionLoopMirrorState::compiled_memories>("compiledMemories", kDefaulted),
    field<&ProductionLoopMirrorState::probed_context_window_tokens>("probedContextWindowTokens", kDefaulted),
    field<&ProductionLoopMirrorState::production_context_window_fingerprint>("productionContextWindowFingerprint",
                                                                               kDefaulted),
}};

// Every member may be absent on reading, yet the writer always emits projectPath, chapterId,
// sourceText, suggestedText and rationale. A written save therefore always carries those five
// keys.
constexpr std::array<core::Field<PendingChapterProposalSaveState>, 17> kProposalSaveFields{{
    field<&PendingChapterProposalSaveState::proposal_id>("proposalId", kDefaulted),
    field<&PendingChapterProposalSaveState::project_path>("projectPath", kDefaulted),
    field<&PendingChapterProposalSaveState::thread_id>("threadId", kDefaulted),
    field<&PendingChapterProposalSaveState::chapter_id>("chapterId", kDefaulted),
    field<&PendingChapterProposalSaveState::source_text>("sourceText", kDefaulted),
    field<&PendingChapterProposalSaveState::suggested_text>("suggestedText", kDefaulted),
    field<&PendingChapterProposalSaveState::rationale>("rationale", kDefaulted),
    field<&PendingChapterProposalSaveState::compare_draft>("compareDraft", kDefaulted),
    field<&PendingChapterProposalSaveState::production_task>("productionTask", kDefaulted),
    field<&PendingChapterProposalSaveState::harness_blocked>("harnessBlocked", kDefaulted),
    field<&PendingChapterProposalSaveState::quality_state>("qualityState", kDefaulted),
    field<&PendingChapterProposalSaveState::harness_warning_count>("harnessWarningCount", kDefaulted),
    field<&PendingChapterProposalSaveState::revise_origin>("reviseOrigin", kDefaulted),
    field<&PendingChapterProposalSaveState::section_scope>("sectionScope", kDefaulted),
    field<&PendingChapterProposalSaveState::sectional_suggested_text>("sectionalSuggestedText", kDefaulted),
    field<&PendingChapterProposalSaveState::design_session_id>("designSessionId", kDefaulted),
    field<&PendingChapterProposalSaveState::design_notes>("designNotes", kDefaulted),
}};

// Every member is defaulted on reading, and only ok is written always. The nested pending save is
// read through the PendingChapterProposalSaveState member reader below.
constexpr std::array<core::Field<ProductionActState>, 9> kActFields{{
    field<&ProductionActState::ok>("ok", kDefaulted),
    field<&ProductionActState::translation>("translation", kDefaulted),
    field<&ProductionActState::error>("error", kDefaulted),
    field<&ProductionActState::debug>("debug", kDefaulted),
    field<&ProductionActState::quality_state>("qualityState", kDefaulted),
    field<&ProductionActState::proposal_relative_path>("proposalRelativePath", kDefaulted),
    field<&ProductionActState::assistant_summary>("assistantSummary", kDefaulted),
    field<&ProductionActState::target_chapter_id>("targetChapterId", kDefaulted),
    field<&ProductionActState::pending_chapter_proposal_save>("pendingChapterProposalSave", kDefaulted),
}};

// The task is required; request may be absent on reading but is always written.
constexpr std::array<core::Field<PendingProductionProviderState>, 2> kPendingProviderFields{{
    field<&PendingProductionProviderState::task>("task", kRequired),
    field<&PendingProductionProviderState::request>("request", kDefaulted),
}};

// kind, severity and summary are required and always written; the other five members are optional
// both ways.
constexpr std::array<core::Field<ProductionStudioInterruption>, 8> kInterruptionFields{{
    field<&ProductionStudioInterruption::kind>("kind", kRequired),
    field<&ProductionStudioInterruption::severity>("severity", kRequired),
    field<&ProductionStudioInterruption::summary>("summary", kRequired),
    field<&ProductionStudioInterruption::checkpoint_ref>("checkpointRef", kDefaulted),
    field<&ProductionStudioInterruption::project_id>("projectId", kDefaulted),
    field<&ProductionStudioInterruption::chapter_id>("chapterId", kDefaulted),
    field<&ProductionStudioInterruption::run_id>("runId", kDefaulted),
    field<&ProductionStudioInterruption::resume_action>("resumeAction", kDefaulted),
}};

// Only sessionId is required. scope and notes are defaulted on reading but always written, and
// harnessFeedback is written only when set.
constexpr std::array<core::Field<ProductionDesignCompileSnapshot>, 9> kDesignCompileFields{{
    field<&ProductionDesignCompileSnapshot::session_id>("sessionId", kRequired),
    field<&ProductionDesignCompileSnapshot::checkpoint_id>("checkpointId", kDefaulted),
    field<&ProductionDesignCompileSnapshot::proposal_id>("proposalId", kDefaulted),
    field<&ProductionDesignCompileSnapshot::scope>("scope", kDefaulted),
    field<&ProductionDesignCompileSnapshot::notes>("notes", kDefaulted),
    field<&ProductionDesignCompileSnapshot::gold_sample_strings>("goldSampleStrings", kDefaulted),
    field<&ProductionDesignCompileSnapshot::gsw_picked_ids>("gswPickedIds", kDefaulted),
    field<&ProductionDesignCompileSnapshot::goal_aim>("goalAim", kDefaulted),
    field<&ProductionDesignCompileSnapshot::harness_feedback>("harnessFeedback", kDefaulted),
}};

// Every table above is the vocabulary's record of the same name.
static_assert(core::GraphRecordCheck<core::graph_record_drift(kMilestoneFields, "ProductionTraceMilestone")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kCounterFields, "RunTracePerformanceCounters")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kHarnessReviewFields, "ProductionHarnessReviewState")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kFeedbackLineFields, "ProductionFeedbackLine")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kFeedbackFields, "ProductionFeedbackSnapshot")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kReproposeFields, "ProductionLoopReproposeOptions")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kRunOptionFields, "ProductionLoopRunOptionsState")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kSliceFields, "ChapterSegmentSlice")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kPlanFields, "ChapterSegmentPlan")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kSegmentResultFields, "ChapterSegmentActResult")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kLoopFields, "ProductionLoopMirrorState")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kProposalSaveFields, "PendingChapterProposalSaveState")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kActFields, "ProductionActState")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kPendingProviderFields, "PendingProductionProviderState")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kInterruptionFields, "ProductionStudioInterruption")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kDesignCompileFields, "ProductionDesignCompileSnapshot")>::ok);
// Parsing casts an array position to the enumeration, so these checks hold each listed array to
// the vocabulary's order as well as its texts.
static_assert(std::ranges::equal(kProductionNodeNames, core::graph_enumeration_names("ProductionNodeId")));
static_assert(std::ranges::equal(kProductionTaskNames, core::graph_enumeration_names("ProductionTask")));
static_assert(std::ranges::equal(kProductionReviseOriginNames, core::graph_enumeration_names("ProductionReviseOrigin")));
static_assert(std::ranges::equal(kProductionRetrieveModeNames, core::graph_enumeration_names("ProductionRetrieveMode")));
static_assert(std::ranges::equal(kProductionMilestoneStatusNames, core::graph_enumeration_names("ProductionTraceMilestoneStatus")));

// --- writing helpers ------------------------------------------------------------------

void put_present_name(Json& object, const char* key, const std::optional<ProductionTask>& value) {
  // The wire name is written only when the value is set; an unset value leaves the key out instead
  // of writing null.
  if (value) object[key] = production_task_name(*value);
}
void put_present_name(Json& object, const char* key, const std::optional<ProductionQualityState>& value) {
  if (value) object[key] = production_quality_state_name(*value);
}
void put_present_name(Json& object, const char* key, const std::optional<ProductionReviseOrigin>& value) {
  if (value) object[key] = production_revise_origin_name(*value);
}

// An unset mode becomes JSON null here, unlike put_present_name, which leaves the key out.
Json retrieve_mode_or_null(const std::optional<ProductionRetrieveMode>& mode) {
  return mode ? Json(production_retrieve_mode_name(*mode)) : Json(nullptr);
}

// Each item goes through the given writer into a JSON array; an empty vector gives an empty array,
// not null.
template <class Item, class Writer>
Json write_list(const std::vector<Item>& items, Writer write) {
  Json list = Json::array();
  for (const Item& item : items) list.push_back(write(item));
  return list;
}

// The vector is wrapped as a JSON array holding the same elements.
Json json_list(const std::vector<Json>& items) { return Json(items); }

}  // namespace

// --- readers ---------------------------------------------------------------------------

core::Result<ProductionQualitySignal> deserialize_production_quality_signal(const Json& value) {
  // The signal's own read_member does the reading, and its failure is passed on as this result's
  // error.
  ProductionQualitySignal signal;
  if (auto read = read_member(signal, value); !read) return core::fail(read.error());
  return signal;
}
// Each parse_* reader builds a fresh record from its table under the vocabulary's record name and
// answers the reader's error when any member is rejected.
core::Result<ProductionTraceMilestone> parse_production_trace_milestone(const Json& value) {
  return core::read_record<ProductionTraceMilestone>(value, "ProductionTraceMilestone", kMilestoneFields);
}
core::Result<RunTracePerformanceCounters> parse_run_trace_performance_counters(const Json& value) {
  return core::read_record<RunTracePerformanceCounters>(value, "RunTracePerformanceCounters", kCounterFields);
}
core::Result<ProductionHarnessReviewState> parse_production_harness_review(const Json& value) {
  return core::read_record<ProductionHarnessReviewState>(value, "ProductionHarnessReviewState",
                                                         kHarnessReviewFields);
}
core::Result<ProductionFeedbackSnapshot> parse_production_feedback_snapshot(const Json& value) {
  return core::read_record<ProductionFeedbackSnapshot>(value, "ProductionFeedbackSnapshot", kFeedbackFields);
}
core::Result<ProductionLoopRunOptionsState> parse_production_loop_run_options(const Json& value) {
  return core::read_record<ProductionLoopRunOptionsState>(value, "ProductionLoopRunOptionsState", kRunOptionFields);
}
// This is the strict plan reader; the lenient forms below wrap it and drop its error.
core::Result<ChapterSegmentPlan> parse_chapter_segment_plan(const Json& value) {
  return core::read_record<ChapterSegmentPlan>(value, "ChapterSegmentPlan", kPlanFields);
}
core::Result<ChapterSegmentActResult> parse_chapter_segment_act_result(const Json& value) {
  return core::read_record<ChapterSegmentActResult>(value, "ChapterSegmentActResult", kSegmentResultFields);
}
// Because kLoopFields routes the segment members to the lenient readers, a bad segment entry never
// makes this parse fail.
core::Result<ProductionLoopMirrorState> parse_production_loop_mirror_state(const Json& value) {
  return core::read_record<ProductionLoopMirrorState>(value, "ProductionLoopMirrorState", kLoopFields);
}
core::Result<PendingChapterProposalSaveState> parse_pending_chapter_proposal_save(const Json& value) {
  return core::read_record<PendingChapterProposalSaveState>(value, "PendingChapterProposalSaveState",
                                                            kProposalSaveFields);
}
core::Result<ProductionActState> parse_production_act_state(const Json& value) {
  return core::read_record<ProductionActState>(value, "ProductionActState", kActFields);
}
core::Result<PendingProductionProviderState> parse_pending_production_provider(const Json& value) {
  return core::read_record<PendingProductionProviderState>(value, "PendingProductionProviderState",
                                                           kPendingProviderFields);
}
core::Result<ProductionStudioInterruption> parse_production_studio_interruption(const Json& value) {
  return core::read_record<ProductionStudioInterruption>(value, "ProductionStudioInterruption", kInterruptionFields);
}
core::Result<ProductionDesignCompileSnapshot> parse_production_design_compile_snapshot(const Json& value) {
  return core::read_record<ProductionDesignCompileSnapshot>(value, "ProductionDesignCompileSnapshot",
                                                            kDesignCompileFields);
}

// The parse error is dropped and none given, so a caller learns only whether the plan read.
std::optional<ChapterSegmentPlan> deserialize_chapter_segment_plan(const Json& value) {
  auto plan = parse_chapter_segment_plan(value);
  if (!plan) return std::nullopt;
  return std::move(*plan);
}

// Null gives none without a parse attempt; any other value goes through the strict plan reader.
std::optional<ChapterSegmentPlan> deserialize_segment_plan_value(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return deserialize_chapter_segment_plan(value);
}

std::optional<ChapterSegmentActResult> deserialize_chapter_segment_act_result(const Json& value) {
  auto result = parse_chapter_segment_act_result(value);
  if (!result) return std::nullopt;
  return std::move(*result);
}

// For example, [valid, {"index": 1}, valid] gives two results, since the middle element lacks
// text, ok and sourceChars.
std::vector<ChapterSegmentActResult> deserialize_segment_results_value(const Json& value) {
  std::vector<ChapterSegmentActResult> results;
  if (!value.is_array()) return results;
  for (const Json& element : value) {
    if (auto result = deserialize_chapter_segment_act_result(element)) results.push_back(std::move(*result));
  }
  return results;
}


// Both members come from the same object: an object-valued "request" and a "task" string naming a
// task, as in {"task": "revise", "request": {}}. Anything else gives none.
std::optional<ProductionActRequest> read_production_act_request(const Json& value) {
  const Json* request = core::find_key(value, "request");
  if (!request || !request->is_object()) return std::nullopt;
  // The task is read from the outer value, not from inside request.
  const auto task = read_production_task(value);
  if (!task) return std::nullopt;
  return ProductionActRequest{.task = *task, .request = *request};
}

// A missing key, a non-string value or a text that is not a task's wire name all give none.
std::optional<ProductionTask> read_production_task(const Json& request) {
  const Json* task = core::find_key(request, "task");
  return task ? production_task_of(*task) : std::nullopt;
}

// These are member readers that fill an existing record in place, for records that sit inside
// other tables: the feedback lines of a snapshot, the repropose options, the slices of a plan,
// segment results and the pending save of an act.
core::Result<void> read_member(ProductionFeedbackLine& out, const Json& value) {
  return core::read_record_into(out, value, "ProductionFeedbackLine", kFeedbackLineFields);
}
core::Result<void> read_member(ProductionLoopReproposeOptions& out, const Json& value) {
  return core::read_record_into(out, value, "ProductionLoopReproposeOptions", kReproposeFields);
}
core::Result<void> read_member(ChapterSegmentSlice& out, const Json& value) {
  return core::read_record_into(out, value, "ChapterSegmentSlice", kSliceFields);
}
core::Result<void> read_member(ChapterSegmentActResult& out, const Json& value) {
  return core::read_record_into(out, value, "ChapterSegmentActResult", kSegmentResultFields);
}
core::Result<void> read_member(PendingChapterProposalSaveState& out, const Json& value) {
  return core::read_record_into(out, value, "PendingChapterProposalSaveState", kProposalSaveFields);
}

// --- writers -----------------------------------------------------------------------------

Json write_production_quality_signal(const ProductionQualitySignal& signal) {
  // Signals are written by the harness's own serializer, since the signal type belongs to the
  // harness.
  return production_harness::serialize_production_quality_signal(signal);
}

// The three required members are always written, while nodeRunId and detail go through
// put_if_present.
Json write_production_trace_milestone(const ProductionTraceMilestone& milestone) {
  Json out{{"nodeId", production_node_name(milestone.node_id)},
           {"status", production_milestone_status_name(milestone.status)},
           {"at", milestone.at}};
  put_if_present(out, "nodeRunId", milestone.node_run_id);
  put_if_present(out, "detail", milestone.detail);
  return out;
}

Json write_run_trace_performance_counters(const RunTracePerformanceCounters& counters) {
  Json out{{"checkpointWrites", counters.checkpoint_writes},
           {"graphStatePersists", counters.graph_state_persists},
           {"workerPayloadBytes", counters.worker_payload_bytes},
           {"workerResponseBytes", counters.worker_response_bytes}};
  put_if_present(out, "egressScanMs", counters.egress_scan_ms);
  return out;
}

// All five members are always written: the quality state as the harness wire name and the signals
// as an array, possibly empty.
Json write_production_harness_review(const ProductionHarnessReviewState& review) {
  return Json{{"qualityState", production_quality_state_name(review.quality_state)},
              {"signals", write_list(review.signals, write_production_quality_signal)},
              {"debug", review.debug},
              {"harnessWarningCount", review.harness_warning_count},
              {"reviewedAt", core::text_or_null(review.reviewed_at)}};
}

Json write_production_feedback_line(const ProductionFeedbackLine& line) {
  Json out{{"source", line.source}, {"message", line.message}};
  put_if_present(out, "proposalId", line.proposal_id);
  return out;
}

// Both lists are always written; editScope and its source go through put_if_present.
Json write_production_feedback_snapshot(const ProductionFeedbackSnapshot& snapshot) {
  Json out{{"harnessFeedback", write_list(snapshot.harness_feedback, write_production_feedback_line)},
           {"issueRetrievalPlan", json_list(snapshot.issue_retrieval_plan)}};
  put_if_present(out, "editScope", snapshot.edit_scope);
  put_if_present(out, "editScopeSource", snapshot.edit_scope_source);
  return out;
}

// No options give JSON null, so a caller can place the result straight into a parent object.
Json serialize_production_loop_repropose_options(const std::optional<ProductionLoopReproposeOptions>& options) {
  if (!options) return nullptr;
  return Json{{"enabled", options->enabled},
              {"maxPasses", options->max_passes},
              {"postFeedbackRetrieve", retrieve_mode_or_null(options->post_feedback_retrieve)}};
}

Json serialize_production_loop_run_options(const std::optional<ProductionLoopRunOptionsState>& options) {
  if (!options) return nullptr;
  Json out{{"preRetrieve", retrieve_mode_or_null(options->pre_retrieve)}};
  // The optional is checked here, so a missing repropose leaves the key out instead of writing
  // null.
  if (options->repropose) out["repropose"] = serialize_production_loop_repropose_options(options->repropose);
  put_if_present(out, "batchMemoryMode", options->batch_memory_mode);
  put_if_present(out, "batchConcurrency", options->batch_concurrency);
  return out;
}

// overlapParagraph is the only slice member left to put_if_present.
Json write_chapter_segment_slice(const ChapterSegmentSlice& slice) {
  Json out{{"index", slice.index},
           {"sourceStart", slice.source_start},
           {"sourceEnd", slice.source_end},
           {"sourceText", slice.source_text},
           {"estimatedInputTokens", slice.estimated_input_tokens}};
  put_if_present(out, "overlapParagraph", slice.overlap_paragraph);
  return out;
}

// Every member is always written, with the segments as an array of slices.
Json write_chapter_segment_plan(const ChapterSegmentPlan& plan) {
  return Json{{"segmentCount", plan.segment_count},
              {"segments", write_list(plan.segments, write_chapter_segment_slice)},
              {"policyRevision", plan.policy_revision},
              {"sourceParagraphCount", plan.source_paragraph_count}};
}

Json write_chapter_segment_act_result(const ChapterSegmentActResult& result) {
  Json out{{"index", result.index}, {"text", result.text}, {"ok", result.ok}, {"sourceChars", result.source_chars}};
  put_if_present(out, "outputTokens", result.output_tokens);
  put_if_present(out, "finishReason", result.finish_reason);
  put_if_present(out, "promptTokens", result.prompt_tokens);
  return out;
}

// The four lists are always written, even when empty. Every other member is added only through its
// optional path.
Json serialize_production_loop_mirror_state(const ProductionLoopMirrorState& loop) {
  Json out{{"segmentResults", write_list(loop.segment_results, write_chapter_segment_act_result)},
           {"hydratedCharacters", json_list(loop.hydrated_characters)},
           {"hydratedGlossary", json_list(loop.hydrated_glossary)},
           {"compiledWorldEntryIds", loop.compiled_world_entry_ids}};
  put_if_present(out, "draftBaseline", loop.draft_baseline);
  put_if_present(out, "editScope", loop.edit_scope);
  put_if_present(out, "productionCompile", loop.production_compile);
  put_if_present(out, "styleAuthorityHash", loop.style_authority_hash);
  put_if_present(out, "projectMetadataHash", loop.project_metadata_hash);
  put_if_present(out, "worldBibleHash", loop.world_bible_hash);
  put_if_present(out, "compileAuthorityHash", loop.compile_authority_hash);
  put_if_present(out, "pendingRetrieveContinuation", loop.pending_retrieve_continuation);
  put_if_present(out, "stackedRetrieveTrace", loop.stacked_retrieve_trace);
  // A missing plan leaves no segmentPlan key; on reading, a missing key and a null both give no
  // plan.
  if (loop.segment_plan) out["segmentPlan"] = write_chapter_segment_plan(*loop.segment_plan);
  put_if_present(out, "segmentActIndex", loop.segment_act_index);
  put_if_present(out, "hydratedStyleBible", loop.hydrated_style_bible);
  put_if_present(out, "hydratedWorldBible", loop.hydrated_world_bible);
  put_if_present(out, "compiledMemories", loop.compiled_memories);
  put_if_present(out, "probedContextWindowTokens", loop.probed_context_window_tokens);
  put_if_present(out, "productionContextWindowFingerprint", loop.production_context_window_fingerprint);
  return out;
}

// The five text members that the reader treats as optional are always written. The three
// enumeration members go through put_present_name as wire names.
Json write_pending_chapter_proposal_save(const PendingChapterProposalSaveState& save) {
  Json out{{"projectPath", save.project_path},
           {"chapterId", save.chapter_id},
           {"sourceText", save.source_text},
           {"suggestedText", save.suggested_text},
           {"rationale", save.rationale}};
  put_if_present(out, "proposalId", save.proposal_id);
  put_if_present(out, "threadId", save.thread_id);
  put_if_present(out, "compareDraft", save.compare_draft);
  put_present_name(out, "productionTask", save.production_task);
  put_if_present(out, "harnessBlocked", save.harness_blocked);
  put_present_name(out, "qualityState", save.quality_state);
  put_if_present(out, "harnessWarningCount", save.harness_warning_count);
  put_present_name(out, "reviseOrigin", save.revise_origin);
  put_if_present(out, "sectionScope", save.section_scope);
  put_if_present(out, "sectionalSuggestedText", save.sectional_suggested_text);
  put_if_present(out, "designSessionId", save.design_session_id);
  put_if_present(out, "designNotes", save.design_notes);
  return out;
}

// Only ok is always written; qualityState appears as a harness wire name when set.
Json write_production_act_state(const ProductionActState& act) {
  Json out{{"ok", act.ok}};
  put_if_present(out, "translation", act.translation);
  put_if_present(out, "error", act.error);
  put_if_present(out, "debug", act.debug);
  put_present_name(out, "qualityState", act.quality_state);
  put_if_present(out, "proposalRelativePath", act.proposal_relative_path);
  put_if_present(out, "assistantSummary", act.assistant_summary);
  put_if_present(out, "targetChapterId", act.target_chapter_id);
  // The nested save is written only when present, through its own writer.
  if (act.pending_chapter_proposal_save) {
    out["pendingChapterProposalSave"] = write_pending_chapter_proposal_save(*act.pending_chapter_proposal_save);
  }
  return out;
}

// Both are always written: the task as its wire name and the request as stored.
Json write_pending_production_provider(const PendingProductionProviderState& pending) {
  return Json{{"task", production_task_name(pending.task)}, {"request", pending.request}};
}

Json write_production_studio_interruption(const ProductionStudioInterruption& interruption) {
  Json out{{"kind", interruption.kind}, {"severity", interruption.severity}, {"summary", interruption.summary}};
  put_if_present(out, "checkpointRef", interruption.checkpoint_ref);
  put_if_present(out, "projectId", interruption.project_id);
  put_if_present(out, "chapterId", interruption.chapter_id);
  put_if_present(out, "runId", interruption.run_id);
  put_if_present(out, "resumeAction", interruption.resume_action);
  return out;
}

// sessionId, scope and notes are always written, and harnessFeedback is written as an array only
// when set.
Json write_production_design_compile_snapshot(const ProductionDesignCompileSnapshot& snapshot) {
  Json out{{"sessionId", snapshot.session_id}, {"scope", snapshot.scope}, {"notes", json_list(snapshot.notes)}};
  put_if_present(out, "checkpointId", snapshot.checkpoint_id);
  put_if_present(out, "proposalId", snapshot.proposal_id);
  put_if_present(out, "goldSampleStrings", snapshot.gold_sample_strings);
  put_if_present(out, "gswPickedIds", snapshot.gsw_picked_ids);
  put_if_present(out, "goalAim", snapshot.goal_aim);
  if (snapshot.harness_feedback) out["harnessFeedback"] = json_list(*snapshot.harness_feedback);
  return out;
}

// This writes the shape that read_production_act_request reads: the task's wire name beside the
// request.
Json write_production_act_request(const ProductionActRequest& request) {
  return Json{{"task", production_task_name(request.task)}, {"request", request.request}};
}

}  // namespace talmosk::production_graph
