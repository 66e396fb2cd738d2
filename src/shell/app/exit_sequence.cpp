#include "shell/app/exit_sequence.hpp"

#include "core/log.hpp"
#include "project_host/files/project_write_gate.hpp"
#include "shell/commands/dispatcher.hpp"

namespace talmosk::shell {
namespace {

// The end of an exit whose commands did not all end.
void answer_commands_left(LoopbackServer& server, std::chrono::milliseconds limit) {
  // No write begins any more; once the ones admitted before the stop are
  // done, a command still running can write nothing, so the shutdown answer
  // is true of it.
  if (!project_host::wait_for_project_writes(limit)) {
    core::log_linef("The exit left {} commands unanswered: a project write did not end in time.",
                    async_commands_running());
    return;
  }
  server.stop();
}

}  // namespace

bool run_exit_sequence(LoopbackServer& server, InvocationRouter& router, std::chrono::milliseconds grace,
                       const ExitSteps& steps) {
  server.begin_stop();
  // Closed before the router's command in progress is waited for: a command
  // queued on a document lock behind another is refused rather than waited out.
  project_host::close_project_writes();
  router.stop();
  const bool commands_ended = wait_for_async_commands(grace);
  if (!commands_ended) answer_commands_left(server, grace);
  if (steps.flush_telemetry) steps.flush_telemetry();
  if (!commands_ended) return false;
  if (steps.stop_workers) steps.stop_workers();
  server.stop();
  return true;
}

}  // namespace talmosk::shell
