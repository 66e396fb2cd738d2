/*
 * Binds the consult graph's records and enumerations to their JSON forms. Each record has a
 * constexpr field table listing its JSON keys and presence rules. The generic core readers read
 * through those tables. Compile-time checks compare each table against the record name it is
 * given, and each enumeration's length against its name list. Writers are written out by hand and
 * mirror the tables, leaving out unset optionals and false flags. The session-start input reader
 * is also exposed in consult_compile, beside its type.
 */
#include "consult_graph/records.hpp"

#include <algorithm>
#include <array>

#include "core/graph_records.hpp"
#include "core/record_reader.hpp"

namespace talmosk::consult_graph {

using core::Json;
using core::Presence;

namespace {

// Each value's name is the list entry at its numeric value, so enumerator order must match the
// order of the declared names.
constexpr auto kStatusNames = core::graph_enumeration_names("ConsultStatus");
constexpr auto kBranchNames = core::graph_enumeration_names("ConsultBranch");
constexpr auto kMilestoneStatusNames = core::graph_enumeration_names("ConsultTraceMilestoneStatus");
constexpr auto kContinuationPhaseNames = core::graph_enumeration_names("ConsultContinuationPhase");
// Each C++ enumeration ends where its list of names ends.
static_assert(static_cast<std::size_t>(ConsultStatus::cancelled) + 1 == kStatusNames.size());
static_assert(static_cast<std::size_t>(ConsultBranch::success) + 1 == kBranchNames.size());
static_assert(static_cast<std::size_t>(ConsultTraceMilestoneStatus::failed) + 1 == kMilestoneStatusNames.size());
static_assert(static_cast<std::size_t>(ConsultContinuationPhase::final) + 1 == kContinuationPhaseNames.size());
// The node names generated from consult_nodes.def must equal the declared ConsultNodeId names
// element by element and in order. This keeps reading a node id and consult_node_name in
// agreement.
static_assert(std::ranges::equal(kConsultNodeNames, core::graph_enumeration_names("ConsultNodeId")));

// The milestone writer follows this table: node, round and status are always written, at only when
// non-empty, and detail only when set.
constexpr std::array<core::Field<ConsultTraceMilestone>, 5> kMilestoneFields{{
    core::field<&ConsultTraceMilestone::node>("node", Presence::Required),
    core::field<&ConsultTraceMilestone::round>("round", Presence::Required),
    core::field<&ConsultTraceMilestone::status>("status", Presence::Required),
    core::field<&ConsultTraceMilestone::at>("at", Presence::Optional),
    core::field<&ConsultTraceMilestone::detail>("detail", Presence::KeyedOptional),
}};

// The trace writer always writes node_milestones and branch. It writes performanceCounters only
// when the counters are not empty, and performance only when set.
constexpr std::array<core::Field<ConsultTrace>, 4> kTraceFields{{
    core::field<&ConsultTrace::node_milestones>("node_milestones", Presence::Required),
    core::field<&ConsultTrace::branch>("branch", Presence::Required),
    core::field<&ConsultTrace::performance_counters>("performanceCounters", Presence::Optional),
    core::field<&ConsultTrace::performance>("performance", Presence::Optional),
}};

// The continuation writer always writes phase and next_round, and provider_tool_envelope only when
// it is set.
constexpr std::array<core::Field<ConsultContinuation>, 3> kContinuationFields{{
    core::field<&ConsultContinuation::phase>("phase", Presence::Required),
    core::field<&ConsultContinuation::next_round>("next_round", Presence::Required),
    core::field<&ConsultContinuation::provider_tool_envelope>("provider_tool_envelope", Presence::KeyedOptional),
}};

// Unlike the other writers, write_consult_provider_defer always writes all four of these keys,
// using null for an unset optional.
constexpr std::array<core::Field<ConsultProviderDefer>, 4> kDeferFields{{
    core::field<&ConsultProviderDefer::provider_round_messages>("provider_round_messages", Presence::KeyedOptional),
    core::field<&ConsultProviderDefer::continuation>("continuation", Presence::KeyedOptional),
    core::field<&ConsultProviderDefer::needs_structured_output_retry>("needs_structured_output_retry",
                                                                       Presence::Required),
    core::field<&ConsultProviderDefer::structured_output_retry_messages>("structured_output_retry_messages",
                                                                          Presence::KeyedOptional),
}};

using P = ConsultWorkerPayload;
// Every payload field is Optional. The serializer below writes a key only when its optional is
// set, its executions list is non-empty, or, for the four flags, the flag is true.
constexpr std::array<core::Field<P>, 19> kPayloadFields{{
    core::field<&P::consult_graph_precompile>("consultGraphPrecompile", Presence::Optional),
    core::field<&P::consult_graph_phase>("consultGraphPhase", Presence::Optional),
    core::field<&P::prompt_harness_blocked>("promptHarnessBlocked", Presence::Optional),
    core::field<&P::consult_graph_compile_blocked>("consultGraphCompileBlocked", Presence::Optional),
    core::field<&P::provider_tool_envelope>("providerToolEnvelope", Presence::Optional),
    core::field<&P::consult_preflight_executions>("consultPreflightExecutions", Presence::Optional),
    core::field<&P::consult_tool_executions>("consultToolExecutions", Presence::Optional),
    core::field<&P::consult_tool_round>("consultToolRound", Presence::Optional),
    core::field<&P::consult_total_tool_chars>("consultTotalToolChars", Presence::Optional),
    core::field<&P::consult_graph_loop_finalize>("consultGraphLoopFinalize", Presence::Optional),
    core::field<&P::consult_graph_response_harness>("consultGraphResponseHarness", Presence::Optional),
    core::field<&P::consult_graph_result>("consultGraphResult", Presence::Optional),
    core::field<&P::consult_graph_finalize>("consultGraphFinalize", Presence::Optional),
    core::field<&P::consult_graph_finalize_phase>("consultGraphFinalizePhase", Presence::Optional),
    core::field<&P::response_harness_blocked>("responseHarnessBlocked", Presence::Optional),
    core::field<&P::consult_graph_loop_rebudget>("consultGraphLoopRebudget", Presence::Optional),
    core::field<&P::last_provider_output>("lastProviderOutput", Presence::Optional),
    core::field<&P::structured_output_retry_attempt>("structuredOutputRetryAttempt", Presence::Optional),
    core::field<&P::consult_tools_withdrawn_round>("consultToolsWithdrawnRound", Presence::Optional),
}};

using Input = consult_compile::ConsultSessionStartInput;
// The four Required keys are the four the writer always sets. Of the KeyedOptional keys, only
// supervisor_parent_run_id is always written, as null when unset.
constexpr std::array<core::Field<Input>, 14> kStartInputFields{{
    core::field<&Input::project_id>("project_id", Presence::Required),
    core::field<&Input::project_path>("project_path", Presence::Required),
    core::field<&Input::project_type>("project_type", Presence::KeyedOptional),
    core::field<&Input::thread_id>("thread_id", Presence::Required),
    core::field<&Input::user_message>("user_message", Presence::Required),
    core::field<&Input::attachment>("attachment", Presence::KeyedOptional),
    core::field<&Input::context_chapter_ids>("context_chapter_ids", Presence::KeyedOptional),
    core::field<&Input::consult_template_id>("consult_template_id", Presence::KeyedOptional),
    core::field<&Input::consult_turn_hints>("consult_turn_hints", Presence::KeyedOptional),
    core::field<&Input::operational_context>("operational_context", Presence::KeyedOptional),
    core::field<&Input::thread_history>("thread_history", Presence::KeyedOptional),
    core::field<&Input::settings>("settings", Presence::KeyedOptional),
    core::field<&Input::files>("files", Presence::KeyedOptional),
    core::field<&Input::supervisor_parent_run_id>("supervisor_parent_run_id", Presence::KeyedOptional),
}};

// Each check pairs a field table with the record name it must match; a table that drifts from it
// makes ok false and stops the build.
static_assert(core::GraphRecordCheck<core::graph_record_drift(kMilestoneFields, "ConsultTraceMilestone")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kTraceFields, "ConsultTrace")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kContinuationFields, "ConsultContinuation")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kDeferFields, "ConsultProviderDefer")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kPayloadFields, "ConsultWorkerPayload")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kStartInputFields, "ConsultSessionStartInput")>::ok);

