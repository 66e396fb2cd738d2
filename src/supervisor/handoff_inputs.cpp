/*
 * Reads and writes the supervisor's hand-off records through field tables. Each table maps a
 * native struct member to its JSON key with a presence rule, and read_record checks a JSON value
 * against that table. The static_asserts compare each table, and the ChildGraphKind name list,
 * with the graph records at compile time, so a table that drifts stops the build. The readiness
 * record nests inside the dispatch record through read_member, and write_supervisor_dispatch_input
 * turns a read dispatch record back into JSON.
 */
#include "supervisor/handoff_inputs.hpp"

#include <algorithm>
#include <array>

#include "core/graph_records.hpp"
#include "core/record_reader.hpp"

namespace talmosk::supervisor {

using core::Json;
using core::Presence;

core::Result<void> read_member(SupervisorReadinessInputNative& out, const Json& value);

namespace {

// Names are indexed by enumerator value; the assert ties the last enumerator, maintenance, to the
// list length, so indexing by any declared kind stays in range.
constexpr auto kKindNames = core::graph_enumeration_names("ChildGraphKind");
static_assert(static_cast<std::size_t>(ChildGraphKind::maintenance) + 1 == kKindNames.size());

using Readiness = SupervisorReadinessInputNative;
// All seven readiness flags are KeyedOptional and held as optionals, which write back as null when
// empty.
constexpr std::array<core::Field<Readiness>, 7> kReadinessFields{{
    core::field<&Readiness::missing_source>("missingSource", Presence::KeyedOptional),
    core::field<&Readiness::missing_provider>("missingProvider", Presence::KeyedOptional),
    core::field<&Readiness::missing_bibles>("missingBibles", Presence::KeyedOptional),
    core::field<&Readiness::missing_proposal>("missingProposal", Presence::KeyedOptional),
    core::field<&Readiness::source_drift>("sourceDrift", Presence::KeyedOptional),
    core::field<&Readiness::queue_paused>("queuePaused", Presence::KeyedOptional),
    core::field<&Readiness::budget_impossible>("budgetImpossible", Presence::KeyedOptional),
}};
static_assert(core::GraphRecordCheck<core::graph_record_drift(kReadinessFields, "SupervisorReadinessInputNative")>::ok);

using Dispatch = SupervisorHandoffDispatchInputNative;
// entryPoint, readiness and scope are required; task and consultParentRunId may be absent.
constexpr std::array<core::Field<Dispatch>, 5> kDispatchFields{{
    core::field<&Dispatch::entry_point>("entryPoint", Presence::Required),
    core::field<&Dispatch::task>("task", Presence::KeyedOptional),
    core::field<&Dispatch::consult_parent_run_id>("consultParentRunId", Presence::KeyedOptional),
    core::field<&Dispatch::readiness>("readiness", Presence::Required),
    core::field<&Dispatch::scope>("scope", Presence::Required),
}};
static_assert(core::GraphRecordCheck<core::graph_record_drift(kDispatchFields, "SupervisorHandoffDispatchInputNative")>::ok);

using Observe = SupervisorHandoffObserveInputNative;
// parentRunId and status are required; childRunId may be absent.
constexpr std::array<core::Field<Observe>, 3> kObserveFields{{
    core::field<&Observe::parent_run_id>("parentRunId", Presence::Required),
    core::field<&Observe::status>("status", Presence::Required),
    core::field<&Observe::child_run_id>("childRunId", Presence::KeyedOptional),
}};
static_assert(core::GraphRecordCheck<core::graph_record_drift(kObserveFields, "SupervisorHandoffObserveInputNative")>::ok);

using Confirm = SupervisorConfirmPendingInputNative;
constexpr std::array<core::Field<Confirm>, 1> kConfirmFields{{
    core::field<&Confirm::confirm_id>("confirmId", Presence::Required),
}};
static_assert(core::GraphRecordCheck<core::graph_record_drift(kConfirmFields, "SupervisorConfirmPendingInputNative")>::ok);

// An empty flag becomes null, so its key stays present in the written readiness object.
Json flag_json(const std::optional<bool>& flag) { return flag ? Json(*flag) : Json(); }

}  // namespace

// Found by argument-dependent lookup when the dispatch record reads its
// "readiness" member.
core::Result<void> read_member(SupervisorReadinessInputNative& out, const Json& value) {
  return core::read_record_into(out, value, "SupervisorReadinessInputNative", kReadinessFields);
}

// No bounds check is made: the kind must be a declared enumerator.
std::string_view child_graph_kind_name(ChildGraphKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<ChildGraphKind> child_graph_kind_named(std::string_view name) {
  // An exact, case-sensitive match is needed; the name's position in the list becomes the
  // enumerator, so the first name maps to value 0.
  const auto found = std::find(kKindNames.begin(), kKindNames.end(), name);
  if (found == kKindNames.end()) return std::nullopt;
  return static_cast<ChildGraphKind>(found - kKindNames.begin());
}

core::Result<SupervisorHandoffDispatchInputNative> read_supervisor_dispatch_input(const Json& value) {
  return core::read_record<Dispatch>(value, "SupervisorHandoffDispatchInputNative", kDispatchFields);
}

core::Result<SupervisorHandoffObserveInputNative> read_supervisor_observe_input(const Json& value) {
  return core::read_record<Observe>(value, "SupervisorHandoffObserveInputNative", kObserveFields);
}

core::Result<SupervisorConfirmPendingInputNative> read_supervisor_confirm_input(const Json& value) {
  return core::read_record<Confirm>(value, "SupervisorConfirmPendingInputNative", kConfirmFields);
}

Json write_supervisor_dispatch_input(const SupervisorHandoffDispatchInputNative& input) {
  // Every key is written, absent optionals as null, so the output always has the same shape
  // whatever the input left out.
  const Readiness& flags = input.readiness;
  return Json{{"entryPoint", input.entry_point},
              {"task", input.task ? Json(*input.task) : Json()},
              {"consultParentRunId", input.consult_parent_run_id ? Json(*input.consult_parent_run_id) : Json()},
              {"readiness",
               {{"missingSource", flag_json(flags.missing_source)},
                {"missingProvider", flag_json(flags.missing_provider)},
                {"missingBibles", flag_json(flags.missing_bibles)},
                {"missingProposal", flag_json(flags.missing_proposal)},
                {"sourceDrift", flag_json(flags.source_drift)},
                {"queuePaused", flag_json(flags.queue_paused)},
                {"budgetImpossible", flag_json(flags.budget_impossible)}}},
              {"scope", input.scope}};
}

}  // namespace talmosk::supervisor
