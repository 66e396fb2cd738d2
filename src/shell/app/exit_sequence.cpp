#include "shell/app/exit_sequence.hpp"

#include "shell/commands/dispatcher.hpp"

namespace talmosk::shell {

bool run_exit_sequence(LoopbackServer& server, InvocationRouter& router, std::chrono::milliseconds grace,
                       const ExitSteps& steps) {
  server.begin_stop();
  router.stop();
  const bool commands_ended = wait_for_async_commands(grace);
  if (steps.flush_telemetry) steps.flush_telemetry();
  if (!commands_ended) return false;
  if (steps.stop_workers) steps.stop_workers();
  server.stop();
  return true;
}

}  // namespace talmosk::shell