// Sets `key` only when the optional holds a value.
template <class T>
void put_present(Json& out, std::string_view key, const std::optional<T>& value) {
  if (value) out[std::string(key)] = *value;
}

}  // namespace

// The value must be a declared enumerator. The static_asserts above tie each name list's length to
// the enum's last enumerator, so every declared value has a name.
std::string_view to_name(ConsultStatus value) { return kStatusNames[static_cast<std::size_t>(value)]; }
std::string_view to_name(ConsultBranch value) { return kBranchNames[static_cast<std::size_t>(value)]; }
std::string_view to_name(ConsultTraceMilestoneStatus value) {
  return kMilestoneStatusNames[static_cast<std::size_t>(value)];
}
std::string_view to_name(ConsultContinuationPhase value) {
  return kContinuationPhaseNames[static_cast<std::size_t>(value)];
}

// read_variant maps a JSON value onto an enumerator through its name list. The ConsultNodeId
// overload uses the node names from nodes.hpp, which the equality check above ties to the declared
// names.
core::Result<void> read_member(ConsultStatus& out, const Json& value) {
  return core::read_variant(out, value, kStatusNames);
}
core::Result<void> read_member(ConsultBranch& out, const Json& value) {
  return core::read_variant(out, value, kBranchNames);
}
core::Result<void> read_member(ConsultTraceMilestoneStatus& out, const Json& value) {
  return core::read_variant(out, value, kMilestoneStatusNames);
}
core::Result<void> read_member(ConsultContinuationPhase& out, const Json& value) {
  return core::read_variant(out, value, kContinuationPhaseNames);
}
core::Result<void> read_member(ConsultNodeId& out, const Json& value) {
  return core::read_variant(out, value, kConsultNodeNames);
}

