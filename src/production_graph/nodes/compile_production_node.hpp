// Node `compile_production`: checks that the bible snapshots a project run
// needs are loaded, then has the production prompt compiled through the
// back-end worker and adopts the compiled state. Its failures (missing
// snapshots, a failed compile) set the status to failed with a failed
// milestone; it never returns an error. Runs on the run's thread.
#pragma once

#include "core/json.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// `step_input` is the node step's {"context": {...}}; its `context` goes to
// the worker as the compile context.
void run_compile_production_node(ProductionGraphState& state, const core::Json& step_input);

}  // namespace talmosk::production_graph
