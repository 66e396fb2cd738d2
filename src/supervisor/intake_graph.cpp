/*
 * Reads, writes and steps the intake session document. The enum name tables and the field list are
 * checked at compile time against their enums and against graph_record_drift, which keeps reading
 * and writing in step with the structs. Stepping walks the node enum in declaration order from an
 * entry node and applies apply_intake_node to a running state. Every path ends in
 * build_intake_state_reply, which checks that the written state can be serialized before wrapping
 * it with the ok flag and the progress counters.
 */
#include "supervisor/intake_graph.hpp"

#include <array>

#include "core/graph_records.hpp"
#include "core/json_text.hpp"
#include "core/record_reader.hpp"

namespace talmosk::supervisor {

using core::Json;
using core::Presence;

// Declared in the enums' namespace, ahead of the field table, so the shared record reader can find
// a reader for the status and node members.
core::Result<void> read_member(IntakeStatus& out, const Json& value);
core::Result<void> read_member(IntakeNodeId& out, const Json& value);

namespace {

constexpr auto kIntakeStatusNames = core::graph_enumeration_names("IntakeStatus");
constexpr auto kIntakeNodeNames = core::graph_enumeration_names("IntakeNodeId");
// Each name table must hold exactly one name per enumerator, because names are found by indexing
// with the enum's value.
static_assert(static_cast<std::size_t>(IntakeStatus::cancelled) + 1 == kIntakeStatusNames.size());
static_assert(static_cast<std::size_t>(IntakeNodeId::complete) + 1 == kIntakeNodeNames.size());

using IntakeState = IntakeGraphState;
constexpr std::array<core::Field<IntakeState>, 8> kIntakeStateFields{{
    core::field<&IntakeState::session_id>("session_id", Presence::Required),
    core::field<&IntakeState::project_id>("project_id", Presence::Required),
    core::field<&IntakeState::status>("status", Presence::Required),
    core::field<&IntakeState::current_node>("current_node", Presence::KeyedOptional),
    core::field<&IntakeState::total_chunks>("total_chunks", Presence::Required),
    core::field<&IntakeState::processed_chunks>("processed_chunks", Presence::Required),
    core::field<&IntakeState::abort_requested>("abort_requested", Presence::Required),
    core::field<&IntakeState::worker_payload>("worker_payload", Presence::KeyedOptional),
}};
// Fails the build when the field list drifts from what graph_record_drift expects for
// IntakeGraphState.
static_assert(core::GraphRecordCheck<core::graph_record_drift(kIntakeStateFields, "IntakeGraphState")>::ok);

void apply_intake_node(IntakeGraphState& state, IntakeNodeId node) {
  // The counters only grow. A state with no chunks is given one, and processing sets processed
  // equal to total. From a fresh state, processed/total goes 0/0, then 0/1 at plan_chunks, then
  // 1/1 at process_chunks; a caller's 2/5 becomes 5/5.
  if (node == IntakeNodeId::plan_chunks && state.total_chunks == 0) state.total_chunks = 1;
  if (node == IntakeNodeId::process_chunks && state.processed_chunks < state.total_chunks) {
    state.processed_chunks = state.total_chunks;
  }
  // complete is the only node that changes status.
  if (node == IntakeNodeId::complete) state.status = IntakeStatus::completed;
}

}  // namespace

core::Result<void> read_member(IntakeStatus& out, const Json& value) {
  return core::read_variant(out, value, kIntakeStatusNames);
}
core::Result<void> read_member(IntakeNodeId& out, const Json& value) {
  return core::read_variant(out, value, kIntakeNodeNames);
}

core::Result<IntakeGraphState> read_intake_graph_state(const Json& value) {
  return core::read_record<IntakeState>(value, "IntakeGraphState", kIntakeStateFields);
}

Json write_intake_graph_state(const IntakeGraphState& state) {
  // current_node is written as null when unset, while worker_payload is left out entirely when
  // unset.
  Json out{{"session_id", state.session_id},
           {"project_id", state.project_id},
           {"status", kIntakeStatusNames[static_cast<std::size_t>(state.status)]},
           {"current_node", state.current_node ? Json(kIntakeNodeNames[static_cast<std::size_t>(*state.current_node)]) : Json()},
           {"total_chunks", state.total_chunks},
           {"processed_chunks", state.processed_chunks},
           {"abort_requested", state.abort_requested}};
  if (state.worker_payload) out["worker_payload"] = *state.worker_payload;
  return out;
}

core::Result<Json> build_intake_state_reply(const IntakeGraphState& state) {
  Json written = write_intake_graph_state(state);
  // The check runs before the reply is built, so a state that cannot be written yields only the
  // error.
  if (auto writable = core::check_json_writable(written); !writable) {
    return core::fail("intake state serialize failed: " + writable.error());
  }
  // ok is false only for failed; a cancelled or still running state answers ok true.
  return Json{{"ok", state.status != IntakeStatus::failed},
              {"state", std::move(written)},
              {"progress", {{"processedChunks", state.processed_chunks}, {"totalChunks", state.total_chunks}}}};
}

core::Result<Json> start_intake_session_state(const IntakeStartInput& input) {
  IntakeGraphState state;
  // The project id is neither trimmed nor checked, so an empty project id gives the session id
  // "intake-".
  state.session_id = "intake-" + input.project_id;
  state.project_id = input.project_id;
  return advance_intake_session_state(std::move(state), IntakeNodeId::resolve_intake_goal);
}

core::Result<Json> advance_intake_session_state(IntakeGraphState state, IntakeNodeId entry) {
  // An abort runs no node: only current_node moves to the entry, and a completed or failed status
  // is left as it is.
  if (state.abort_requested) {
    state.current_node = entry;
    if (state.status == IntakeStatus::running) state.status = IntakeStatus::cancelled;
    return build_intake_state_reply(state);
  }
  // current_node is set before the status check, so a state that is not running stops with
  // current_node at the entry. A running state always ends with current_node at complete and
  // status completed, whatever the entry.
  for (std::size_t index = static_cast<std::size_t>(entry); index < kIntakeNodeNames.size(); ++index) {
    const auto node = static_cast<IntakeNodeId>(index);
    state.current_node = node;
    if (state.status != IntakeStatus::running) break;
    apply_intake_node(state, node);
  }
  return build_intake_state_reply(state);
}

}  // namespace talmosk::supervisor