// These overloads fill an existing object through its field table. The read_consult_* functions
// below build a fresh record from the same tables, so both paths accept the same JSON.
core::Result<void> read_member(ConsultTraceMilestone& out, const Json& value) {
  return core::read_record_into(out, value, "ConsultTraceMilestone", kMilestoneFields);
}
core::Result<void> read_member(ConsultTrace& out, const Json& value) {
  return core::read_record_into(out, value, "ConsultTrace", kTraceFields);
}
core::Result<void> read_member(ConsultContinuation& out, const Json& value) {
  return core::read_record_into(out, value, "ConsultContinuation", kContinuationFields);
}
core::Result<void> read_member(ConsultProviderDefer& out, const Json& value) {
  return core::read_record_into(out, value, "ConsultProviderDefer", kDeferFields);
}
core::Result<void> read_member(ConsultWorkerPayload& out, const Json& value) {
  return core::read_record_into(out, value, "ConsultWorkerPayload", kPayloadFields);
}

// Each of these returns the record or the reader's failure; the field table passed decides which
// keys are required.
core::Result<ConsultTrace> read_consult_trace(const Json& value) {
  return core::read_record<ConsultTrace>(value, "ConsultTrace", kTraceFields);
}
core::Result<ConsultTraceMilestone> read_consult_trace_milestone(const Json& value) {
  return core::read_record<ConsultTraceMilestone>(value, "ConsultTraceMilestone", kMilestoneFields);
}
core::Result<ConsultContinuation> read_consult_continuation(const Json& value) {
  return core::read_record<ConsultContinuation>(value, "ConsultContinuation", kContinuationFields);
}
core::Result<ConsultProviderDefer> read_consult_provider_defer(const Json& value) {
  return core::read_record<ConsultProviderDefer>(value, "ConsultProviderDefer", kDeferFields);
}
core::Result<ConsultWorkerPayload> read_consult_worker_payload(const Json& value) {
  return core::read_record<ConsultWorkerPayload>(value, "ConsultWorkerPayload", kPayloadFields);
}

// at is dropped when empty, so an empty timestamp and a missing one produce the same JSON.
Json write_consult_trace_milestone(const ConsultTraceMilestone& milestone) {
  Json out = {{"node", consult_node_name(milestone.node)},
              {"round", milestone.round},
              {"status", to_name(milestone.status)}};
  if (!milestone.at.empty()) out["at"] = milestone.at;
  put_present(out, "detail", milestone.detail);
  return out;
}

Json write_consult_trace(const ConsultTrace& trace) {
  Json milestones = Json::array();
  for (const ConsultTraceMilestone& milestone : trace.node_milestones) {
    milestones.push_back(write_consult_trace_milestone(milestone));
  }
  Json out = {{"node_milestones", std::move(milestones)}, {"branch", to_name(trace.branch)}};
  // Counters go through run_trace_performance's serializer and are written only when
  // counters_are_empty says they hold something.
  if (!run_trace_performance::counters_are_empty(trace.performance_counters)) {
    out["performanceCounters"] = run_trace_performance::serialize_run_trace_performance_counters(trace.performance_counters);
  }
  put_present(out, "performance", trace.performance);
  return out;
}

// phase is written by name through to_name, so it must be a declared ConsultContinuationPhase.
Json write_consult_continuation(const ConsultContinuation& continuation) {
  Json out = {{"phase", to_name(continuation.phase)}, {"next_round", continuation.next_round}};
  put_present(out, "provider_tool_envelope", continuation.provider_tool_envelope);
  return out;
}

