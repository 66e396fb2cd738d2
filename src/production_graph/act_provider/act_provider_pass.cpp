/*
 * Runs the provider side of a deferred design-production act. It reads the pending act and the
 * state from a step result, registers the run for aborts (and for batch tracking), and runs the
 * act, compiling a production bundle from the stored session when the request has none. A
 * translation may be followed by a revise act, and the result goes to finalize; the loop repeats
 * while finalize asks for another act. ActPassRun carries the identity fixed for one call. Once
 * registered, every exit goes through leave_act_pass, so the abort flag and the batch entry are
 * released.
 */
#include "production_graph/act_provider/act_provider_pass.hpp"

#include <string>

#include "core/unicode.hpp"
#include "db/design_sessions.hpp"
#include "production_graph/orchestrator/production_compile.hpp"
#include "production_graph/orchestrator/production_finalize.hpp"
#include "production_graph/orchestrator/production_plans.hpp"
#include "production_graph/orchestrator/production_session.hpp"
#include "production_graph/state/production_state.hpp"
#include "project_host/chapters/progress_events.hpp"
#include "provider/client/retry_policy.hpp"
#include "provider/dispatch/production_act.hpp"
#include "runtime/batch_scheduler.hpp"
#include "runtime/chapter_abort_registry.hpp"
#include "telemetry/launch_switches.hpp"

namespace talmosk::production_graph {
namespace {

using core::Json;

// The error text of the cancelled result, {ok: false, error, state}.
constexpr const char* kCancelledText = "Design production cancelled.";

// What one call fixes before its first act pass.
struct ActPassRun {
  std::string session_id;
  std::string run_id;
  std::string entry_surface;
  std::string project_id;
  std::string surface_label;
  const std::optional<ProductionProgressSink>* progress = nullptr;
  bool registered = false;

