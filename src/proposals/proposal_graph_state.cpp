/*
 * Converts a ProposalGraphState to and from JSON, and gives the two enumerations their wire names.
 * Both enumerations take their name lists from core::graph_enumeration_names. Static asserts tie
 * each list's length to the last enumerator, so a name list cannot fall out of step with its
 * enumeration without the build failing. Writing is hand-built in serialize_proposal_graph_state,
 * while reading goes through core::read_record with the kStateFields table, so the keys the writer
 * emits must match that table. A static assert over core::graph_record_drift compares the table
 * with the record named ProposalGraphState.
 */
#include "proposals/proposal_graph_state.hpp"

#include <array>

#include "core/graph_records.hpp"
#include "core/record_reader.hpp"

namespace talmosk::proposals {
namespace {

using core::Json;
using core::Presence;

// Both to_name and read_variant index this list by the enumerator's underlying value, so the names
// must follow the enumerators' declaration order.
constexpr auto kStatusNames = core::graph_enumeration_names("ProposalPromotionStatus");
constexpr auto kNodeNames = core::graph_enumeration_names("ProposalNodeId");
// Each C++ enumeration ends where its list of names ends.
static_assert(static_cast<std::size_t>(ProposalPromotionStatus::blocked) + 1 == kStatusNames.size());
static_assert(static_cast<std::size_t>(ProposalNodeId::complete) + 1 == kNodeNames.size());
// Also ties the node list to kProposalNodeCount, so the header's count of ten stays in step with
// the names.
static_assert(kNodeNames.size() == kProposalNodeCount);

using S = ProposalGraphState;
// One entry per state member, and the array size of 18 must equal the member count.
// diff_cache_invalidate is the only Presence::Optional entry, so a state read without that key is
// still accepted.
constexpr std::array<core::Field<S>, 18> kStateFields{{
    core::field<&S::session_id>("session_id", Presence::Required),
    core::field<&S::project_id>("project_id", Presence::Required),
    core::field<&S::proposal_id>("proposal_id", Presence::Required),
    core::field<&S::promotion_kind>("promotion_kind", Presence::Required),
    core::field<&S::status>("status", Presence::Required),
    core::field<&S::current_node>("current_node", Presence::KeyedOptional),
    core::field<&S::source_drift_detected>("source_drift_detected", Presence::Required),
    core::field<&S::human_gate_confirmed>("human_gate_confirmed", Presence::Required),
    core::field<&S::apply_confirmed>("apply_confirmed", Presence::Required),
    core::field<&S::abort_requested>("abort_requested", Presence::Required),
    core::field<&S::blocking_reason>("blocking_reason", Presence::KeyedOptional),
    core::field<&S::project_path>("project_path", Presence::KeyedOptional),
    core::field<&S::proposal_relative_path>("proposal_relative_path", Presence::KeyedOptional),
    core::field<&S::promote_reason>("promote_reason", Presence::KeyedOptional),
    core::field<&S::accept_edit>("accept_edit", Presence::KeyedOptional),
    core::field<&S::diff_cache_invalidate>("diff_cache_invalidate", Presence::Optional),
    core::field<&S::apply_result>("apply_result", Presence::KeyedOptional),
    core::field<&S::worker_payload>("worker_payload", Presence::KeyedOptional),
}};
static_assert(core::GraphRecordCheck<core::graph_record_drift(kStateFields, "ProposalGraphState")>::ok);

// The key is added only when the optional holds a value, so absent members are left out of the
// object rather than written as null.
template <class T>
void put_present(Json& out, std::string_view key, const std::optional<T>& value) {
  if (value) out[std::string(key)] = *value;
}

}  // namespace

// The enumerator's value is the index, so only declared enumerators have a name.
std::string_view to_name(ProposalPromotionStatus value) { return kStatusNames[static_cast<std::size_t>(value)]; }
std::string_view to_name(ProposalNodeId value) { return kNodeNames[static_cast<std::size_t>(value)]; }

// Maps a wire name back to its enumerator through the same table, so writing and reading use one
// spelling.
core::Result<void> read_member(ProposalPromotionStatus& out, const Json& value) {
  return core::read_variant(out, value, kStatusNames);
}
core::Result<void> read_member(ProposalNodeId& out, const Json& value) {
  return core::read_variant(out, value, kNodeNames);
}

// Copies the input's identity fields and its optional text and edit fields.
// supervisor_parent_run_id, compare_draft and suggested_text are not carried over. status,
// current_node, the gates and the flags keep their member defaults: running, no node, and false.
ProposalGraphState new_proposal_graph_state(std::string session_id, const ProposalSessionStartInput& input) {
  ProposalGraphState state;
  state.session_id = std::move(session_id);
  state.project_id = input.project_id;
  state.proposal_id = input.proposal_id;
  state.promotion_kind = input.promotion_kind;
  state.blocking_reason = input.blocking_reason;
  state.project_path = input.project_path;
  state.proposal_relative_path = input.proposal_relative_path;
  state.promote_reason = input.promote_reason;
  state.accept_edit = input.accept_edit;
  return state;
}

// status and current_node go out by wire name, and current_node is written as JSON null when it is
// unset.
Json serialize_proposal_graph_state(const ProposalGraphState& state) {
  Json out{{"session_id", state.session_id},
           {"project_id", state.project_id},
           {"proposal_id", state.proposal_id},
           {"promotion_kind", state.promotion_kind},
           {"status", to_name(state.status)},
           {"current_node", state.current_node ? Json(to_name(*state.current_node)) : Json(nullptr)},
           {"source_drift_detected", state.source_drift_detected},
           {"human_gate_confirmed", state.human_gate_confirmed},
           {"apply_confirmed", state.apply_confirmed},
           {"abort_requested", state.abort_requested},
           {"diff_cache_invalidate", state.diff_cache_invalidate}};
  put_present(out, "blocking_reason", state.blocking_reason);
  put_present(out, "project_path", state.project_path);
  put_present(out, "proposal_relative_path", state.proposal_relative_path);
  put_present(out, "promote_reason", state.promote_reason);
  put_present(out, "accept_edit", state.accept_edit);
  put_present(out, "apply_result", state.apply_result);
  put_present(out, "worker_payload", state.worker_payload);
  return out;
}

// Each key is checked against kStateFields, and the two enumerations are read through the
// read_member overloads above.
core::Result<ProposalGraphState> deserialize_proposal_graph_state(const Json& value) {
  return core::read_record<ProposalGraphState>(value, "ProposalGraphState", kStateFields);
}

}  // namespace talmosk::proposals