Json write_consult_provider_defer(const ConsultProviderDefer& defer) {
  // value_or_null writes null for an unset optional. A present continuation reuses
  // write_consult_continuation, so its nested form matches the standalone one.
  return Json{{"provider_round_messages", core::value_or_null(defer.provider_round_messages)},
              {"continuation", defer.continuation ? write_consult_continuation(*defer.continuation) : Json(nullptr)},
              {"needs_structured_output_retry", defer.needs_structured_output_retry},
              {"structured_output_retry_messages", core::value_or_null(defer.structured_output_retry_messages)}};
}

// Starts from an empty object, so a payload with nothing set serializes as {}; keys are written in
// the same order as kPayloadFields.
Json serialize_consult_worker_payload(const ConsultWorkerPayload& payload) {
  Json out = Json::object();
  put_present(out, "consultGraphPrecompile", payload.consult_graph_precompile);
  put_present(out, "consultGraphPhase", payload.consult_graph_phase);
  // Flags are written only when true, so a false flag and a missing key give the same output.
  if (payload.prompt_harness_blocked) out["promptHarnessBlocked"] = true;
  if (payload.consult_graph_compile_blocked) out["consultGraphCompileBlocked"] = true;
  put_present(out, "providerToolEnvelope", payload.provider_tool_envelope);
  // The two executions lists are left out when empty rather than written as [].
  if (!payload.consult_preflight_executions.empty()) out["consultPreflightExecutions"] = payload.consult_preflight_executions;
  if (!payload.consult_tool_executions.empty()) out["consultToolExecutions"] = payload.consult_tool_executions;
  put_present(out, "consultToolRound", payload.consult_tool_round);
  put_present(out, "consultTotalToolChars", payload.consult_total_tool_chars);
  put_present(out, "consultGraphLoopFinalize", payload.consult_graph_loop_finalize);
  put_present(out, "consultGraphResponseHarness", payload.consult_graph_response_harness);
  put_present(out, "consultGraphResult", payload.consult_graph_result);
  put_present(out, "consultGraphFinalize", payload.consult_graph_finalize);
  put_present(out, "consultGraphFinalizePhase", payload.consult_graph_finalize_phase);
  if (payload.response_harness_blocked) out["responseHarnessBlocked"] = true;
  put_present(out, "consultGraphLoopRebudget", payload.consult_graph_loop_rebudget);
  put_present(out, "lastProviderOutput", payload.last_provider_output);
  if (payload.structured_output_retry_attempt) out["structuredOutputRetryAttempt"] = true;
  put_present(out, "consultToolsWithdrawnRound", payload.consult_tools_withdrawn_round);
  return out;
}

core::Result<Input> read_consult_session_start_input(const Json& value) {
  return core::read_record<Input>(value, "ConsultSessionStartInput", kStartInputFields);
}

// The four required inputs are always written; the optional ones follow only when set.
Json write_consult_session_start_input(const Input& input) {
  Json out = {{"project_id", input.project_id},
              {"project_path", input.project_path},
              {"thread_id", input.thread_id},
              {"user_message", input.user_message}};
  put_present(out, "project_type", input.project_type);
  put_present(out, "attachment", input.attachment);
  put_present(out, "context_chapter_ids", input.context_chapter_ids);
  put_present(out, "consult_template_id", input.consult_template_id);
  put_present(out, "consult_turn_hints", input.consult_turn_hints);
  put_present(out, "operational_context", input.operational_context);
  put_present(out, "thread_history", input.thread_history);
  put_present(out, "settings", input.settings);
  put_present(out, "files", input.files);
  // Always written, as null when unset, unlike the other optional inputs, which are left out.
  out["supervisor_parent_run_id"] = core::value_or_null(input.supervisor_parent_run_id);
  return out;
}

}  // namespace talmosk::consult_graph

namespace talmosk::consult_compile {
// Sits in consult_compile beside ConsultSessionStartInput, so an unqualified read_member call on
// that type finds it by argument-dependent lookup. It reads into a temporary and moves the result
// into out only on success, so out is unchanged on failure.
core::Result<void> read_member(ConsultSessionStartInput& out, const core::Json& value) {
  auto read = consult_graph::read_consult_session_start_input(value);
  if (!read) return core::fail(read.error());
  out = std::move(*read);
  return {};
}
}  // namespace talmosk::consult_compile
