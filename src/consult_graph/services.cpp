#include "consult_graph/services.hpp"

namespace talmosk::consult_graph {

namespace {

thread_local const ConsultGraphServices* scoped_services = nullptr;

}  // namespace

ConsultGraphServices default_consult_graph_services() {
  return {.compile_turn = consult_compile::compile_consult_turn,
          .apply_loop_budget = [](ConsultGraphState&) -> core::Result<void> {
            return core::fail("apply_consult_loop_budget_json is not available yet.");
          }};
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
