// Consult progress: the node and status reports a consult run sends as
// "native-consult-progress" events while a watched turn runs.
//
// Reports go through the progress sink of the calling thread
// (provider::install_consult_progress_sink); with no sink a report is dropped
// and the run is unaffected. Each report sent also records the run's
// identity on the thread, for the provider retry loop. A run stays on one
// thread; work on another thread finds that thread's (normally empty) slots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "consult_graph/state.hpp"
#include "provider/client/retry_policy.hpp"

namespace talmosk::consult_graph {

// One progress report; emitting consumes it.
struct ConsultProgressReport {
  std::optional<std::string> detail{};
  std::optional<std::uint32_t> provider_round{};
  std::optional<std::uint32_t> tool_round{};
  std::string phase{};
  std::string status{};
  std::string step{};
  std::optional<std::string> node_id{};
};

// The fixed reports of the run loop's stop points, by code. Codes 2 to 4 are
// the positions of completed, failed and cancelled among ConsultStatus.
enum class ConsultStatusReportKind : std::uint8_t {
  waiting_for_model = 0,
  waiting_for_structured_output_retry = 1,
  completed = 2,
  failed = 3,
  cancelled = 4,
  prompt_blocked = 5,
  response_blocked = 6,
};

// Records the state's run, project, thread and `round` (else the state's
// provider round) as this thread's identity.
void record_consult_progress_identity(const ConsultGraphState& state, std::optional<std::uint32_t> round = std::nullopt);

// Sends one report of `state` when this thread has a sink (recording the
// identity first); nothing otherwise.
void emit_consult_node_progress(const ConsultGraphState& state, ConsultProgressReport report);

// The report a node sends when the loop reaches and leaves it: status
// "in_progress", step "graph_node", the node's phase, the state's provider
// round, and that round as tool round for agent_tool_round only.
ConsultProgressReport consult_node_report(const ConsultGraphState& state, ConsultNodeId node);

// Sends the fixed report of `kind` for the state's current node.
void emit_consult_status_progress(const ConsultGraphState& state, ConsultStatusReportKind kind);

}  // namespace talmosk::consult_graph
