// The consult session's state document, `ConsultGraphState`: who the turn
// belongs to, where the run stands, which provider request it waits for, the
// working set and the trace. The document travels by value between a run and
// its caller (inside the session result); it is never stored. It must
// survive a write and a read back without loss.
//
// Plain value type; a copy is a deep copy. The functions are stateless and
// safe from any thread; times come from core::now(), so tests pin them with a
// core::ScopedClock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "consult_compile/session_input.hpp"
#include "consult_graph/records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::consult_graph {

struct ConsultGraphState {
  std::string session_id{};
  std::string project_id{};
  std::string thread_id{};
  std::string run_id{};
  ConsultStatus status = ConsultStatus::running;
  std::optional<ConsultNodeId> current_node{};
  std::uint32_t provider_round = 0;
  std::optional<ConsultProviderDefer> pending_consult_provider{};
  std::optional<ConsultProviderDefer> pending_structured_output_retry{};
  std::optional<ConsultContinuation> continuation{};
  bool abort_requested = false;
  ConsultTrace trace{};
  std::optional<consult_compile::ConsultSessionStartInput> session_input{};
  std::optional<ConsultWorkerPayload> worker_payload{};
};

// "consult-" and the nanoseconds since the Unix epoch in lower-case hex,
// at least 16 digits ("consult-0000000000000000" before the epoch).
std::string new_consult_run_id();

// A running state: no current node, round 0, branch pending, nothing pending,
// the input kept as `session_input`, no working set. Cannot fail.
ConsultGraphState new_consult_graph_state(std::string session_id, consult_compile::ConsultSessionStartInput input);

// Appends one milestone (round = the state's provider round, at = now in
// Unix milliseconds as decimal text) to the trace. Cannot fail.
void record_consult_milestone(ConsultGraphState& state, ConsultNodeId node, ConsultTraceMilestoneStatus status,
                              std::optional<std::string> detail = std::nullopt);

// Whether the status is completed, failed or cancelled.
bool is_terminal(ConsultStatus status);

// The working set, created empty when the state has none.
ConsultWorkerPayload& ensure_worker_payload(ConsultGraphState& state);

// The object form: the four optional members before `abort_requested`
// always written (null when absent), `session_input` and `worker_payload`
// left out when absent. The error arm exists for the writer's sake; none of
// the members can fail to write.
core::Result<core::Json> serialize_consult_graph_state(const ConsultGraphState& state);

// Reads the object form, or the array form of fourteen elements. Unknown keys
// are skipped; the errors are the reader's texts, expecting
// "struct ConsultGraphState" for any other value.
core::Result<ConsultGraphState> deserialize_consult_graph_state(const core::Json& value);
core::Result<ConsultGraphState> deserialize_consult_graph_state_array(const core::Json& value);

}  // namespace talmosk::consult_graph
