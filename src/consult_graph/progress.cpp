/*
 * Turns consult run state into progress events for the calling thread's sink. Node reports come
 * from consult_node_report, and fixed stop-point reports come from the status table. Both go
 * through emit_consult_node_progress. That function returns early when there is no sink. Otherwise
 * it records the run identity, adds the node's label when the node id names a known node, and
 * hands the built payload to the sink.
 */
#include "consult_graph/progress.hpp"

#include <array>

#include "consult_graph/nodes.hpp"
#include "project_host/chapters/progress_events.hpp"

namespace talmosk::consult_graph {

namespace {

// One fixed stop-point report; a row without detail sends a report whose detail is empty.
struct StatusReportRow {
  std::string_view status, step, phase;
  std::optional<std::string_view> detail;
};

// Indexed by the numeric value of ConsultStatusReportKind, so rows must stay in that enum's order:
// row 0 is waiting_for_model through row 6, response_blocked.
constexpr std::array<StatusReportRow, 7> kStatusReports{{
    {"waiting", "provider_wait", "provider_wait", "awaiting model response"},
    {"waiting", "provider_wait", "structured_output_retry", "retrying structured output"},
    {"completed", "graph_node", "graph_node", std::nullopt},
    {"failed", "graph_node", "graph_node", std::nullopt},
    {"cancelled", "graph_node", "graph_node", std::nullopt},
    {"failed", "graph_node", "harness_review", "prompt harness blocked"},
    {"failed", "graph_node", "harness_review", "response harness blocked"},
}};

}  // namespace

void record_consult_progress_identity(const ConsultGraphState& state, std::optional<std::uint32_t> round) {
  provider::record_consult_progress_identity({.run_id = state.run_id,
                                              .project_id = state.project_id,
                                              .thread_id = state.thread_id,
                                              .provider_round = round.value_or(state.provider_round)});
}

void emit_consult_node_progress(const ConsultGraphState& state, ConsultProgressReport report) {
  const auto sink = provider::current_consult_progress_sink();
  // With no sink the identity is not recorded either; it only changes when a report is actually
  // sent.
  if (!sink) return;
  // The report's provider round, when set, becomes the identity's round; otherwise the state's
  // round is recorded.
  record_consult_progress_identity(state, report.provider_round);
  const project_host::ConsultRun run{state.run_id, state.project_id, state.thread_id};
  project_host::ConsultProgressUpdate update{.detail = std::move(report.detail),
                                             .provider_round = report.provider_round,
                                             .tool_round = report.tool_round,
                                             .phase = std::move(report.phase),
                                             .node_id = std::move(report.node_id),
                                             .node_label = std::nullopt};
  // The label is derived here rather than carried by the report. A node id that matches no
  // snake_case node name goes out without a label.
  if (update.node_id) {
    if (const auto node = consult_node_from_name(*update.node_id)) {
      update.node_label = std::string(consult_node_label(*node));
    }
  }
  (*sink)(project_host::kConsultProgressEvent,
          project_host::consult_progress_payload(run, report.status, report.step, update));
}

ConsultProgressReport consult_node_report(const ConsultGraphState& state, ConsultNodeId node) {
  return {.detail = std::nullopt,
          .provider_round = state.provider_round,
          .tool_round = node == ConsultNodeId::agent_tool_round ? std::optional(state.provider_round) : std::nullopt,
          .phase = std::string(consult_node_phase(node)),
          .status = "in_progress",
          .step = "graph_node",
          .node_id = std::string(consult_node_name(node))};
}

void emit_consult_status_progress(const ConsultGraphState& state, ConsultStatusReportKind kind) {
  // The kind's numeric value picks the row. For example, prompt_blocked (5) sends status failed,
  // step graph_node, phase harness_review and detail "prompt harness blocked".
  const StatusReportRow& row = kStatusReports[static_cast<std::size_t>(kind)];
  emit_consult_node_progress(
      state, {.detail = row.detail ? std::optional<std::string>(*row.detail) : std::nullopt,
              .provider_round = state.provider_round,
              .tool_round = std::nullopt,
              .phase = std::string(row.phase),
              .status = std::string(row.status),
              .step = std::string(row.step),
              .node_id = state.current_node ? std::optional<std::string>(consult_node_name(*state.current_node))
                                            : std::nullopt});
}

}  // namespace talmosk::consult_graph
