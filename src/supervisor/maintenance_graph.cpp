/*
 * Reads, writes and steps the maintenance session document, which the caller holds and passes back
 * on each resume. step_maintenance_graph walks the node enum in declaration order from an entry
 * node and applies each node through apply_maintenance_node. It stops at a final status, at an
 * abort, or at an await node that leaves a pending provider record; the caller then does the
 * provider work and resumes at the node after the wait. build_maintenance_reply turns the state
 * into the reply, taking the needs flags from which pending records are set. The name tables and
 * field lists are checked at compile time against the enums and graph_record_drift.
 */
#include "supervisor/maintenance_graph.hpp"

#include <array>

#include "core/graph_records.hpp"
#include "core/json_text.hpp"
#include "core/record_reader.hpp"

namespace talmosk::supervisor {

using core::Json;
using core::Presence;

// Declared in the member types' namespace, before the field tables, so the shared record reader
// can find readers for these members.
core::Result<void> read_member(MaintenanceStatus& out, const Json& value);
core::Result<void> read_member(MaintenanceNodeId& out, const Json& value);
core::Result<void> read_member(MaintenanceProviderDefer& out, const Json& value);

namespace {

constexpr auto kMaintenanceStatusNames = core::graph_enumeration_names("MaintenanceStatus");
constexpr auto kMaintenanceNodeNames = core::graph_enumeration_names("MaintenanceNodeId");
static_assert(static_cast<std::size_t>(MaintenanceStatus::cancelled) + 1 == kMaintenanceStatusNames.size());
static_assert(static_cast<std::size_t>(MaintenanceNodeId::complete) + 1 == kMaintenanceNodeNames.size());

// The one member may be absent; write_defer below writes it only when it is set.
constexpr std::array<core::Field<MaintenanceProviderDefer>, 1> kDeferFields{{
    core::field<&MaintenanceProviderDefer::provider_round_messages>("provider_round_messages",
                                                                    Presence::KeyedOptional),
}};
static_assert(core::GraphRecordCheck<core::graph_record_drift(kDeferFields, "MaintenanceProviderDefer")>::ok);

using MaintenanceState = MaintenanceGraphState;
constexpr std::array<core::Field<MaintenanceState>, 9> kMaintenanceStateFields{{
    core::field<&MaintenanceState::session_id>("session_id", Presence::Required),
    core::field<&MaintenanceState::project_id>("project_id", Presence::Required),
    core::field<&MaintenanceState::status>("status", Presence::Required),
    core::field<&MaintenanceState::current_node>("current_node", Presence::KeyedOptional),
    core::field<&MaintenanceState::pending_extract_provider>("pending_extract_provider", Presence::KeyedOptional),
    core::field<&MaintenanceState::pending_repair_provider>("pending_repair_provider", Presence::KeyedOptional),
    core::field<&MaintenanceState::repair_retries>("repair_retries", Presence::Required),
    core::field<&MaintenanceState::abort_requested>("abort_requested", Presence::Required),
    core::field<&MaintenanceState::worker_payload>("worker_payload", Presence::KeyedOptional),
}};
static_assert(core::GraphRecordCheck<core::graph_record_drift(kMaintenanceStateFields, "MaintenanceGraphState")>::ok);

// interrupted is not final: a step over an interrupted state runs its nodes like a running one,
// and complete turns it into completed.
bool is_final(MaintenanceStatus status) {
  return status == MaintenanceStatus::completed || status == MaintenanceStatus::failed ||
         status == MaintenanceStatus::cancelled;
}

// Three shapes are possible: no record gives null, an empty record gives {}, and a record with
// messages gives {"provider_round_messages": ...}.
Json write_defer(const std::optional<MaintenanceProviderDefer>& defer) {
  if (!defer) return Json();
  Json out = Json::object();
  if (defer->provider_round_messages) out["provider_round_messages"] = *defer->provider_round_messages;
  return out;
}

}  // namespace

core::Result<void> read_member(MaintenanceStatus& out, const Json& value) {
  return core::read_variant(out, value, kMaintenanceStatusNames);
}
core::Result<void> read_member(MaintenanceNodeId& out, const Json& value) {
  return core::read_variant(out, value, kMaintenanceNodeNames);
}
core::Result<void> read_member(MaintenanceProviderDefer& out, const Json& value) {
  return core::read_record_into(out, value, "MaintenanceProviderDefer", kDeferFields);
}

std::string_view maintenance_node_name(MaintenanceNodeId node) {
  return kMaintenanceNodeNames[static_cast<std::size_t>(node)];
}

core::Result<MaintenanceGraphState> read_maintenance_graph_state(const Json& value) {
  return core::read_record<MaintenanceState>(value, "MaintenanceGraphState", kMaintenanceStateFields);
}

Json write_maintenance_graph_state(const MaintenanceGraphState& state) {
  Json out{{"session_id", state.session_id},
           {"project_id", state.project_id},
           {"status", kMaintenanceStatusNames[static_cast<std::size_t>(state.status)]},
           {"current_node", state.current_node ? Json(maintenance_node_name(*state.current_node)) : Json()},
           {"pending_extract_provider", write_defer(state.pending_extract_provider)},
           {"pending_repair_provider", write_defer(state.pending_repair_provider)},
           {"repair_retries", state.repair_retries},
           {"abort_requested", state.abort_requested}};
  if (state.worker_payload) out["worker_payload"] = *state.worker_payload;
  return out;
}

MaintenanceGraphState new_maintenance_graph_state(std::string session_id, std::string project_id) {
  MaintenanceGraphState state;
  state.session_id = std::move(session_id);
  state.project_id = std::move(project_id);
  return state;
}

void apply_maintenance_node(MaintenanceGraphState& state, MaintenanceNodeId node) {
  switch (node) {
    case MaintenanceNodeId::await_extract_provider:
      // An existing record, with any messages in it, is kept and not replaced.
      if (!state.pending_extract_provider) state.pending_extract_provider = MaintenanceProviderDefer{};
      break;
    case MaintenanceNodeId::process_extract_output:
      state.pending_extract_provider.reset();
      break;
    case MaintenanceNodeId::await_repair_provider:
      // Each new repair wait costs one retry, and nothing here lowers the count. For example,
      // retries 2 creates a record and goes to 3; the next pass creates nothing, so the step runs
      // on past this node toward complete.
      if (!state.pending_repair_provider && state.repair_retries < kMaxMaintenanceRepairRetries) {
        state.pending_repair_provider = MaintenanceProviderDefer{};
        ++state.repair_retries;
      }
      break;
    case MaintenanceNodeId::process_repair_output:
      state.pending_repair_provider.reset();
      break;
    case MaintenanceNodeId::complete:
      state.status = MaintenanceStatus::completed;
      break;
    // The resolve, plan, apply and write nodes change nothing in the state.
    default:
      break;
  }
}

core::Result<Json> build_maintenance_reply(const MaintenanceGraphState& state) {
  Json written = write_maintenance_graph_state(state);
  if (auto writable = core::check_json_writable(written); !writable) {
    return core::fail("maintenance state serialize failed: " + writable.error());
  }
  // ok is false only for failed; cancelled and waiting states answer ok true.
  return Json{{"ok", state.status != MaintenanceStatus::failed},
              {"state", std::move(written)},
              {"needsExtractFinalize", state.pending_extract_provider.has_value()},
              {"needsRepairFinalize", state.pending_repair_provider.has_value()},
              {"repairRetries", state.repair_retries}};
}

core::Result<Json> step_maintenance_graph(MaintenanceGraphState& state, MaintenanceNodeId entry) {
  // Traced from a new state entered at resolve_maintenance_goal: the walk stops at
  // await_extract_provider with an empty extract record. Resumed at process_extract_output, it
  // clears that record and stops at await_repair_provider with retries 1. Resumed at
  // process_repair_output, it runs on to complete.
  for (std::size_t index = static_cast<std::size_t>(entry); index < kMaintenanceNodeNames.size(); ++index) {
    const auto node = static_cast<MaintenanceNodeId>(index);
    state.current_node = node;
    // Checked before the node runs, so a state that is already final only has current_node moved
    // to the entry.
    if (is_final(state.status)) break;
    apply_maintenance_node(state, node);
    // The abort is checked after the node's effect, so that effect stays. Entering at
    // await_extract_provider with the abort set leaves a new extract record and a cancelled
    // status, and at complete an abort turns completed into cancelled.
    if (state.abort_requested) {
      state.status = MaintenanceStatus::cancelled;
      break;
    }
    if (is_final(state.status)) break;
    // Resuming at an await node whose record is still set stops there again at once. Moving past a
    // wait means entering at the following process node, which clears the record.
    if (node == MaintenanceNodeId::await_extract_provider && state.pending_extract_provider) break;
    if (node == MaintenanceNodeId::await_repair_provider && state.pending_repair_provider) break;
  }
  return build_maintenance_reply(state);
}

}  // namespace talmosk::supervisor
