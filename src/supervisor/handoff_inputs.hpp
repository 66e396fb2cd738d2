// The supervisor's requests as records: the hand-off dispatch request with
// its readiness flags, the observed outcome of a child graph and the
// confirmation of a pending guarded call, each read from the command's one
// JSON `input` by the shared record reader (object or array form; unknown
// members skipped; faults named by "struct <Record>"), and the kinds of child
// graph a hand-off goes to.
//
// Pure functions; safe from any thread. Reading never changes the value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::supervisor {

// The child graph that takes a hand-off, written as its lower-case name.
enum class ChildGraphKind { production, consult, proposal_promotion, intake, publishing, maintenance };

std::string_view child_graph_kind_name(ChildGraphKind kind);
std::optional<ChildGraphKind> child_graph_kind_named(std::string_view name);

// What the page knows of the project's readiness; each flag true, false or
// not given (null or missing).
struct SupervisorReadinessInputNative {
  std::optional<bool> missing_source;
  std::optional<bool> missing_provider;
  std::optional<bool> missing_bibles;
  std::optional<bool> missing_proposal;
  std::optional<bool> source_drift;
  std::optional<bool> queue_paused;
  std::optional<bool> budget_impossible;
};

struct SupervisorHandoffDispatchInputNative {
  std::string entry_point;
  std::optional<std::string> task;
  std::optional<std::string> consult_parent_run_id;
  SupervisorReadinessInputNative readiness;
  core::Json scope;  // any value, null included; required to be present
};

struct SupervisorHandoffObserveInputNative {
  std::string parent_run_id;
  std::string status;
  std::optional<std::string> child_run_id;
};

struct SupervisorConfirmPendingInputNative {
  std::string confirm_id;
};

core::Result<SupervisorHandoffDispatchInputNative> read_supervisor_dispatch_input(const core::Json& value);
core::Result<SupervisorHandoffObserveInputNative> read_supervisor_observe_input(const core::Json& value);
core::Result<SupervisorConfirmPendingInputNative> read_supervisor_confirm_input(const core::Json& value);

// The dispatch request as the pipeline sees it: exactly {"entryPoint",
// "task" (or null), "consultParentRunId" (or null), "readiness" (all seven
// flags, each true, false or null), "scope" (a copy)}.
core::Json write_supervisor_dispatch_input(const SupervisorHandoffDispatchInputNative& input);

}  // namespace talmosk::supervisor
