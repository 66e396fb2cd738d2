// The maintenance graph: the bookkeeping of one World Bible maintenance job
// (an extraction, then up to three repair rounds) as a resumable state
// document that travels with its caller. Its twelve nodes run in a fixed
// order; two of them wait for the model's output, which the caller produces
// with the commands that own that work and then resumes the session.
//
// The document is MaintenanceGraphState (snake_case keys, read by the shared
// record reader in object or nine-element array form). Nothing is kept on
// the host; every function works on the caller's copy and is safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::supervisor {

enum class MaintenanceStatus { running, interrupted, completed, failed, cancelled };

enum class MaintenanceNodeId {
  resolve_maintenance_goal,
  plan_extract,
  await_extract_provider,
  process_extract_output,
  apply_extract,
  plan_repair,
  await_repair_provider,
  process_repair_output,
  apply_repair,
  write_maintenance_status,
  write_trace_milestone,
  complete,
};

// A provider call the session waits for; the graph creates it empty.
struct MaintenanceProviderDefer {
  std::optional<core::Json> provider_round_messages;
};

struct MaintenanceGraphState {
  std::string session_id;
  std::string project_id;
  MaintenanceStatus status = MaintenanceStatus::running;
  std::optional<MaintenanceNodeId> current_node;
  std::optional<MaintenanceProviderDefer> pending_extract_provider;
  std::optional<MaintenanceProviderDefer> pending_repair_provider;
  std::uint32_t repair_retries = 0;
  bool abort_requested = false;
  std::optional<core::Json> worker_payload;  // the caller's, carried unchanged
};

// The most repair rounds a session asks for over its life.
inline constexpr std::uint32_t kMaxMaintenanceRepairRetries = 3;

std::string_view maintenance_node_name(MaintenanceNodeId node);

// The reader's fault text on failure (the caller adds its prefix).
core::Result<MaintenanceGraphState> read_maintenance_graph_state(const core::Json& value);
core::Json write_maintenance_graph_state(const MaintenanceGraphState& state);

MaintenanceGraphState new_maintenance_graph_state(std::string session_id, std::string project_id);

// The node's effect on the state; does not move current_node.
void apply_maintenance_node(MaintenanceGraphState& state, MaintenanceNodeId node);

// {"ok" (status not failed), "state", "needsExtractFinalize",
// "needsRepairFinalize", "repairRetries"}; "maintenance state serialize
// failed: <text>" when the state cannot be written.
core::Result<core::Json> build_maintenance_reply(const MaintenanceGraphState& state);

// Runs the nodes from `entry` on until a wait, a final status, an abort or
// "complete", then answers the reply. Pending records are not cleared here.
core::Result<core::Json> step_maintenance_graph(MaintenanceGraphState& state, MaintenanceNodeId entry);

}  // namespace talmosk::supervisor
