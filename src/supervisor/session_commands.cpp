// The maintenance and intake session commands over their graphs.
#include <array>

#include "provider/egress/egress_scan_inputs.hpp"
#include "supervisor/commands.hpp"
#include "supervisor/intake_graph.hpp"
#include "supervisor/maintenance_graph.hpp"

namespace talmosk::supervisor {

using core::Json;

namespace {

// The only nodes a maintenance resume may enter; any other name is refused before the graph is
// stepped.
constexpr std::array<MaintenanceNodeId, 4> kMaintenanceEntryNodes = {
    MaintenanceNodeId::process_extract_output, MaintenanceNodeId::apply_extract,
    MaintenanceNodeId::process_repair_output, MaintenanceNodeId::apply_repair};

// Compares the name with maintenance_node_name of each entry node in array order; an unknown or
// empty name gives nullopt.
std::optional<MaintenanceNodeId> maintenance_entry_node(std::string_view name) {
  for (const MaintenanceNodeId node : kMaintenanceEntryNodes) {
    if (maintenance_node_name(node) == name) return node;
  }
  return std::nullopt;
}

// An error passes through with no envelope; otherwise the result is wrapped as {"success": true,
// "result": ...}, plus the named flag set to true when one is given. With kMaintenanceEnabled, for
// example, the answer also carries "nativeMaintenanceSessionEnabled": true; the abort commands
// pass nullopt, so their replies carry no flag.
core::Result<Json> session_reply(core::Result<Json> reply, std::optional<std::string_view> enabled_flag) {
  if (!reply) return core::fail(reply.error());
  Json out{{"success", true}, {"result", std::move(*reply)}};
  if (enabled_flag) out[std::string(*enabled_flag)] = true;
  return out;
}

// Prefixes a parse failure so the caller's error text says which kind of state was malformed.
core::Result<MaintenanceGraphState> read_maintenance_argument(const Json& state) {
  auto read = read_maintenance_graph_state(state);
  if (!read) return core::fail("invalid maintenance state: " + read.error());
  return read;
}

// Same as the maintenance reader, with the intake prefix.
core::Result<IntakeGraphState> read_intake_argument(const Json& state) {
  auto read = read_intake_graph_state(state);
  if (!read) return core::fail("invalid intake state: " + read.error());
  return read;
}

// Member names that session_reply adds to start and resume replies.
constexpr std::string_view kMaintenanceEnabled = "nativeMaintenanceSessionEnabled";
constexpr std::string_view kIntakeEnabled = "nativeIntakeSessionEnabled";

}  // namespace

// Only project_id, settings and the parent run id are used; the path, chapter ids and mode are
// accepted but ignored.
core::Result<Json> start_maintenance_session_command(db::AppDb& db, const std::string& project_id,
                                                     const std::string& /*project_path*/,
                                                     const std::vector<std::string>& /*chapter_ids*/,
                                                     const std::optional<std::string>& /*mode*/,
                                                     const std::optional<Json>& settings,
                                                     const std::optional<std::string>& supervisor_parent_run_id) {
  // The parent run must be known before any state is built; settings is passed as a null pointer
  // when absent, and the check's error text is returned as it is.
  if (auto known = provider::require_known_supervisor_parent_run(
          db, settings ? &*settings : nullptr,
          supervisor_parent_run_id ? std::optional<std::string_view>(*supervisor_parent_run_id) : std::nullopt);
      !known) {
    return core::fail(known.error());
  }
  // The first argument is "maintenance-" followed by the project id, for example "maintenance-p1"
  // for project "p1".
  MaintenanceGraphState state = new_maintenance_graph_state("maintenance-" + project_id, project_id);
  // A new session always enters the graph at resolve_maintenance_goal.
  return session_reply(step_maintenance_graph(state, MaintenanceNodeId::resolve_maintenance_goal),
                       kMaintenanceEnabled);
}

core::Result<Json> resume_maintenance_session_command(db::AppDb& /*db*/, const Json& state,
                                                      const std::string& entry_node) {
  auto read = read_maintenance_argument(state);
  if (!read) return core::fail(read.error());
  // An unknown entry node fails here, after the state parsed but before it is changed or stepped.
  const auto entry = maintenance_entry_node(entry_node);
  if (!entry) return core::fail("invalid maintenance resume entry node: " + entry_node);
  // Both pending provider requests from the serialized state are cleared, so the resumed step
  // starts without either of them.
  read->pending_extract_provider.reset();
  read->pending_repair_provider.reset();
  return session_reply(step_maintenance_graph(*read, *entry), kMaintenanceEnabled);
}

// Aborting does not step the graph; it only marks the parsed state and rebuilds its reply from it.
core::Result<Json> abort_maintenance_session_command(const Json& state) {
  auto read = read_maintenance_argument(state);
  if (!read) return core::fail(read.error());
  read->abort_requested = true;
  read->status = MaintenanceStatus::cancelled;
  return session_reply(build_maintenance_reply(*read), std::nullopt);
}

core::Result<Json> start_intake_session_command(db::AppDb& /*db*/, const std::string& project_id,
                                                const std::string& project_path, const std::string& manuscript_path,
                                                std::optional<std::uint32_t> chunk_size,
                                                const std::optional<std::string>& supervisor_parent_run_id) {
  // Positional aggregate initialization, so the order must follow IntakeStartInput's members;
  // chunk_size comes last here although it comes before the parent run id in the argument list.
  const IntakeStartInput input{project_id, project_path, manuscript_path, supervisor_parent_run_id, chunk_size};
  return session_reply(start_intake_session_state(input), kIntakeEnabled);
}

core::Result<Json> resume_intake_session_command(db::AppDb& /*db*/, const Json& state, const std::string& entry_node) {
  auto read = read_intake_argument(state);
  if (!read) return core::fail(read.error());
  // Only the exact text "write_chapter_index" selects that node; any other string, including an
  // empty or misspelled one, resumes at process_chunks, whereas maintenance refuses unknown names.
  const IntakeNodeId entry =
      entry_node == "write_chapter_index" ? IntakeNodeId::write_chapter_index : IntakeNodeId::process_chunks;
  return session_reply(advance_intake_session_state(std::move(*read), entry), kIntakeEnabled);
}

// Mirrors the maintenance abort: the graph is not advanced, and only the abort flag and the
// cancelled status are set.
core::Result<Json> abort_intake_session_command(const Json& state) {
  auto read = read_intake_argument(state);
  if (!read) return core::fail(read.error());
  read->abort_requested = true;
  read->status = IntakeStatus::cancelled;
  return session_reply(build_intake_state_reply(*read), std::nullopt);
}

}  // namespace talmosk::supervisor
