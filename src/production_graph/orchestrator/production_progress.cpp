/*
 * Sends chapter production progress events for graph nodes and provider waits through a per-thread
 * sink. A scoped object installs the sink and restores the previous one when it goes away, so
 * scopes nest. With no sink installed, both report functions return before building an update.
 * Each event carries a run id, which is the trace's run id or else the session id, and a chapter
 * taken from the act request, the draft or the goal. The identity is recorded with the provider
 * module before the sink is called.
 */
#include "production_graph/orchestrator/production_progress.hpp"

#include <string>

#include "project_host/chapters/progress_events.hpp"
#include "runtime/event_bus.hpp"

namespace talmosk::production_graph {
namespace {

// Thread-local: each thread sees only its own innermost scope, so a sink installed on one thread
// never receives reports made on another.
thread_local ScopedProductionProgressSink* current_progress_scope = nullptr;

// Editor, and any value outside the enumerators, gives "Editor".
std::string_view surface_label(ProductionEntrySurface surface) {
  switch (surface) {
    case ProductionEntrySurface::assistant:
      return "Assistant";
    case ProductionEntrySurface::batch:
      return "Batch";
    case ProductionEntrySurface::compare:
      return "Compare";
    case ProductionEntrySurface::editor:
      break;
  }
  return "Editor";
}

// Uses the same precedence as the routing: a nonzero segment_count wins over the list size.
// Without a plan the total is left out.
std::optional<std::uint32_t> plan_segment_total(const ProductionGraphState& state) {
  const auto& plan = state.production_loop.segment_plan;
  if (!plan) return std::nullopt;
  if (plan->segment_count != 0) return plan->segment_count;
  return static_cast<std::uint32_t>(plan->segments.size());
}

void emit_progress_update(const ProductionGraphState& state, std::string_view status, std::string_view step,
                          project_host::ChapterProductionProgressUpdate update) {
  const ProductionProgressSink* sink = current_production_progress_sink();
  // An installed but empty function counts as no sink. An event is also dropped when no chapter
  // can be found.
  if (sink == nullptr || !*sink) return;
  const auto chapter_id = production_progress_chapter_id(state);
  if (!chapter_id) return;
  // An empty trace run id falls back to the session id, just like an absent one.
  const std::string run_id =
      state.trace.run_id && !state.trace.run_id->empty() ? *state.trace.run_id : state.session_id;
  update.task = std::string(production_task_name(state.task));
  const project_host::ChapterProductionRun run{run_id, state.project_id, *chapter_id, surface_label(state.entry_surface)};
  provider::record_production_progress_identity({.run_id = run_id,
                                                 .project_id = state.project_id,
                                                 .chapter_id = *chapter_id,
                                                 .surface = std::string(run.surface),
                                                 .node_id = "",
                                                 .task = update.task,
                                                 .segment_index = update.segment_index,
                                                 .segment_total = update.segment_total});
  (*sink)(project_host::kChapterProductionProgressEvent,
          project_host::chapter_production_progress_payload(run, status, step, update));
}

std::string node_phase(ProductionNodeId node, bool repropose_pass) {
  switch (node) {
    case ProductionNodeId::act_segment:
      return "segment";
    case ProductionNodeId::route_after_harness:
      // route_after_harness is the only node whose phase depends on the repropose flag.
      return repropose_pass ? "repropose" : "graph_node";
    case ProductionNodeId::harness_review:
      return "harness_review";
    case ProductionNodeId::persist_proposal:
      return "proposal_persist";
    case ProductionNodeId::interrupt_compare:
      return "compare_interrupt";
    default:
      return "graph_node";
  }
}

}  // namespace

ProductionProgressSink event_bus_progress_sink() {
  return [](std::string_view event, const core::Json& payload) { runtime::emit_event(event, payload); };
}

// Links to the previous innermost scope and becomes the current one. Scopes must end in reverse
// order of creation on one thread, or the destructor restores a stale pointer.
ScopedProductionProgressSink::ScopedProductionProgressSink(ProductionProgressSink sink)
    : sink_(std::move(sink)), previous_(current_progress_scope) {
  current_progress_scope = this;
}

ScopedProductionProgressSink::~ScopedProductionProgressSink() { current_progress_scope = previous_; }

// Points into the innermost scope and is valid only while that scope lives.
const ProductionProgressSink* current_production_progress_sink() {
  return current_progress_scope ? &current_progress_scope->sink_ : nullptr;
}

// Priority order: the act request's chapterId, then the draft's first target chapter, then the
// goal's first scope chapter. An empty result is treated as none.
std::optional<std::string> production_progress_chapter_id(const ProductionGraphState& state) {
  std::optional<std::string> chapter;
  if (state.production_act_request) chapter = core::string_at(state.production_act_request->request, "chapterId");
  if (!chapter && !state.draft.target_chapter_ids.empty()) chapter = state.draft.target_chapter_ids.front();
  if (!chapter && !state.goal.scope_chapter_ids.empty()) chapter = state.goal.scope_chapter_ids.front();
  if (!chapter || chapter->empty()) return std::nullopt;
  return chapter;
}

void report_production_node_progress(const ProductionGraphState& state, ProductionNodeId node, bool repropose_pass) {
  report_production_node_detail(state, node, std::nullopt, repropose_pass);
}

void report_production_node_detail(const ProductionGraphState& state, ProductionNodeId node,
                                   std::optional<std::string_view> detail, bool repropose_pass) {
  if (current_production_progress_sink() == nullptr) return;
  project_host::ChapterProductionProgressUpdate update;
  if (detail) update.detail = std::string(*detail);
  update.phase = node_phase(node, repropose_pass);
  update.node_id = std::string(production_node_name(node));
  // Segment fields are filled only for the two segment nodes. The index is the explicit act index,
  // or else one past the last result; for example, a last result with index 2 gives 3.
  if (node == ProductionNodeId::plan_segments || node == ProductionNodeId::act_segment) {
    update.segment_total = plan_segment_total(state);
    const auto& loop = state.production_loop;
    if (loop.segment_act_index) {
      update.segment_index = loop.segment_act_index;
    } else if (!loop.segment_results.empty()) {
      update.segment_index = loop.segment_results.back().index + 1;
    }
  }
  if (repropose_pass) update.repropose_pass = state.auto_repropose_passes;
  emit_progress_update(state, "in_progress", "graph_node", std::move(update));
}

void report_production_wait_progress(const ProductionGraphState& state, ProductionHaltReason reason) {
  // finished reports nothing. failed, the only other reason left, is reported as a blocked harness
  // review under the graph_node step.
  if (reason == ProductionHaltReason::finished || current_production_progress_sink() == nullptr) return;
  project_host::ChapterProductionProgressUpdate update;
  std::string_view step = "provider_wait";
  switch (reason) {
    case ProductionHaltReason::awaiting_production_provider:
      update.phase = "provider_wait";
      update.detail = "awaiting model response";
      break;
    case ProductionHaltReason::awaiting_retrieve_provider:
      update.phase = "provider_wait";
      update.detail = "awaiting retrieval model";
      break;
    default:
      step = "graph_node";
      update.phase = "harness_review";
      update.detail = "harness blocked";
      break;
  }
  update.segment_index = state.production_loop.segment_act_index;
  update.segment_total = plan_segment_total(state);
  emit_progress_update(state, "waiting", step, std::move(update));
}

}  // namespace talmosk::production_graph
