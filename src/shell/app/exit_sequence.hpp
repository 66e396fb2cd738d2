// The studio's way out, once a stop was asked for (SIGINT, SIGTERM, the
// page's Close): the steps in their order, apart from the process.
//
//   1. The loopback server takes no new invoke (each is answered "The studio
//      is shutting down." and runs nothing) and frees its port at once.
//   2. The router rejects the invocations still queued for its thread
//      ("Application is shutting down.": none of them has run) and finishes
//      the one in progress.
//   3. The async command tasks under way are waited for, at most `grace`:
//      each answers its real outcome on its own connection.
//   4. The telemetry is flushed (its own limit bounds it) and the workers
//      stop; then the server lets its connections go.
// When a command is still running after `grace`, steps 4's worker stop and
// the server's stop are left out: the caller ends the process, and that
// command's connection closes unanswered rather than with a failure the
// command may yet belie. No step answers a command's invocation itself.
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
