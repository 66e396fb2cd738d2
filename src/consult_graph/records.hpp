// The records inside a consult session's state document: the enumerations,
// the trace with its milestones, the continuation, the pending provider
// request (`ConsultProviderDefer`), the working set (`ConsultWorkerPayload`)
// and the JSON form of the session start input.
//
// Every record is a plain value type, read with the one record reader from
// an object (by key) or an array (by position) and always written as an
// object. Reading fails with the reader's own texts ("missing field `x`",
// "invalid type: ..., expected struct ConsultTrace", ...); writing never
// fails. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "consult_compile/session_input.hpp"
#include "consult_graph/nodes.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "run_trace_performance/performance_record.hpp"

namespace talmosk::consult_graph {

enum class ConsultStatus : std::uint8_t { running, interrupted, completed, failed, cancelled };
enum class ConsultBranch : std::uint8_t {
  pending,
  prompt_harness_blocked,
  compile_only,
  provider_error,
  aborted,
  response_harness_blocked,
  success,
};
enum class ConsultTraceMilestoneStatus : std::uint8_t { started, ok, failed };
enum class ConsultContinuationPhase : std::uint8_t { tool, final };

std::string_view to_name(ConsultStatus value);
std::string_view to_name(ConsultBranch value);
std::string_view to_name(ConsultTraceMilestoneStatus value);
std::string_view to_name(ConsultContinuationPhase value);

// Enumeration readers: a name string, or an object whose one key is the name
// with a null value ("unknown variant ...", "... expected string or map").
core::Result<void> read_member(ConsultStatus& out, const core::Json& value);
core::Result<void> read_member(ConsultBranch& out, const core::Json& value);
core::Result<void> read_member(ConsultTraceMilestoneStatus& out, const core::Json& value);
core::Result<void> read_member(ConsultContinuationPhase& out, const core::Json& value);
core::Result<void> read_member(ConsultNodeId& out, const core::Json& value);

struct ConsultTraceMilestone {
  ConsultNodeId node = ConsultNodeId::resolve_goal;
  std::uint32_t round = 0;
  ConsultTraceMilestoneStatus status = ConsultTraceMilestoneStatus::started;
  std::string at{};  // Unix milliseconds as decimal text; empty is left out when written
  std::optional<std::string> detail{};
  bool operator==(const ConsultTraceMilestone&) const = default;
};

struct ConsultTrace {
  std::vector<ConsultTraceMilestone> node_milestones{};
  ConsultBranch branch = ConsultBranch::pending;
  run_trace_performance::RunTracePerformanceCounters performance_counters{};
  std::optional<core::Json> performance{};
  bool operator==(const ConsultTrace&) const = default;
};

struct ConsultContinuation {
  ConsultContinuationPhase phase = ConsultContinuationPhase::tool;
  std::uint32_t next_round = 0;
  std::optional<core::Json> provider_tool_envelope{};
  bool operator==(const ConsultContinuation&) const = default;
};

struct ConsultProviderDefer {
  std::optional<core::Json> provider_round_messages{};
  std::optional<ConsultContinuation> continuation{};
  bool needs_structured_output_retry = false;
  std::optional<core::Json> structured_output_retry_messages{};
  bool operator==(const ConsultProviderDefer&) const = default;
};

// The working set of a session: what one node leaves for the next.
struct ConsultWorkerPayload {
  std::optional<core::Json> consult_graph_precompile{};
  std::optional<std::string> consult_graph_phase{};
  bool prompt_harness_blocked = false;
  bool consult_graph_compile_blocked = false;
  std::optional<core::Json> provider_tool_envelope{};
  std::vector<core::Json> consult_preflight_executions{};
  std::vector<core::Json> consult_tool_executions{};
  std::optional<core::Json> consult_tool_round{};
  std::optional<std::uint64_t> consult_total_tool_chars{};
  std::optional<core::Json> consult_graph_loop_finalize{};
  std::optional<core::Json> consult_graph_response_harness{};
  std::optional<core::Json> consult_graph_result{};
  std::optional<core::Json> consult_graph_finalize{};
  std::optional<std::string> consult_graph_finalize_phase{};
  bool response_harness_blocked = false;
  std::optional<core::Json> consult_graph_loop_rebudget{};
  std::optional<core::Json> last_provider_output{};
  bool structured_output_retry_attempt = false;
  // The provider round after which the model's tools were taken away because
  // it still asked for reads at the round limit (one closing round follows).
  std::optional<std::uint32_t> consult_tools_withdrawn_round{};
  bool operator==(const ConsultWorkerPayload&) const = default;
};

core::Result<void> read_member(ConsultTraceMilestone& out, const core::Json& value);
core::Result<void> read_member(ConsultTrace& out, const core::Json& value);
core::Result<void> read_member(ConsultContinuation& out, const core::Json& value);
core::Result<void> read_member(ConsultProviderDefer& out, const core::Json& value);
core::Result<void> read_member(ConsultWorkerPayload& out, const core::Json& value);

core::Result<ConsultTrace> read_consult_trace(const core::Json& value);
core::Result<ConsultTraceMilestone> read_consult_trace_milestone(const core::Json& value);
core::Result<ConsultContinuation> read_consult_continuation(const core::Json& value);
core::Result<ConsultProviderDefer> read_consult_provider_defer(const core::Json& value);
core::Result<ConsultWorkerPayload> read_consult_worker_payload(const core::Json& value);

core::Json write_consult_trace_milestone(const ConsultTraceMilestone& milestone);
core::Json write_consult_trace(const ConsultTrace& trace);
core::Json write_consult_continuation(const ConsultContinuation& continuation);
core::Json write_consult_provider_defer(const ConsultProviderDefer& defer);
// Fields at their default are left out; an empty payload writes as {}.
core::Json serialize_consult_worker_payload(const ConsultWorkerPayload& payload);

// The start input's JSON form: snake_case keys, `supervisor_parent_run_id`
// always written (null when absent), every other absent member left out.
core::Result<consult_compile::ConsultSessionStartInput> read_consult_session_start_input(const core::Json& value);
core::Json write_consult_session_start_input(const consult_compile::ConsultSessionStartInput& input);

}  // namespace talmosk::consult_graph

namespace talmosk::consult_compile {
// Lets records that nest the start input read it with the one reader.
core::Result<void> read_member(ConsultSessionStartInput& out, const core::Json& value);
}  // namespace talmosk::consult_compile