  // A batch run without a project id is treated as not in a batch, so it never touches the batch
  // in-flight set.
  bool in_batch() const { return entry_surface == "batch" && !project_id.empty(); }
};

// Any unknown surface, including the default "editor", is labelled "Editor".
std::string act_pass_surface_label(std::string_view entry_surface) {
  if (entry_surface == "batch") return "Batch";
  if (entry_surface == "compare") return "Compare";
  if (entry_surface == "assistant") return "Assistant";
  return "Editor";
}

void emit_act_pass_progress(const ActPassRun& run, std::string_view chapter_id, std::string_view task,
                            std::string_view status, std::string_view step, std::string_view phase) {
  // Sends nothing when there is no pointer, the optional is empty or the sink function is empty.
  if (run.progress == nullptr || !*run.progress || !**run.progress) return;
  const project_host::ChapterProductionRun identity{run.run_id, run.project_id, chapter_id, run.surface_label};
  project_host::ChapterProductionProgressUpdate update;
  update.phase = std::string(phase);
  update.task = std::string(task);
  (**run.progress)(project_host::kChapterProductionProgressEvent,
                   project_host::chapter_production_progress_payload(identity, status, step, update));
}

// Does nothing on a second call, because of the registered flag.
void leave_act_pass(ActPassRun& run) {
  if (!run.registered) return;
  runtime::remove_chapter_abort_flag(run.run_id);
  if (run.in_batch()) runtime::unregister_batch_job_run(run.project_id, run.run_id);
  run.registered = false;
}

// The production retry reporter's identity for the act: the node it stands
// for and, for a sliced chapter, where the segment loop is.
provider::ChapterProductionProgressIdentity act_retry_identity(const ActPassRun& run, const Json& state_doc,
                                                               const Json& request, std::string_view chapter_id,
                                                               std::string_view task) {
  provider::ChapterProductionProgressIdentity identity{.run_id = run.run_id,
                                                       .project_id = run.project_id,
                                                       .chapter_id = std::string(chapter_id),
                                                       .surface = run.surface_label,
                                                       .node_id = "act",
                                                       .task = std::string(task)};
  // Only a sliced chapter gets the segment node and counts. The total is segmentCount when
  // positive, else the length of the segments array: segmentCount 0 with three segments gives 3.
  // The index is set only when segmentActIndex is present and not negative.
  if (core::bool_at(request, "chapterSegmentTranslate") == true) {
    identity.node_id = "act_segment";
    const Json* plan = core::find_key_path(state_doc, "/productionLoop/segmentPlan");
    if (plan != nullptr && plan->is_object()) {
      const auto count = core::i64_at(*plan, "segmentCount").value_or(0);
      identity.segment_total = static_cast<std::uint32_t>(count > 0 ? count : core::array_length_at(*plan, "segments"));
      if (auto index = core::i64_at(state_doc["productionLoop"], "segmentActIndex"); index && *index >= 0) {
        identity.segment_index = static_cast<std::uint32_t>(*index);
      }
    }
  }
  return identity;
}

// The page's stage line while a request is out: "waiting for model", and for
// a slice where the segment loop stands, so the writer sees "segment 2 of 3"
// for the whole wait instead of a stage that has not begun.
void emit_act_wait_progress(const ActPassRun& run, const provider::ChapterProductionProgressIdentity& identity) {
  if (run.progress == nullptr || !*run.progress || !**run.progress) return;
  const project_host::ChapterProductionRun where{run.run_id, run.project_id, identity.chapter_id, run.surface_label};
  project_host::ChapterProductionProgressUpdate update;
  update.task = identity.task;
  update.node_id = identity.node_id;
  update.segment_index = identity.segment_index;
  update.segment_total = identity.segment_total;
  const bool sliced = identity.node_id == "act_segment";
  update.phase = sliced ? "segment" : "provider_wait";
  if (sliced) update.detail = "waiting for model";
  (**run.progress)(project_host::kChapterProductionProgressEvent,
                   project_host::chapter_production_progress_payload(where, "waiting", "provider_wait", update));
}

core::Result<Json> run_act_with_retry_reports(const ActPassRun& run, const Json& state_doc, const Json& request,
                                              std::string_view chapter_id, std::string_view task,
                                              const runtime::ChapterAbortFlag& abort, db::AppDb& db) {
  auto identity = act_retry_identity(run, state_doc, request, chapter_id, task);
  // The waiting event goes out before the provider call, so the stage shows for the whole wait.
  emit_act_wait_progress(run, identity);
  // The scope lives until the act returns, so any retry inside the call reports under this
  // identity.
  const provider::ChapterProductionProgressScope retries(std::move(identity));
  return provider::run_native_production_act(Json{{"request", request}}, task, abort, &db);
}

// One act, with the automatic revision that may follow a translation.
core::Result<Json> run_act_with_auto_revise(ActPassRun& run, db::AppDb& db, const Json& state_doc,
                                            const std::string& task, Json request, std::string_view chapter_id,
                                            const runtime::ChapterAbortFlag& abort) {
  // Makes sure the request carries a bundle; a compile error stops the act before any provider
  // call.
  auto recovered = recover_act_request_compile(db, run.session_id, task, std::move(request));
  if (!recovered) return core::fail(recovered.error());
  auto first = run_act_with_retry_reports(run, state_doc, recovered->request, chapter_id, task, abort, db);
  if (!first) return first;
  const std::string translation = core::string_at(*first, "translation").value_or("");
  // Revises only after a translate act that is allowed to auto-revise, answered ok: true and gave
  // non-empty text. Any other result, ok: false included, is returned as it is.
  if (task != "translate" || !provider::is_auto_revise_allowed(recovered->request, recovered->bundle) ||
      core::bool_at(*first, "ok") != true || translation.empty()) {
    return first;
  }
  Json revision = recovered->request;
  if (revision.is_object()) {
    // Dropping precompiledProduction makes the recovery compile a fresh bundle for "revise";
    // otherwise it would reuse the translation's bundle unchanged.
    revision["draftText"] = translation;
    revision.erase("precompiledProduction");
  }
  auto revised = recover_act_request_compile(db, run.session_id, "revise", std::move(revision));
  if (!revised) return core::fail(revised.error());
  // A failed revise returns its error, and the translation result is discarded.
  auto second = run_act_with_retry_reports(run, state_doc, revised->request, chapter_id, "revise", abort, db);
  if (!second) return second;
  return provider::run_deferred_auto_revise(std::move(*first), std::move(*second));
}

}  // namespace

core::Result<RecoveredActCompile> recover_act_request_compile(db::AppDb& db, std::string_view session_id,
                                                              std::string_view task, Json act_request) {
  // An object bundle is reused without touching the database. Any other value is ignored and
  // overwritten by the compiled bundle.
  if (const Json* given = core::find_key(act_request, "precompiledProduction"); given && given->is_object()) {
    Json bundle = *given;
    return RecoveredActCompile{std::move(act_request), std::move(bundle)};
  }
  const std::string id(core::trim_white_space(session_id));
  // An id made only of white space is rejected like an empty one.
  if (id.empty()) return core::fail("sessionId is required for graph act compile recovery.");
  auto row = db::get_design_session_row(db, id);
  if (!row) return core::fail(row.error());
  const Json* raw = core::find_key(*row, "state");
  if (raw == nullptr || raw->is_null()) return core::fail("Design session not found: " + id);
  auto state = parse_production_graph_state(*raw);
  if (!state) return core::fail("Design session state is not production graph state.");
  auto generation = read_compile_graph_invalidation_generation(db, state->session_id);
  if (!generation) return core::fail(generation.error());
  // A missing generation in the state counts as 0. For example, a database generation of 3 against
  // a state of 2 drops the compile caches and sets 3, so stale compile output is not reused. The
  // state change is not stored.
  if (*generation > state->compile_graph_invalidation_generation.value_or(0)) {
    invalidate_production_compile_caches(*state);
    state->compile_graph_invalidation_generation = *generation;
  }
  // The worker never sees a key, whatever the caller's request holds.
  Json sent_request = act_request;
  // Only the copy sent to the worker is stripped; act_request keeps its content and receives the
  // bundle.
  strip_act_request_secrets(sent_request);
  auto compiled = compile_production_via_worker(*state, Json{{"task", task}, {"request", std::move(sent_request)}},
                                                std::nullopt);
  if (!compiled) return core::fail(compiled.error());
  const auto& bundle = compiled->state.production_loop.production_compile;
  if (!bundle) return core::fail("compile_production did not return a production artifact for graph act.");
  if (act_request.is_object()) {
    act_request["precompiledProduction"] = *bundle;
  } else {
    // A request that is not an object is replaced entirely.
    act_request = Json{{"precompiledProduction", *bundle}};
  }
  return RecoveredActCompile{std::move(act_request), *bundle};
}

core::Result<Json> run_design_production_act_with_provider(db::AppDb& db,
                                                           const std::optional<ProductionProgressSink>& progress,
                                                           const Json& step_result) {
  // When native provider HTTP is disabled, the pass refuses before it reads anything or registers
  // the run.
  if (!telemetry::is_native_provider_http_enabled(db)) {
    return core::fail(std::string(telemetry::kNativeProviderHttpDisabledText));
  }
  const Json* pending = core::find_key(step_result, "productionAct");
  if (pending == nullptr) return core::fail("Design session missing productionAct for provider finalize.");
  const Json* state_doc = core::find_key(step_result, "state");
  if (state_doc == nullptr) return core::fail("Design session missing state.");
  const auto session_id = core::string_at(*state_doc, "sessionId");
  if (!session_id) return core::fail("Design session missing sessionId.");

  ActPassRun run;
  run.session_id = *session_id;
  // The run id comes from the state and keys both the abort registry and the batch set.
  run.run_id = production_session_run_id(*state_doc);
  run.entry_surface = core::string_at(*state_doc, "entrySurface").value_or("editor");
  run.project_id = core::string_at(*state_doc, "projectId").value_or("");
  run.surface_label = act_pass_surface_label(run.entry_surface);
  run.progress = &progress;

  Json act = *pending;
  // The state as the last finalize left it: a sliced chapter's next act
  // stands at the next slice, not at the one the pass was handed.
  Json current_state = *state_doc;
  // Obtained at the first registration and reused for every repropose act.
  runtime::ChapterAbortFlag abort;
  std::string chapter_id;
  // Read before the act is validated, so failure events carry the act's task, or "translate" when
  // it has none.
  std::string progress_task = "translate";
  // Sends a failed event and releases the registration. refuse does this only once the run is
  // registered, so a malformed first act sends no event and registers nothing.
  auto fail_exit = [&](std::string error) -> core::Result<Json> {
    emit_act_pass_progress(run, chapter_id, progress_task, "failed", "worker_finalize", "provider_finalize");
    leave_act_pass(run);
    return core::fail(std::move(error));
  };
  auto refuse = [&](std::string error) -> core::Result<Json> {
    if (run.registered) return fail_exit(std::move(error));
    return core::fail(std::move(error));
  };

  while (true) {
    progress_task = core::string_at(act, "task").value_or("translate");
    const auto task = core::string_at(act, "task");
    if (!task) return refuse("Design production act missing task.");
    const Json* request = core::find_key(act, "request");
    if (request == nullptr) return refuse("Design production act missing request.");
    chapter_id = core::string_at(*request, "chapterId").value_or("");
    if (*task != "translate" && *task != "revise") return refuse("Unsupported design production task: " + *task);
    // Registration happens once; later repropose acts run under the same flag and batch entry.
    if (!run.registered) {
      abort = runtime::get_chapter_abort_flag(run.run_id);
      if (run.in_batch()) runtime::register_batch_job_run(run.project_id, run.run_id);
      run.registered = true;
    }
    auto result = run_act_with_auto_revise(run, db, current_state, *task, *request, chapter_id, abort);
    // Counts as aborted when the flag is set, even if the act failed, or when the result itself
    // says aborted. A cancel request is looked up only when the act was aborted.
    const bool aborted = abort->load() || (result && core::bool_at(*result, "aborted") == true);
    const bool cancel_requested = aborted && take_design_session_cancel_request(run.session_id);
    // An error without a user cancel fails. An error with a cancel request falls through to the
    // cancel path instead.
    if (!result && !cancel_requested) return fail_exit(result.error());
    if (aborted) {
      emit_act_pass_progress(run, chapter_id, progress_task, "cancelled", "worker_finalize", "provider_finalize");
      leave_act_pass(run);
      Json state = current_state;
      // Only a cancel request ends the stored session and returns its state; a plain abort returns
      // the last state known here.
      if (cancel_requested) {
        auto cancelled = end_cancelled_design_session(db, run.session_id);
        // Registration is already released here, so this error goes out without another event.
        if (!cancelled) return core::fail(cancelled.error());
        state = std::move(*cancelled);
      }
      return Json{{"ok", false}, {"error", kCancelledText}, {"state", std::move(state)}};
    }
    auto finalized = finalize_production_act_provider(db, run.session_id, *result);
    if (!finalized) return fail_exit(finalized.error());
    // A repropose keeps the registration and loops with the next act. The state is replaced only
    // when finalize returns an object.
    if (core::bool_at(*finalized, "needsProductionFinalize") == true) {
      const Json* next = core::find_key(*finalized, "productionAct");
      if (next == nullptr) return fail_exit("Production repropose finalize missing productionAct.");
      act = *next;
      if (const Json* next_state = core::find_key(*finalized, "state"); next_state && next_state->is_object()) {
        current_state = *next_state;
      }
      continue;
    }
    // ok: false still returns the finalize result unchanged, not as an error; only the event
    // differs.
    if (core::bool_at(*finalized, "ok") == false) {
      emit_act_pass_progress(run, chapter_id, progress_task, "failed", "worker_finalize", "provider_finalize");
    } else {
      emit_act_pass_progress(run, chapter_id, progress_task, "completed", "proposal_persist", "proposal_persist");
    }
    leave_act_pass(run);
    return finalized;
  }
}

}  // namespace talmosk::production_graph
