#include "consult_graph/services.hpp"

#include "consult_compile/loop_budget.hpp"
#include "consult_graph/records.hpp"
#include "consult_graph/state.hpp"

namespace talmosk::consult_graph {

namespace {

thread_local const ConsultGraphServices* scoped_services = nullptr;

// The turn compiler's loop budget works on the JSON form of the working set:
// written out, budgeted, read back. A state without a working set is left as
// it is.
core::Result<void> apply_compiler_loop_budget(ConsultGraphState& state) {
  if (!state.worker_payload) return {};
  core::Json payload = serialize_consult_worker_payload(*state.worker_payload);
  const core::Json* settings =
      state.session_input && state.session_input->settings ? &*state.session_input->settings : nullptr;
  consult_compile::apply_consult_loop_budget_json(&payload, settings);
  core::Result<ConsultWorkerPayload> budgeted = read_consult_worker_payload(payload);
  if (!budgeted) return core::fail(budgeted.error());
  state.worker_payload = std::move(*budgeted);
  return {};
}

}  // namespace

ConsultGraphServices default_consult_graph_services() {
  return {.compile_turn = consult_compile::compile_consult_turn,
          .apply_loop_budget = apply_compiler_loop_budget};
}

const ConsultGraphServices& current_consult_graph_services() {
  static const ConsultGraphServices defaults = default_consult_graph_services();
  return scoped_services != nullptr ? *scoped_services : defaults;
}

ScopedConsultGraphServices::ScopedConsultGraphServices(const ConsultGraphServices& services)
    : previous_(scoped_services) {
  scoped_services = &services;
}

ScopedConsultGraphServices::~ScopedConsultGraphServices() { scoped_services = previous_; }

}  // namespace talmosk::consult_graph
