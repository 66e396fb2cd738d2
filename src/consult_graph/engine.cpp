/*
 * Drives the consult session graph. advance_consult_session_state walks the planned node order
 * from an entry node. Each step calls run_consult_node, and a per-node route rule then picks the
 * next step; progress is reported around each node. Native nodes act through kNodeActions.
 * await_consult_provider records a pending provider request and raises provider_round. The walk
 * stops when a route rule stops it, the status becomes terminal or an abort is requested. Start
 * and resume build or restore the state, run the walk and return build_consult_session_result's
 * JSON; the tool-call helpers find envelope calls that have no result yet.
 */
#include "consult_graph/engine.hpp"

#include <array>

#include "consult_graph/node_bodies.hpp"
#include "consult_graph/progress.hpp"
#include "consult_graph/run_performance.hpp"
#include "core/graph_engine.hpp"
#include "core/unicode.hpp"
#include "provider/egress/egress_scan_inputs.hpp"

namespace talmosk::consult_graph {

using core::GraphRoute;
using core::Json;

namespace {

// At round 6 with calls still open, the continuation is final. If the model also wrote no text,
// the tools are withdrawn, and after_provider_output sends the session to await_consult_provider
// for round 7.
constexpr std::uint32_t kToolContinuationRoundLimit = 6;  // tool continuation only below this round
constexpr std::uint32_t kToolRoundRoundLimit = 7;         // agent_tool_round only up to this round
// prepare_consult_tool_round keeps only the first four open calls; the rest get no result in this
// round.
constexpr std::size_t kMaxToolCallsPerRound = 4;

// --- node actions (native rows) -------------------------------------------------

using NodeAction = core::Result<void> (*)(ConsultGraphState&);

core::Result<void> no_action(ConsultGraphState&) { return {}; }

core::Result<void> plan_turn_action(ConsultGraphState& state) {
  ensure_worker_payload(state).consult_graph_phase = "plan_turn";
  return {};
}

core::Result<void> prompt_harness_action(ConsultGraphState& state) {
  if (auto done = run_prompt_harness_node(state); !done) return done;
  return check_consult_harness_block(ConsultNodeId::prompt_harness, state);
}

// The continuation after a provider answer: tool while calls are unanswered
// and rounds remain, final otherwise.
core::Result<void> process_provider_output_action(ConsultGraphState& state) {
  // A provider answer has arrived, so the pending request is cleared.
  state.pending_consult_provider.reset();
  std::vector<Json> unanswered;
  std::optional<Json> envelope;
  if (state.worker_payload) {
    const ConsultWorkerPayload& payload = *state.worker_payload;
    if (payload.last_provider_output) {
      unanswered = collect_unanswered_tool_calls(*payload.last_provider_output);
      if (const Json* inner = core::find_key(*payload.last_provider_output, "providerToolEnvelope")) envelope = *inner;
    }
    // The stored envelope, when present, replaces the one inside the provider output.
    if (payload.provider_tool_envelope) envelope = payload.provider_tool_envelope;
  }
  // Example: round 3 with two open calls gives the tool phase; round 6 with open calls gives
  // final.
  const bool tool = !unanswered.empty() && state.provider_round < kToolContinuationRoundLimit;
  // A model still asking for reads at the limit, with no answer in words,
  // gets one closing round without tools rather than ending the turn empty.
  if (!unanswered.empty() && !tool && !state.worker_payload->consult_tools_withdrawn_round &&
      core::is_blank(core::string_at(*state.worker_payload->last_provider_output, "text").value_or(""))) {
    // This runs at most once per session because consult_tools_withdrawn_round is then set. The
    // payload and last output must exist here, since `unanswered` is non-empty only when they do.
    withdraw_consult_tools(state, unanswered);
    // The continuation carries the envelope with the withdrawn results and the emptied
    // definitions.
    envelope = state.worker_payload->provider_tool_envelope;
  }
  state.continuation = ConsultContinuation{
      .phase = tool ? ConsultContinuationPhase::tool : ConsultContinuationPhase::final,
      .next_round = state.provider_round,
      .provider_tool_envelope = std::move(envelope)};
  return {};
}

// The order matters: prepare caps the calls and records the round, the round runs them, and close
// then forces a final continuation when the turn plan allows zero discovery rounds.
core::Result<void> agent_tool_round_action(ConsultGraphState& state) {
  if (!state.worker_payload || !state.worker_payload->last_provider_output) {
    return core::fail("consult agent_tool_round missing provider output");
  }
  prepare_consult_tool_round(state);
  if (auto done = run_agent_tool_round(state); !done) return done;
  close_consult_discovery_rounds(state);
  return {};
}

core::Result<void> structured_output_action(ConsultGraphState& state) {
  return run_consult_finalize_phase(state, "structured_output_pass");
}

core::Result<void> response_harness_action(ConsultGraphState& state) {
  if (auto done = run_consult_finalize_phase(state, "response_harness"); !done) return done;
  return check_consult_harness_block(ConsultNodeId::response_harness, state);
}

core::Result<void> proposal_capture_action(ConsultGraphState& state) {
  return run_consult_finalize_phase(state, "proposal_capture");
}

// What each native node does, by node id (await and terminal rows act by kind).
constexpr std::array<NodeAction, kConsultNodeCount> kNodeActions{{
    no_action,                       // resolve_goal
    plan_turn_action,                // plan_turn
    run_compile_turn_node,           // compile_turn
    prompt_harness_action,           // prompt_harness
    run_compile_preflight_node,      // compile_preflight
    no_action,                       // await_consult_provider
    process_provider_output_action,  // process_provider_output
    agent_tool_round_action,         // agent_tool_round
    structured_output_action,        // structured_output_pass
    no_action,                       // await_structured_output_retry
    response_harness_action,         // response_harness
    proposal_capture_action,         // proposal_capture
    no_action,                       // write_trace_milestone
    no_action,                       // complete
}};

// The pending request of await_consult_provider.
ConsultProviderDefer make_provider_request(const ConsultGraphState& state) {
  // Takes the messages from the precompile. A tool continuation with next_round 0 is added when
  // the stored envelope still has calls without results.
  ConsultProviderDefer defer;
  if (!state.worker_payload) return defer;
  const ConsultWorkerPayload& payload = *state.worker_payload;
  if (payload.consult_graph_precompile) {
    if (const Json* messages = core::find_key(*payload.consult_graph_precompile, "messages")) {
      defer.provider_round_messages = *messages;
    }
  }
  // The envelope is wrapped under providerToolEnvelope so collect_unanswered_tool_calls, which
  // looks up that key, can read it.
  if (payload.provider_tool_envelope &&
      !collect_unanswered_tool_calls(Json{{"providerToolEnvelope", *payload.provider_tool_envelope}}).empty()) {
    defer.continuation = ConsultContinuation{.phase = ConsultContinuationPhase::tool,
                                             .next_round = 0,
                                             .provider_tool_envelope = payload.provider_tool_envelope};
  }
  return defer;
}

// --- next-node rules -------------------------------------------------------------

using RouteRule = core::Result<GraphRoute> (*)(ConsultGraphState&);

GraphRoute go_to(ConsultNodeId node) { return GraphRoute::go_to(node_code(node)); }

// The status report is emitted before the stop, so the client sees why the walk ended.
GraphRoute stop_with(ConsultGraphState& state, ConsultStatusReportKind kind) {
  emit_consult_status_progress(state, kind);
  return GraphRoute::stop();
}

core::Result<GraphRoute> next_in_order(ConsultGraphState&) { return GraphRoute::next(); }

core::Result<GraphRoute> after_prompt_harness(ConsultGraphState& state) {
  if (state.trace.branch == ConsultBranch::prompt_harness_blocked) {
    state.status = ConsultStatus::failed;
    return stop_with(state, ConsultStatusReportKind::prompt_blocked);
  }
  // An unblocked prompt check goes on to compile_preflight explicitly.
  return go_to(ConsultNodeId::compile_preflight);
}

core::Result<GraphRoute> after_await_provider(ConsultGraphState& state) {
  // The walk always stops here. The client supplies the provider output and resumes at
  // process_provider_output.
  return stop_with(state, ConsultStatusReportKind::waiting_for_model);
}

core::Result<GraphRoute> after_provider_output(ConsultGraphState& state) {
  // All four conditions must hold: a tool continuation, provider_round at most 7, a last provider
  // output present and calls in it still open. The open calls are checked in the output itself,
  // not in the stored envelope.
  const bool tool_round = state.continuation && state.continuation->phase == ConsultContinuationPhase::tool &&
                          state.provider_round <= kToolRoundRoundLimit && state.worker_payload &&
                          state.worker_payload->last_provider_output &&
                          !collect_unanswered_tool_calls(*state.worker_payload->last_provider_output).empty();
  if (tool_round) return go_to(ConsultNodeId::agent_tool_round);
  // When tools were withdrawn in this round, the session waits for one more provider answer
  // instead of finalizing.
  const bool closing_round = state.worker_payload && state.worker_payload->consult_tools_withdrawn_round == state.provider_round;
  return go_to(closing_round ? ConsultNodeId::await_consult_provider : ConsultNodeId::structured_output_pass);
}

core::Result<GraphRoute> after_tool_round(ConsultGraphState& state) {
  bool has_calls = false;
  if (state.worker_payload && state.worker_payload->consult_tool_round) {
    const Json* calls = core::find_key(*state.worker_payload->consult_tool_round, "calls");
    has_calls = calls != nullptr && calls->is_array() && !calls->empty();
  }
  // A round with no calls goes straight to finalizing rather than asking the provider again.
  return go_to(has_calls ? ConsultNodeId::await_consult_provider : ConsultNodeId::structured_output_pass);
}

core::Result<GraphRoute> after_structured_output(ConsultGraphState& state) {
  // A pending retry stops the walk until the client resumes; otherwise the walk moves to
  // response_harness.
  if (state.pending_structured_output_retry) {
    return stop_with(state, ConsultStatusReportKind::waiting_for_structured_output_retry);
  }
  return go_to(ConsultNodeId::response_harness);
}

core::Result<GraphRoute> after_response_harness(ConsultGraphState& state) {
  // A blocked response check ends the session as failed; otherwise the walk moves on to proposal
  // capture.
  if (state.trace.branch == ConsultBranch::response_harness_blocked) {
    state.status = ConsultStatus::failed;
    return stop_with(state, ConsultStatusReportKind::response_blocked);
  }
  return go_to(ConsultNodeId::proposal_capture);
}

core::Result<GraphRoute> after_complete(ConsultGraphState& state) {
  // Reaching complete marks the session completed with a success branch before the final stop.
  state.status = ConsultStatus::completed;
  state.trace.branch = ConsultBranch::success;
  return stop_with(state, ConsultStatusReportKind::completed);
}

// Where the run goes after each node while the session is live, by node id.
constexpr std::array<RouteRule, kConsultNodeCount> kRouteRules{{
    next_in_order,            // resolve_goal
    next_in_order,            // plan_turn
    next_in_order,            // compile_turn
    after_prompt_harness,     // prompt_harness
    next_in_order,            // compile_preflight
    after_await_provider,     // await_consult_provider
    after_provider_output,    // process_provider_output
    after_tool_round,         // agent_tool_round
    after_structured_output,  // structured_output_pass
    after_structured_output,  // await_structured_output_retry
    after_response_harness,   // response_harness
    next_in_order,            // proposal_capture
    next_in_order,            // write_trace_milestone
    after_complete,           // complete
}};

// The stop after a node that left the session terminal or asked to abort.
std::optional<GraphRoute> stop_for_status(ConsultGraphState& state) {
  // An abort request is checked first and overrides any status, leaving the session cancelled with
  // the aborted branch.
  if (state.abort_requested) {
    emit_consult_status_progress(state, ConsultStatusReportKind::cancelled);
    state.status = ConsultStatus::cancelled;
    state.trace.branch = ConsultBranch::aborted;
    return GraphRoute::stop();
  }
  switch (state.status) {
    case ConsultStatus::completed:
      state.trace.branch = ConsultBranch::success;
      emit_consult_status_progress(state, ConsultStatusReportKind::completed);
      return GraphRoute::stop();
    // A failed status keeps whatever branch the failing node set.
    case ConsultStatus::failed:
      emit_consult_status_progress(state, ConsultStatusReportKind::failed);
      return GraphRoute::stop();
    case ConsultStatus::cancelled:
      state.trace.branch = ConsultBranch::aborted;
      emit_consult_status_progress(state, ConsultStatusReportKind::cancelled);
      return GraphRoute::stop();
    // A live status falls through to the node's route rule.
    default:
      return std::nullopt;
  }
}

// This relies on plan step codes being equal to ConsultNodeId values.
ConsultNodeId step_node(const core::PlanStep& step) { return static_cast<ConsultNodeId>(step.node); }

// The session result after a run that `advanced`, or its failure as
// `on_failure` says.
core::Result<Json> session_result_after(const ConsultGraphState& state, const core::Result<void>& advanced,
                                        NodeFailure on_failure) {
  // With NodeFailure::error the node's text is the error. Otherwise the result is built and `ok`
  // and `error` are overwritten, unless building the result itself fails.
  if (advanced) return build_consult_session_result(state);
  if (on_failure == NodeFailure::error) return core::fail(advanced.error());
  auto result = build_consult_session_result(state);
  if (!result) return result;
  (*result)["ok"] = false;
  (*result)["error"] = advanced.error();
  return result;
}

}  // namespace

core::Result<void> advance_consult_session_state(ConsultGraphState& state, std::span<const std::uint8_t> order,
                                                 ConsultNodeId entry) {
  // An entry node that is not in the plan starts the walk at the first step.
  std::vector<core::PlanStep> plan = core::plan_from_order(order);
  std::size_t start = core::find_plan_step(plan, node_code(entry));
  if (start >= plan.size()) start = 0;
  const core::GraphHooks hooks{
      .before = [&](const core::PlanStep& step) -> core::Result<bool> {
        // current_node is set before the terminal check, so a walk entered on a finished session
        // stops without running anything.
        state.current_node = step_node(step);
        if (is_terminal(state.status)) return false;
        emit_consult_node_progress(state, consult_node_report(state, step_node(step)));
        return true;
      },
      .run = [&](const core::PlanStep& step) { return run_consult_node(state, step_node(step)); },
      .route = [&](const core::PlanStep& step, std::span<const core::PlanStep>) -> core::Result<GraphRoute> {
        // After each step, progress is reported, then terminal and abort stops are applied, and
        // only then the route rule runs.
        emit_consult_node_progress(state, consult_node_report(state, step_node(step)));
        if (auto stop = stop_for_status(state)) return *stop;
        // kRouteRules is indexed by node code, so its rows must stay in node order; the same holds
        // for kNodeActions.
        return kRouteRules[step.node](state);
      },
  };
  return core::walk_graph(plan, start, hooks);
}

core::Result<void> run_consult_node(ConsultGraphState& state, ConsultNodeId node) {
  emit_consult_node_progress(state, consult_node_report(state, node));
  // Only a started milestone is recorded for a node that fails; the ok milestone follows only on
  // success.
  record_consult_milestone(state, node, ConsultTraceMilestoneStatus::started);
  const core::GraphNodeContract& row = kConsultNodeTable[node_code(node)];
  switch (static_cast<ConsultNodeKind>(row.kind)) {
    case ConsultNodeKind::worker_service:
      // Nodes of the worker_service kind always fail here.
      return core::fail("consult node " + std::string(consult_node_camel_name(node)) +
                        " is WorkerService-owned \xE2\x80\x94 worker bridge retired (NATIVE-TS-DELEGATE-RETIRE-001)");
    case ConsultNodeKind::await_provider:
      // An existing pending request blocks a second increment. Resume clears the pending request,
      // so each arrival at await_consult_provider raises provider_round once; a new session
      // reaches round 1 on its first wait.
      if (node == ConsultNodeId::await_consult_provider && !state.pending_consult_provider) {
        state.pending_consult_provider = make_provider_request(state);
        state.provider_round += 1;
      }
      break;
    case ConsultNodeKind::terminal:
      break;
    case ConsultNodeKind::native:
      // A failing native action returns at once, without an ok milestone.
      if (auto done = kNodeActions[node_code(node)](state); !done) return done;
      break;
  }
  record_consult_milestone(state, node, ConsultTraceMilestoneStatus::ok);
  return {};
}

// Timings come from the stored graph result and metadata from the last provider output. `ok` is
// false only for a failed status, and the two `needs...` flags mirror the pending requests.
core::Result<Json> build_consult_session_result(const ConsultGraphState& state) {
  std::optional<Json> runtime_timings;
  std::optional<Json> provider_metadata;
  if (state.worker_payload) {
    const ConsultWorkerPayload& payload = *state.worker_payload;
    if (payload.consult_graph_result) {
      if (const Json* timings = core::find_key(*payload.consult_graph_result, "runtimeTimings")) runtime_timings = *timings;
    }
    if (payload.last_provider_output) {
      if (const Json* metadata = core::find_key(*payload.last_provider_output, "metadata")) provider_metadata = *metadata;
    }
  }
  Json performance = build_consult_run_performance(state, runtime_timings, provider_metadata, std::nullopt);
  auto written = serialize_consult_graph_state(state);
  // The serialized state is what the client sends back on resume or abort.
  if (!written) return core::fail("consult state serialize failed: " + written.error());
  return Json{{"ok", state.status != ConsultStatus::failed},
              {"state", std::move(*written)},
              {"needsProviderRound", state.pending_consult_provider.has_value()},
              {"needsStructuredOutputRetry", state.pending_structured_output_retry.has_value()},
              {"branch", to_name(state.trace.branch)},
              {"performance", std::move(performance)}};
}

core::Result<Json> start_consult_session(db::AppDb& db, consult_compile::ConsultSessionStartInput input,
                                         NodeFailure on_failure) {
  const std::optional<std::string_view> parent_run_id =
      input.supervisor_parent_run_id ? std::optional<std::string_view>(*input.supervisor_parent_run_id) : std::nullopt;
  // The supervisor parent run is checked before any state is created; a failed check returns its
  // text directly.
  if (auto known = provider::require_known_supervisor_parent_run(db, input.settings ? &*input.settings : nullptr,
                                                                 parent_run_id);
      !known) {
    return core::fail(known.error());
  }
  // The session id comes from the thread id, so every session started on the same thread gets the
  // same id.
  std::string session_id = "consult-session-" + input.thread_id;
  ConsultGraphState state = new_consult_graph_state(std::move(session_id), std::move(input));
  return session_result_after(state, advance_consult_session_state(state, kConsultNodeOrder, ConsultNodeId::resolve_goal),
                              on_failure);
}

core::Result<Json> resume_consult_session(ConsultGraphState state, ConsultNodeId entry,
                                          std::optional<Json> provider_output, NodeFailure on_failure) {
  // A given output replaces last_provider_output; pending provider requests are always cleared.
  if (provider_output) ensure_worker_payload(state).last_provider_output = std::move(provider_output);
  state.pending_consult_provider.reset();
  // A pending structured-output retry is kept only when the session resumes at one of the two
  // structured-output entries.
  if (entry != ConsultNodeId::structured_output_pass && entry != ConsultNodeId::await_structured_output_retry) {
    state.pending_structured_output_retry.reset();
  }
  return session_result_after(state, advance_consult_session_state(state, kConsultNodeOrder, entry), on_failure);
}

void collect_tool_result_call_ids(std::span<const Json> results, std::set<std::string>& into) {
  for (const Json& result : results) {
    // Results without a string callId add nothing to the set.
    if (auto id = core::string_at(result, "callId")) into.insert(std::move(*id));
  }
}

bool is_tool_call_unanswered_in_consult(const std::set<std::string>& ids, const Json& call) {
  const auto id = core::string_at(call, "id");
  // A call without a string id is never counted as open; any call with an id counts as open when
  // no result ids were collected.
  return id && (ids.empty() || !ids.contains(*id));
}

// Open calls are those in the envelope's `calls` whose id has no matching callId in `results`; a
// missing envelope or non-array `calls` gives none.
std::vector<Json> collect_unanswered_tool_calls(const Json& provider_output) {
  std::vector<Json> unanswered;
  const Json* envelope = core::find_key(provider_output, "providerToolEnvelope");
  if (envelope == nullptr) return unanswered;
  std::set<std::string> ids;
  if (const Json* results = core::find_key(*envelope, "results"); results != nullptr && results->is_array()) {
    const std::vector<Json>& list = results->get_ref<const Json::array_t&>();
    collect_tool_result_call_ids(list, ids);
  }
  const Json* calls = core::find_key(*envelope, "calls");
  if (calls == nullptr || !calls->is_array()) return unanswered;
  for (const Json& call : *calls) {
    if (is_tool_call_unanswered_in_consult(ids, call)) unanswered.push_back(call);
  }
  return unanswered;
}

// Keeps the first four open calls in their original order, together with the round number that
// run_agent_tool_round reads.
void prepare_consult_tool_round(ConsultGraphState& state) {
  ConsultWorkerPayload& payload = ensure_worker_payload(state);
  std::vector<Json> calls;
  if (payload.last_provider_output) calls = collect_unanswered_tool_calls(*payload.last_provider_output);
  if (calls.size() > kMaxToolCallsPerRound) calls.resize(kMaxToolCallsPerRound);
  payload.consult_tool_round = Json{{"round", state.provider_round}, {"calls", std::move(calls)}};
}

// Only the payload's blocked flags are consulted; without a payload the check passes.
core::Result<void> check_consult_harness_block(ConsultNodeId node, ConsultGraphState& state) {
  if (!state.worker_payload) return {};
  if (node == ConsultNodeId::prompt_harness && state.worker_payload->prompt_harness_blocked) {
    state.trace.branch = ConsultBranch::prompt_harness_blocked;
    state.status = ConsultStatus::failed;
    return core::fail("consult prompt harness blocked");
  }
  if (node == ConsultNodeId::response_harness && state.worker_payload->response_harness_blocked) {
    state.trace.branch = ConsultBranch::response_harness_blocked;
    state.status = ConsultStatus::failed;
    return core::fail("consult response harness blocked");
  }
  return {};
}

// Acts only when turnPlan.agentTurnLimits.maxDiscoveryRounds is an integer exactly 0. It then
// overrides the continuation with a final phase carrying the stored envelope.
void close_consult_discovery_rounds(ConsultGraphState& state) {
  if (!state.worker_payload || !state.worker_payload->consult_graph_precompile) return;
  const Json& precompile = *state.worker_payload->consult_graph_precompile;
  const Json* plan = core::find_key(precompile, "turnPlan");
  const Json* limits = plan != nullptr ? core::find_key(*plan, "agentTurnLimits") : nullptr;
  const Json* rounds = limits != nullptr ? core::find_key(*limits, "maxDiscoveryRounds") : nullptr;
  if (rounds == nullptr || !rounds->is_number_integer() || rounds->get<std::int64_t>() != 0) return;
  state.continuation = ConsultContinuation{.phase = ConsultContinuationPhase::final,
                                           .next_round = state.provider_round,
                                           .provider_tool_envelope = state.worker_payload->provider_tool_envelope};
}

}  // namespace talmosk::consult_graph
