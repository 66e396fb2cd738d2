// The records nested in the chapter production state document: the act and
// its pending chapter-proposal save, the deferred provider call, the harness
// review and quality signals, trace milestones and performance counters, the
// run options and the loop working set, the feedback block, the design
// compile snapshot, the segment plan with its slices and per-segment results,
// and the interruption.
//
// Every record is read by the one table-driven reader (core/record_reader):
// an object by exact key (unknown keys skipped) or an array by position, with
// the reader's exact error texts; each record's field table lives in the
// .cpp as data. Two members of the loop working set are lenient on purpose:
// an unreadable `segmentPlan` reads as absent and unreadable `segmentResults`
// elements are left out, so a bad plan never costs the hydrated bibles.
//
// Writers emit JSON objects only (never the array form); an absent optional
// member is left out, except the few the document writes as null
// (`preRetrieve`, `postFeedbackRetrieve`, a harness review's `debug` and
// `reviewedAt`). Records are plain values: copying one deep-copies it, and
// they are safe to use from one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "production_graph/state/production_enums.hpp"

namespace talmosk::production_graph {

using core::Json;

// One quality verdict: the output harness's record, shared with the harness
// review.
using production_harness::ProductionQualitySignal;

struct ProductionTraceMilestone {
  ProductionNodeId node_id = ProductionNodeId::resolve_goal;
  ProductionTraceMilestoneStatus status = ProductionTraceMilestoneStatus::started;
  std::string at;
  std::optional<std::string> node_run_id;
  std::optional<std::string> detail;
  bool operator==(const ProductionTraceMilestone&) const = default;
};

struct RunTracePerformanceCounters {
  std::uint32_t checkpoint_writes = 0;
  std::uint32_t graph_state_persists = 0;
  std::uint64_t worker_payload_bytes = 0;
  std::uint64_t worker_response_bytes = 0;
  std::optional<std::int64_t> egress_scan_ms;
  bool operator==(const RunTracePerformanceCounters&) const = default;
};

struct ProductionHarnessReviewState {
  ProductionQualityState quality_state = ProductionQualityState::Clean;
  std::vector<ProductionQualitySignal> signals;
  Json debug;  // null when none
  std::uint32_t harness_warning_count = 0;
  std::optional<std::string> reviewed_at;
  bool operator==(const ProductionHarnessReviewState&) const = default;
};

struct ProductionFeedbackLine {
  std::string source;
  std::string message;
  std::optional<std::string> proposal_id;
  bool operator==(const ProductionFeedbackLine&) const = default;
};

struct ProductionFeedbackSnapshot {
  std::vector<ProductionFeedbackLine> harness_feedback;
  std::vector<Json> issue_retrieval_plan;
  std::optional<Json> edit_scope;
  std::optional<std::string> edit_scope_source;
  bool operator==(const ProductionFeedbackSnapshot&) const = default;
};

struct ProductionLoopReproposeOptions {
  bool enabled = false;
  std::uint32_t max_passes = 0;
  std::optional<ProductionRetrieveMode> post_feedback_retrieve;
  bool operator==(const ProductionLoopReproposeOptions&) const = default;
};

struct ProductionLoopRunOptionsState {
  std::optional<ProductionRetrieveMode> pre_retrieve;
  std::optional<ProductionLoopReproposeOptions> repropose;
  std::optional<std::string> batch_memory_mode;
  std::optional<std::uint32_t> batch_concurrency;
  bool operator==(const ProductionLoopRunOptionsState&) const = default;
};

struct ChapterSegmentSlice {
  std::uint32_t index = 0;
  std::uint32_t source_start = 0;
  std::uint32_t source_end = 0;
  std::string source_text{};
  std::optional<std::string> overlap_paragraph{};
  std::uint32_t estimated_input_tokens = 0;
  bool operator==(const ChapterSegmentSlice&) const = default;
};

struct ChapterSegmentPlan {
  std::uint32_t segment_count = 0;
  std::vector<ChapterSegmentSlice> segments;
  std::string policy_revision;
  std::uint32_t source_paragraph_count = 0;
  bool operator==(const ChapterSegmentPlan&) const = default;
};

struct ChapterSegmentActResult {
  std::uint32_t index = 0;
  std::string text{};
  std::optional<std::uint32_t> output_tokens{};
  std::optional<std::string> finish_reason{};
  bool ok = false;
  std::uint32_t source_chars = 0;
  std::optional<std::uint32_t> prompt_tokens{};
  bool operator==(const ChapterSegmentActResult&) const = default;
};

struct ProductionLoopMirrorState {
  std::optional<std::string> draft_baseline;
  std::optional<Json> edit_scope;
  std::optional<Json> production_compile;
  std::optional<std::string> style_authority_hash;
  std::optional<std::string> project_metadata_hash;
  std::optional<std::string> world_bible_hash;
  std::optional<std::string> compile_authority_hash;
  std::optional<bool> pending_retrieve_continuation;
  std::optional<Json> stacked_retrieve_trace;
  std::optional<ChapterSegmentPlan> segment_plan;
  std::vector<ChapterSegmentActResult> segment_results;
  std::optional<std::uint32_t> segment_act_index;
  std::optional<Json> hydrated_style_bible;
  std::optional<Json> hydrated_world_bible;
  std::vector<Json> hydrated_characters;
  std::vector<Json> hydrated_glossary;
  std::vector<std::string> compiled_world_entry_ids;
  std::optional<Json> compiled_memories;
  std::optional<std::uint32_t> probed_context_window_tokens;
  std::optional<std::string> production_context_window_fingerprint;
  bool operator==(const ProductionLoopMirrorState&) const = default;
};

struct PendingChapterProposalSaveState {
  std::optional<std::string> proposal_id;
  std::string project_path;
  std::optional<std::string> thread_id;
  std::string chapter_id;
  std::string source_text;
  std::string suggested_text;
  std::string rationale;
  std::optional<std::string> compare_draft;
  std::optional<ProductionTask> production_task;
  std::optional<bool> harness_blocked;
  std::optional<ProductionQualityState> quality_state;
  std::optional<std::uint32_t> harness_warning_count;
  std::optional<ProductionReviseOrigin> revise_origin;
  std::optional<Json> section_scope;
  std::optional<std::string> sectional_suggested_text;
  std::optional<std::string> design_session_id;
  std::optional<Json> design_notes;
  bool operator==(const PendingChapterProposalSaveState&) const = default;
};

struct ProductionActState {
  bool ok = false;
  std::optional<std::string> translation;
  std::optional<std::string> error;
  std::optional<Json> debug;
  std::optional<ProductionQualityState> quality_state;
  std::optional<std::string> proposal_relative_path;
  std::optional<std::string> assistant_summary;
  std::optional<std::string> target_chapter_id;
  std::optional<PendingChapterProposalSaveState> pending_chapter_proposal_save;
  bool operator==(const ProductionActState&) const = default;
};

struct PendingProductionProviderState {
  ProductionTask task = ProductionTask::translate;
  Json request;  // null when not given
  bool operator==(const PendingProductionProviderState&) const = default;
};

struct ProductionStudioInterruption {
  std::string kind;
  std::string severity;
  std::string summary;
  std::optional<std::string> checkpoint_ref;
  std::optional<std::string> project_id;
  std::optional<std::string> chapter_id;
  std::optional<std::string> run_id;
  std::optional<Json> resume_action;
  bool operator==(const ProductionStudioInterruption&) const = default;
};

struct ProductionDesignCompileSnapshot {
  std::string session_id;
  std::optional<std::string> checkpoint_id;
  std::optional<std::string> proposal_id;
  Json scope;  // null when not given
  std::vector<Json> notes;
  std::optional<std::vector<std::string>> gold_sample_strings;
  std::optional<std::vector<std::string>> gsw_picked_ids;
  std::optional<std::string> goal_aim;
  std::optional<std::vector<Json>> harness_feedback;
  bool operator==(const ProductionDesignCompileSnapshot&) const = default;
};

struct ProductionActRequest {
  ProductionTask task = ProductionTask::translate;
  Json request = Json::object();  // always an object
  bool operator==(const ProductionActRequest&) const = default;
};

// Sets `object[key]` when the value is present; leaves the key out otherwise.
template <class T>
void put_if_present(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// --- readers: the record, or the reader's exact error text -------------------

core::Result<ProductionQualitySignal> deserialize_production_quality_signal(const Json& value);
core::Result<ProductionTraceMilestone> parse_production_trace_milestone(const Json& value);
core::Result<RunTracePerformanceCounters> parse_run_trace_performance_counters(const Json& value);
core::Result<ProductionHarnessReviewState> parse_production_harness_review(const Json& value);
core::Result<ProductionFeedbackSnapshot> parse_production_feedback_snapshot(const Json& value);
core::Result<ProductionLoopRunOptionsState> parse_production_loop_run_options(const Json& value);
core::Result<ChapterSegmentPlan> parse_chapter_segment_plan(const Json& value);
core::Result<ChapterSegmentActResult> parse_chapter_segment_act_result(const Json& value);
core::Result<ProductionLoopMirrorState> parse_production_loop_mirror_state(const Json& value);
core::Result<PendingChapterProposalSaveState> parse_pending_chapter_proposal_save(const Json& value);
core::Result<ProductionActState> parse_production_act_state(const Json& value);
core::Result<PendingProductionProviderState> parse_pending_production_provider(const Json& value);
core::Result<ProductionStudioInterruption> parse_production_studio_interruption(const Json& value);
core::Result<ProductionDesignCompileSnapshot> parse_production_design_compile_snapshot(const Json& value);

// The lenient readers: absent (or empty) where the strict one fails.
std::optional<ChapterSegmentPlan> deserialize_chapter_segment_plan(const Json& value);
// null gives absent; any other value as deserialize_chapter_segment_plan.
std::optional<ChapterSegmentPlan> deserialize_segment_plan_value(const Json& value);
// An array gives its readable elements in order; anything else the empty list.
std::vector<ChapterSegmentActResult> deserialize_segment_results_value(const Json& value);
std::optional<ChapterSegmentActResult> deserialize_chapter_segment_act_result(const Json& value);

// The act request {task, request}: present only when `task` is exactly
// "translate" or "revise" and `request` is a JSON object (copied unchanged).
std::optional<ProductionActRequest> read_production_act_request(const Json& value);

// The task named by a request object's `task` member, or none.
std::optional<ProductionTask> read_production_task(const Json& request);

// --- writers: JSON objects ------------------------------------------------------

Json write_production_quality_signal(const ProductionQualitySignal& signal);
Json write_production_trace_milestone(const ProductionTraceMilestone& milestone);
Json write_run_trace_performance_counters(const RunTracePerformanceCounters& counters);
Json write_production_harness_review(const ProductionHarnessReviewState& review);
Json write_production_feedback_line(const ProductionFeedbackLine& line);
Json write_production_feedback_snapshot(const ProductionFeedbackSnapshot& snapshot);
// null when absent.
Json serialize_production_loop_repropose_options(const std::optional<ProductionLoopReproposeOptions>& options);
Json serialize_production_loop_run_options(const std::optional<ProductionLoopRunOptionsState>& options);
Json write_chapter_segment_slice(const ChapterSegmentSlice& slice);
Json write_chapter_segment_plan(const ChapterSegmentPlan& plan);
Json write_chapter_segment_act_result(const ChapterSegmentActResult& result);
Json serialize_production_loop_mirror_state(const ProductionLoopMirrorState& loop);
Json write_pending_chapter_proposal_save(const PendingChapterProposalSaveState& save);
Json write_production_act_state(const ProductionActState& act);
Json write_pending_production_provider(const PendingProductionProviderState& pending);
Json write_production_studio_interruption(const ProductionStudioInterruption& interruption);
Json write_production_design_compile_snapshot(const ProductionDesignCompileSnapshot& snapshot);
Json write_production_act_request(const ProductionActRequest& request);

// Record-reader members for records nested in other records.
core::Result<void> read_member(ProductionFeedbackLine& out, const Json& value);
core::Result<void> read_member(ProductionLoopReproposeOptions& out, const Json& value);
core::Result<void> read_member(ChapterSegmentSlice& out, const Json& value);
core::Result<void> read_member(ChapterSegmentActResult& out, const Json& value);
core::Result<void> read_member(PendingChapterProposalSaveState& out, const Json& value);

}  // namespace talmosk::production_graph
