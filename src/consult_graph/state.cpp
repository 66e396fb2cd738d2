/*
 * Creates consult session states, stamps milestones onto their trace, and converts states to and
 * from JSON. kStateFields lists the fourteen members in written order with their presence rules.
 * The record reader uses that one table for both the object form and the array form. A new state's
 * run id comes from the clock: a 128-bit nanosecond count rendered as lower-case hex. A milestone
 * takes its round from provider_round at the moment it is recorded, so a caller must advance the
 * round before recording a milestone that belongs to the new round.
 */
#include "consult_graph/state.hpp"

#include <array>
#include <chrono>

#include "core/clock.hpp"
#include "core/graph_records.hpp"
#include "core/record_reader.hpp"

namespace talmosk::consult_graph {

using core::Json;
using core::Presence;

namespace {

using S = ConsultGraphState;
// The row order is the array form's element order: element i of an array fills the i-th row.
// Reordering or inserting rows changes how existing array documents are read. The check below runs
// at compile time, so a table that fails it stops the build.
constexpr std::array<core::Field<S>, 14> kStateFields{{
    core::field<&S::session_id>("session_id", Presence::Required),
    core::field<&S::project_id>("project_id", Presence::Required),
    core::field<&S::thread_id>("thread_id", Presence::Required),
    core::field<&S::run_id>("run_id", Presence::Required),
    core::field<&S::status>("status", Presence::Required),
    core::field<&S::current_node>("current_node", Presence::KeyedOptional),
    core::field<&S::provider_round>("provider_round", Presence::Required),
    core::field<&S::pending_consult_provider>("pending_consult_provider", Presence::KeyedOptional),
    core::field<&S::pending_structured_output_retry>("pending_structured_output_retry", Presence::KeyedOptional),
    core::field<&S::continuation>("continuation", Presence::KeyedOptional),
    core::field<&S::abort_requested>("abort_requested", Presence::Required),
    core::field<&S::trace>("trace", Presence::Required),
    core::field<&S::session_input>("session_input", Presence::KeyedOptional),
    core::field<&S::worker_payload>("worker_payload", Presence::KeyedOptional),
}};
static_assert(core::GraphRecordCheck<core::graph_record_drift(kStateFields, "ConsultGraphState")>::ok);

// 128 bits so no clock reading overflows (a GCC extension, named once).
__extension__ using Uint128 = unsigned __int128;

// Nanoseconds since the epoch, 0 before it.
Uint128 epoch_nanoseconds() {
  // A clock set before the epoch gives a negative count, which yields 0 and so the all-zero run
  // id.
  const auto since = core::now().time_since_epoch();
  if (since.count() < 0) return 0;
  // The count is split into whole seconds plus a nanosecond remainder and recombined in 128 bits,
  // which cannot overflow. For example, 1.5 s gives 1 and 500000000, so the result is 1500000000.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return static_cast<Uint128>(seconds.count()) * 1000000000u +
         static_cast<Uint128>(rest.count());
}

// Each step prepends the lowest hex digit and shifts it off, so 0 yields an empty string that the
// padding then fills. For example, 0x1f gives "1f", which is padded to "000000000000001f". A value
// longer than min_digits keeps all of its digits.
std::string lower_hex(Uint128 value, std::size_t min_digits) {
  std::string digits;
  while (value != 0) {
    digits.insert(digits.begin(), "0123456789abcdef"[static_cast<unsigned>(value & 0xF)]);
    value >>= 4;
  }
  if (digits.size() < min_digits) digits.insert(0, min_digits - digits.size(), '0');
  return digits;
}

// An absent member is written as null, so its key is still present in the output.
template <class T, class Writer>
Json optional_record(const std::optional<T>& value, Writer writer) {
  return value ? writer(*value) : Json(nullptr);
}

}  // namespace

std::string new_consult_run_id() { return "consult-" + lower_hex(epoch_nanoseconds(), 16); }

ConsultGraphState new_consult_graph_state(std::string session_id, consult_compile::ConsultSessionStartInput input) {
  ConsultGraphState state;
  state.session_id = std::move(session_id);
  // The project and thread ids are copied before the input is moved into session_input; after the
  // move these strings would have unspecified contents.
  state.project_id = input.project_id;
  state.thread_id = input.thread_id;
  state.run_id = new_consult_run_id();
  state.session_input = std::move(input);
  return state;
}

void record_consult_milestone(ConsultGraphState& state, ConsultNodeId node, ConsultTraceMilestoneStatus status,
                              std::optional<std::string> detail) {
  // The round is the state's provider round at the time of the call, not the round the node was
  // started in.
  state.trace.node_milestones.push_back({.node = node,
                                         .round = state.provider_round,
                                         .status = status,
                                         .at = core::get_unix_time_ms(),
                                         .detail = std::move(detail)});
}

bool is_terminal(ConsultStatus status) {
  return status == ConsultStatus::completed || status == ConsultStatus::failed || status == ConsultStatus::cancelled;
}

ConsultWorkerPayload& ensure_worker_payload(ConsultGraphState& state) {
  if (!state.worker_payload) state.worker_payload.emplace();
  return *state.worker_payload;
}

core::Result<Json> serialize_consult_graph_state(const ConsultGraphState& state) {
  Json out = {
      {"session_id", state.session_id},
      {"project_id", state.project_id},
      {"thread_id", state.thread_id},
      {"run_id", state.run_id},
      {"status", to_name(state.status)},
      {"current_node", state.current_node ? Json(consult_node_name(*state.current_node)) : Json(nullptr)},
      {"provider_round", state.provider_round},
      {"pending_consult_provider", optional_record(state.pending_consult_provider, write_consult_provider_defer)},
      {"pending_structured_output_retry",
       optional_record(state.pending_structured_output_retry, write_consult_provider_defer)},
      {"continuation", optional_record(state.continuation, write_consult_continuation)},
      {"abort_requested", state.abort_requested},
      {"trace", write_consult_trace(state.trace)},
  };
  // Unlike the four optional members above, these two keys are omitted entirely when absent.
  if (state.session_input) out["session_input"] = write_consult_session_start_input(*state.session_input);
  if (state.worker_payload) out["worker_payload"] = serialize_consult_worker_payload(*state.worker_payload);
  return out;
}

core::Result<ConsultGraphState> deserialize_consult_graph_state(const Json& value) {
  // Both paths end in the same read_record call with the same table, which reads an object by key
  // and an array by position.
  if (value.is_array()) return deserialize_consult_graph_state_array(value);
  return core::read_record<ConsultGraphState>(value, "ConsultGraphState", kStateFields);
}

core::Result<ConsultGraphState> deserialize_consult_graph_state_array(const Json& value) {
  return core::read_record<ConsultGraphState>(value, "ConsultGraphState", kStateFields);
}

}  // namespace talmosk::consult_graph
