/*
 * Prepares the chapter's act requests and parks each one as a deferred provider call instead of
 * calling a provider. run_act_node builds one request for the whole chapter from the stored act
 * request, the design compile, the retrieved context and the compiled bundle, and may turn it into
 * a scoped edit. run_act_segment_node handles one slice per call. It first records the answer for
 * the slice deferred last (finalize_deferred_slice), then compiles and defers the next slice
 * (defer_next_slice). It keeps its position in production_loop.segment_act_index between calls.
 * Failures go through fail_act_node, so the node bodies always return success.
 */
#include "production_graph/nodes/act_nodes.hpp"

#include <string_view>

#include "core/unicode.hpp"
#include "production_graph/nodes/compile_production_node.hpp"
#include "production_graph/nodes/paragraphs.hpp"
#include "production_graph/orchestrator/production_compile.hpp"
#include "production_graph/orchestrator/production_finalize.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_graph/orchestrator/production_plans.hpp"

namespace talmosk::production_graph {
namespace {

using core::Json;
using Milestone = ProductionTraceMilestoneStatus;

// A segment_count of zero means the number of planned slices is used. For example, segment_count 0
// with 3 slices gives 3, while segment_count 5 with 3 slices gives 5.
std::size_t act_effective_segment_count(const ChapterSegmentPlan& plan) {
  return plan.segment_count != 0 ? plan.segment_count : plan.segments.size();
}

// Callers return right after this call, so nothing is deferred once the status is failed.
void fail_act_node(ProductionGraphState& state, ProductionNodeId node, std::string_view detail) {
  state.status = ProductionStatus::failed;
  record_production_node_milestone(state, node, Milestone::failed, detail);
}

// The pending request and the pending flag are set together here and cleared together in
// finalize_deferred_slice.
void defer_act_provider(ProductionGraphState& state, ProductionTask task, Json request) {
  state.pending_production_act_provider = PendingProductionProviderState{task, std::move(request)};
  state.pending_provider = true;
}

// A bundle with no "task" string, or with any value other than "revise", gives false.
bool bundle_compiled_for_revise(const Json& bundle) { return core::string_at(bundle, "task") == "revise"; }

// Step 8 of the whole-chapter act: the scoped edit, when the baseline draft
// and an edit scope name a non-blank passage.
bool apply_scoped_edit(const ProductionGraphState& state, Json& request) {
  const auto& loop = state.production_loop;
  // The loop's baseline takes precedence. The state's baseline is used only when the loop has
  // none, and the edit scope below follows the same loop-first order.
  const std::optional<std::string>& baseline_source =
      loop.draft_baseline ? loop.draft_baseline : state.production_draft_baseline;
  const std::string baseline(core::trim_white_space(baseline_source.value_or("")));
  std::optional<Json> scope = loop.edit_scope;
  if (!scope && state.production_feedback) scope = state.production_feedback->edit_scope;
  // If the baseline is blank or there is no scope, the request is left untouched and the task
  // stays as stored.
  if (baseline.empty() || !scope) return false;
  std::string passage = extract_paragraph_range(baseline, *scope);
  // A scope that selects only whitespace also leaves the request unchanged.
  if (core::is_blank(passage)) return false;
  request["draftText"] = std::move(passage);
  // The trimmed baseline is stored next to the scope; entity_match_text_of_request later reads it
  // back from "/productionScopedEdit/baselineDraft".
  request["productionScopedEdit"] = Json{{"baselineDraft", baseline}, {"editScope", *scope}};
  return true;
}

bool step_flag_is_true(const Json& step_context, std::string_view pointer) {
  const Json* flag = core::find_key_path(step_context, pointer);
  // Only a JSON boolean true counts. The string "true" or the number 1 reads as false.
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

// Records the answer of the slice deferred last. False when the node ended.
bool finalize_deferred_slice(ProductionGraphState& state, const Json& answer, std::size_t& i) {
  auto& loop = state.production_loop;
  // The pending call is cleared before any check, so it is dropped even when the slice fails.
  state.pending_production_act_provider.reset();
  state.pending_provider = false;
  const auto& segments = loop.segment_plan->segments;
  // Reached when the resume index points past the plan's slices.
  if (i >= segments.size()) {
    fail_act_node(state, ProductionNodeId::act_segment, "segment-finalize-missing");
    return false;
  }
  const ChapterSegmentSlice& slice = segments[i];
  const Json act = build_production_act_result(answer);
  std::string text(core::trim_white_space(core::string_at(act, "translation").value_or("")));
  // Both the provider's ok flag and a non-empty trimmed translation are required.
  const bool ok = core::bool_at(act, "ok") == true && !text.empty();
  // A result is appended for failed slices too, so segment_results also grows on failure. The
  // source length is counted in code points.
  loop.segment_results.push_back(read_production_debug_stats(
      slice.index, std::move(text), ok, static_cast<std::uint32_t>(core::code_point_count(slice.source_text)), act));
  if (!ok) {
    // On failure the index stays on the failed slice rather than moving past it.
    loop.segment_act_index = static_cast<std::uint32_t>(i);
    fail_act_node(state, ProductionNodeId::act_segment, "segment-" + std::to_string(slice.index) + "-failed");
    return false;
  }
  // Advancing i tells the caller which slice to defer next.
  ++i;
  loop.segment_act_index = static_cast<std::uint32_t>(i);
  return true;
}

// Compiles and defers the slice at position i.
void defer_next_slice(ProductionGraphState& state, std::size_t i) {
  // The slice is copied because state is replaced further down, and a reference into the old plan
  // would dangle.
  const ChapterSegmentSlice slice = state.production_loop.segment_plan->segments[i];
  const auto segment_request = build_segment_translate_request(state, slice);
  if (!segment_request) {
    fail_act_node(state, ProductionNodeId::act_segment, "missing-production-act-request");
    return;
  }
  auto compiled = compile_production_via_worker(state, *segment_request, std::nullopt);
  if (!compiled) {
    fail_act_node(state, ProductionNodeId::act_segment, compiled.error());
    return;
  }
  // The compile returns a whole new state. Everything after this line reads from it.
  state = std::move(compiled->state);
  Json request = core::copy_key(*segment_request, "request");
  // A segment request with no "request" key yields an empty object.
  if (!core::find_key(*segment_request, "request")) request = Json::object();
  if (request.is_object() && state.production_loop.production_compile) {
    // The slice's own compiled bundle goes back in; build_segment_translate_request erased the
    // chapter-wide one.
    request["precompiledProduction"] = *state.production_loop.production_compile;
  }
  // The task comes from the segment request's "task" and falls back to the run's task.
  const ProductionTask task = read_production_task(*segment_request).value_or(state.task);
  defer_act_provider(state, task, std::move(request));
  // The index names the slice now awaiting its answer, so the next call's finalize records that
  // answer against it.
  state.production_loop.segment_act_index = static_cast<std::uint32_t>(i);
  record_production_node_milestone(state, ProductionNodeId::act_segment, Milestone::completed,
                                   "await-segment-" + std::to_string(slice.index));
}

}  // namespace

void refresh_act_segment_summaries(ProductionGraphState& state) {
  const auto& loop = state.production_loop;
  state.segment_plan_active = loop.segment_plan.has_value();
  state.segment_count = loop.segment_plan ? static_cast<std::uint32_t>(loop.segment_plan->segments.size()) : 0;
  state.segment_results_completed = static_cast<std::uint32_t>(loop.segment_results.size());
}

void run_act_node(ProductionGraphState& state) {
  constexpr ProductionNodeId kNode = ProductionNodeId::act;
  record_production_node_milestone(state, kNode, Milestone::started);
  const auto& plan = state.production_loop.segment_plan;
  // With two or more effective segments and a segment merge present, the whole-chapter act
  // completes without deferring anything.
  if (plan && act_effective_segment_count(*plan) >= 2 && production_act_has_segment_merge(state)) {
    record_production_node_milestone(state, kNode, Milestone::completed, "segment-merge-skip");
    return;
  }
  if (!state.production_act_request || !state.production_act_request->request.is_object()) {
    fail_act_node(state, kNode, "missing-production-act-request");
    return;
  }
  // The stored request is copied, so later additions never change state.production_act_request.
  Json request = state.production_act_request->request;
  ProductionTask task = state.production_act_request->task;
  // This is checked before any additions, so it reflects only whether the stored request already
  // was a scoped edit.
  const bool came_with_scoped_edit = request.contains("productionScopedEdit");
  if (state.design_compile) request["designCompile"] = write_production_design_compile_snapshot(*state.design_compile);
  if (!state.retrieved_context_blocks.empty()) request["retrievedContextBlocks"] = state.retrieved_context_blocks;
  if (const auto& bundle = state.production_loop.production_compile) {
    // A request that arrived as a scoped edit gets the bundle only when the bundle was compiled
    // for revise.
    if (!came_with_scoped_edit || bundle_compiled_for_revise(*bundle)) request["precompiledProduction"] = *bundle;
  }
  const bool scoped = apply_scoped_edit(state, request);
  // A successful scoped edit forces the revise task, whatever task was stored.
  if (scoped) task = ProductionTask::revise;
  defer_act_provider(state, task, std::move(request));
  record_production_node_milestone(state, kNode, Milestone::completed,
                                   scoped ? "await-production-provider-scoped" : "await-production-provider");
}

void run_act_segment_node(ProductionGraphState& state, const Json& step_context) {
  constexpr ProductionNodeId kNode = ProductionNodeId::act_segment;
  record_production_node_milestone(state, kNode, Milestone::started);
  auto& loop = state.production_loop;
  // No plan, fewer than two effective segments, or no act request means the node is skipped rather
  // than failed. This path does not refresh the summaries.
  if (!loop.segment_plan || act_effective_segment_count(*loop.segment_plan) < 2 || !state.production_act_request) {
    record_production_node_milestone(state, kNode, Milestone::completed, "skipped");
    return;
  }
  // On the first slice, meaning no results yet, any earlier act state is cleared.
  if (loop.segment_results.empty()) state.act.reset();
  if (!step_flag_is_true(step_context, "/context/deferProductionActProvider")) {
    fail_act_node(state, kNode, "deferred-provider-required");
    return;
  }
  // The resume position is the stored index, or else the number of results. For example, with no
  // index and 2 results, i is 2.
  std::size_t i = loop.segment_act_index.value_or(static_cast<std::uint32_t>(loop.segment_results.size()));
  const Json* answer = core::find_key_path(step_context, "/context/productionActResult");
  // Without an answer nothing is finalized and i stays put, so the slice at i is compiled and
  // deferred again.
  const bool proceed = answer == nullptr || finalize_deferred_slice(state, *answer, i);
  if (proceed) {
    const std::size_t slices = state.production_loop.segment_plan->segments.size();
    if (i < slices) {
      defer_next_slice(state, i);
    } else {
      // The effective count is stored here, and it can exceed the number of slices when
      // segment_count is set larger.
      const std::size_t effective = act_effective_segment_count(*state.production_loop.segment_plan);
      state.production_loop.segment_act_index = static_cast<std::uint32_t>(effective);
      record_production_node_milestone(state, kNode, Milestone::completed,
                                       "segments=" + std::to_string(state.production_loop.segment_results.size()));
    }
  }
  refresh_act_segment_summaries(state);
}

std::optional<Json> build_segment_translate_request(const ProductionGraphState& state,
                                                    const ChapterSegmentSlice& slice) {
  if (!state.production_act_request || !state.production_act_request->request.is_object()) return std::nullopt;
  Json request = state.production_act_request->request;
  request["sourceText"] = slice.source_text;
  const std::string overlap(core::trim_white_space(slice.overlap_paragraph.value_or("")));
  // An overlap paragraph is put ahead of the source for entity matching. For example, overlap "A"
  // and source "B" give "A\n\nB".
  request["entityMatchText"] = overlap.empty() ? slice.source_text : overlap + "\n\n" + slice.source_text;
  request["segmentNumber"] = slice.index;
  request["chapterSegmentTranslate"] = true;
  request.erase("precompiledProduction");
  const bool revise = state.production_act_request->task == ProductionTask::revise;
  return Json{{"task", revise ? "revise" : "translate"}, {"request", std::move(request)}};
}

Json build_production_act_result(const Json& answer) {
  // A non-object answer becomes just {"ok": false}.
  if (!answer.is_object()) return Json{{"ok", false}};
  const auto translation = core::string_at(answer, "translation");
  const bool ok = core::bool_at(answer, "ok") == true && translation && !core::is_blank(*translation);
  Json result = {{"ok", ok},
                 {"translation", core::text_or_null(translation)},
                 {"error", core::text_or_null(core::string_at(answer, "error"))},
                 {"debug", core::copy_key(answer, "debug")}};
  // Absent translation, error or debug values are omitted rather than written as null.
  drop_null_members(result);
  return result;
}

std::string entity_match_text_of_request(const Json& request, bool revise) {
  // A revise prefers a non-blank baseline string from the scoped edit and falls back to draftText.
  // Missing text gives an empty string.
  if (revise) {
    if (const Json* baseline = core::find_key_path(request, "/productionScopedEdit/baselineDraft");
        baseline && baseline->is_string() && !core::is_blank(baseline->get_ref<const std::string&>())) {
      return std::string(core::trim_white_space(baseline->get_ref<const std::string&>()));
    }
    return std::string(core::trim_white_space(core::string_at(request, "draftText").value_or("")));
  }
  if (auto match = core::string_at(request, "entityMatchText"); match && !core::is_blank(*match)) {
    return std::string(core::trim_white_space(*match));
  }
  // The source is returned as stored, untrimmed, and is empty when missing.
  return core::string_at(request, "sourceText").value_or("");
}

// compile_production, act and act_segment report failures through state.status, so each lambda
// returns an empty success result.
void install_act_node_bodies() {
  set_production_node_body(ProductionNodeId::compile_production,
                           [](db::AppDb&, ProductionGraphState& state, const Json& input) -> core::Result<void> {
                             run_compile_production_node(state, input);
                             return {};
                           });
  set_production_node_body(ProductionNodeId::act, [](db::AppDb&, ProductionGraphState& state, const Json&) {
    run_act_node(state);
    return core::Result<void>{};
  });
  set_production_node_body(ProductionNodeId::act_segment,
                           [](db::AppDb&, ProductionGraphState& state, const Json& input) -> core::Result<void> {
                             run_act_segment_node(state, input);
                             return {};
                           });
}

}  // namespace talmosk::production_graph
