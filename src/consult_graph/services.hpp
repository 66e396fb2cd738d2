// The operations of other modules that consult node bodies call and that a
// caller may replace: the turn compiler and the consult-loop token budget.
// A run uses the services in force on its thread: the defaults, or those of
// the innermost ScopedConsultGraphServices alive on that thread (tests feed
// a compiled turn this way without the real compiler).
#pragma once

#include <functional>
#include <string_view>

#include "consult_compile/session_input.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::consult_graph {

struct ConsultGraphState;

struct ConsultGraphServices {
  // Compiles a turn into its provider-bound document.
  std::function<core::Result<core::Json>(const consult_compile::ConsultSessionStartInput&, std::string_view run_id)>
      compile_turn;
  // Fits the precompiled messages into the consult-loop token budget and
  // records `consultGraphLoopRebudget` in the working set.
  std::function<core::Result<void>(ConsultGraphState&)> apply_loop_budget;
};

// compile_consult_turn, and the loop budget of the turn compiler.
ConsultGraphServices default_consult_graph_services();

// The services in force on this thread.
const ConsultGraphServices& current_consult_graph_services();

// Puts `services` in force on this thread for the scope's life; scopes nest.
// `services` must outlive the scope, which must end on the thread that made it.
class ScopedConsultGraphServices {
 public:
  explicit ScopedConsultGraphServices(const ConsultGraphServices& services);
  ~ScopedConsultGraphServices();
  ScopedConsultGraphServices(const ScopedConsultGraphServices&) = delete;
  ScopedConsultGraphServices& operator=(const ScopedConsultGraphServices&) = delete;

 private:
  const ConsultGraphServices* previous_;
};

}  // namespace talmosk::consult_graph
