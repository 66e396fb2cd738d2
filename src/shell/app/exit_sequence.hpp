// The studio's way out, once a stop was asked for (SIGINT, SIGTERM, the
// page's Close): the steps in their order, apart from the process.
//
//   1. The loopback server takes no new invoke (each is answered "The studio
//      is shutting down." and runs nothing) and frees its port at once.
//   2. No project write begins any more (project_write_gate.hpp): a command
//      that reaches its first write from now on is refused with the same
//      text and writes nothing; a write already begun runs to its end.
//   3. The router rejects the invocations still queued for its thread (the
//      same text: none of them has run) and finishes the one in progress.
//   4. The async command tasks under way are waited for, at most `grace`:
//      each answers its real outcome on its own connection.
//   5. The telemetry is flushed (its own limit bounds it) and the workers
//      stop; then the server lets its connections go.
// When a command is still running after `grace` (a model call), the writes
// begun before the stop are waited for (at most `grace` again); then every
// invoke still waiting is answered "The studio is shutting down." before its
// connection closes, which is true of it since it can write nothing more.
// The worker stop is left out and the caller ends the process. Only when a
// write itself does not end in time are those connections left unanswered,
// rather than answered with a failure the write may yet belie.
//
// Call once, from the thread that waited for the stop.
#pragma once

#include <chrono>
#include <functional>

#include "shell/app/invocation_router.hpp"
#include "shell/server/loopback_server.hpp"

namespace talmosk::shell {

struct ExitSteps {
  std::function<void()> flush_telemetry;  // bounded by the telemetry's own limit
  std::function<void()> stop_workers;
};

// Runs the steps above; true when every command ended within `grace`.
bool run_exit_sequence(LoopbackServer& server, InvocationRouter& router, std::chrono::milliseconds grace,
                       const ExitSteps& steps);

}  // namespace talmosk::shell
