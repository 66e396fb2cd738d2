// ProductionGraphState: everything a chapter production session knows, and
// its one JSON form, the production state document (a design session's
// `state_json` and each of its checkpoints).
//
// The two directions are not symmetric on purpose. The writer emits every
// field and leaves out only absent optional values. The reader is tolerant:
// it yields a state for any document but three ("not a production graph
// state": no usable act request and no pending act provider; a pending act
// provider without a usable task; an entry surface that is not one of the
// four names), gives every malformed member its default, drops unreadable
// nested records, and recomputes the derived keys (task, proposal source,
// revise origin, the pending and segment summaries, the quality state) from
// the nested members instead of trusting the top-level copies.
//
// No secret is kept: `apiKey`, `geminiApiKey` and `__runtimeSecrets` are
// removed from the act request's `settings` whenever a state is built or
// read, so neither a stored session, a checkpoint nor the worker's input ever
// holds a provider key.
//
// A state is a plain value owned by whoever runs the session; copying it
// deep-copies everything, the retained source document included. One thread
// at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "production_graph/state/production_enums.hpp"
#include "production_graph/state/production_records.hpp"

namespace talmosk::production_graph {

struct ProductionGoal {
  std::optional<std::string> aim;
  std::vector<std::string> scope_chapter_ids;
  std::vector<std::string> anchor_ids;
  bool operator==(const ProductionGoal&) const = default;
};

struct ProductionDraft {
  std::optional<std::string> baseline_proposal_id;
  std::vector<std::string> target_chapter_ids;
  bool operator==(const ProductionDraft&) const = default;
};

struct ProductionTraceState {
  std::optional<std::string> run_id;
  std::optional<std::string> otel_trace_id;
  std::vector<ProductionTraceMilestone> node_milestones;
  RunTracePerformanceCounters performance_counters;
  std::optional<Json> performance;
  std::optional<Json> supervisor_trace;
  std::vector<Json> child_trace_links;
  bool operator==(const ProductionTraceState&) const = default;
};

struct ProductionGraphState {
  std::string session_id;
  std::string thread_id;
  std::string project_id;
  ProductionStatus status = ProductionStatus::running;
  ProductionEntrySurface entry_surface = ProductionEntrySurface::editor;
  ProductionTask task = ProductionTask::translate;
  std::optional<std::string> proposal_source;
  std::optional<ProductionReviseOrigin> revise_origin;
  std::vector<std::string> context_chapter_ids;
  std::optional<std::string> compare_revision_brief;
  ProductionGoal goal;
  ProductionDraft draft;
  std::uint32_t iteration = 0;
  std::uint32_t auto_repropose_passes = 0;
  std::uint32_t max_auto_repropose = 0;
  // The rating of the pass a repropose pass was started from; a pass that
  // rates no better than it ends the automatic passes.
  std::optional<ProductionQualityState> repropose_baseline_quality;
  std::optional<std::string> active_checkpoint_id;
  std::vector<ProductionQualitySignal> quality_signals;
  std::vector<std::string> failed_criteria;
  std::vector<std::string> gsw_picked_ids;
  std::vector<std::string> pending_design_gold_sample_strings;
  std::optional<ProductionDesignCompileSnapshot> design_compile;
  std::vector<Json> retrieved_context_blocks;
  std::optional<ProductionLoopRunOptionsState> production_loop_run_options;
  ProductionLoopMirrorState production_loop;
  std::optional<ProductionFeedbackSnapshot> production_feedback;
  std::optional<std::string> production_draft_baseline;
  std::optional<std::string> style_authority_hash;
  std::optional<std::string> project_metadata_hash;
  std::optional<std::string> world_bible_hash;
  std::optional<std::string> compile_authority_hash;
  std::optional<std::uint32_t> compile_graph_invalidation_generation;
  ProductionTraceState trace;
  std::vector<std::string> proposal_ids;
  std::optional<ProductionStudioInterruption> interruption;
  std::optional<ProductionActRequest> production_act_request;
  std::optional<PendingProductionProviderState> pending_production_act_provider;
  std::optional<Json> pending_production_retrieve_provider;
  std::optional<ProductionHarnessReviewState> harness_review;
  std::optional<ProductionActState> act;
  std::optional<Json> target_segment;
  bool pending_provider = false;
  bool pending_retrieve = false;
  bool segment_plan_active = false;
  std::uint32_t segment_results_completed = 0;
  std::uint32_t segment_count = 0;
  std::optional<ProductionQualityState> quality_state;
  // The document this state was read from, untouched; copied with the state
  // and never written.
  Json source_document;
};

// The start input of a new design session.
struct DesignSessionStartRequest {
  std::string session_id;  // blank: the state takes a new id
  std::string project_id;
  std::string entry_surface;
  std::vector<std::string> scope_chapter_ids;
  std::vector<std::string> anchor_ids;
  std::vector<std::string> target_chapter_ids;
  std::optional<std::string> goal_aim;
  std::optional<std::string> baseline_proposal_id;
  std::optional<std::int64_t> max_auto_repropose;
  Json production_act_request;  // {task, request}
};

// Builds a new session's state. Errors, checked in this order:
// "projectId is required.", "scopeChapterIds is required.",
// "entrySurface is required.", "productionActRequest task is required.".
core::Result<ProductionGraphState> new_production_graph_state(const DesignSessionStartRequest& request);

// The tolerant reader; none for a document that is not a production state.
std::optional<ProductionGraphState> parse_production_graph_state(const Json& document);

// The writer: the whole document (members sorted by key when printed).
core::Result<Json> serialize_production_graph_state(const ProductionGraphState& state);
// The same for a state not needed afterwards; it is consumed either way.
core::Result<Json> convert_production_graph_state_to_json(ProductionGraphState&& state);
// The document's "trace" member alone, as the writer writes it.
Json serialize_production_trace_state(const ProductionTraceState& trace);

// Entries of `first` then `second`, dropping blank ones and exact repeats
// (untrimmed comparison); first occurrence wins, text kept untrimmed.
std::vector<std::string> merge_unique_nonempty_strings(const std::vector<std::string>& first,
                                                       const std::vector<std::string>& second);

// For an assistant, revise, context-consult state: proposal source
// "Assistant", the scope widened by the context chapters, and the draft
// targets set to the scope when empty. Any other state is left alone.
// Idempotent.
void apply_assistant_authorship_to_production_state(ProductionGraphState& state);

// Whether a reviewed pass may be followed by another automatic pass: it is
// rated warning or blocked_reviewable, fewer than `max_auto_repropose` passes
// ran, and it rates better than the pass it was reproposed from. Each pass is
// a paid provider call, so a pass without improvement ends the loop.
bool auto_repropose_pass_allowed(const ProductionGraphState& state);

// The id a session's provider rounds run and are aborted under: the state
// document's non-empty `trace.runId`, else its `sessionId`.
std::string production_session_run_id(const Json& state_document);

// The act request's trimmed `projectPath` when it is a non-blank string.
std::optional<std::string> production_state_project_path(const ProductionGraphState& state);

// Removes provider keys (`apiKey`, `geminiApiKey`, `__runtimeSecrets`) from an
// act request object's `settings`. Nothing else changes.
void strip_act_request_secrets(Json& request);

// A deep copy of the state for a parallel branch.
ProductionGraphState clone_production_graph_state(const ProductionGraphState& state);

}  // namespace talmosk::production_graph
