// tal-mosk-backend: the back-end worker sidecar. Speaks the worker line
// protocol on standard input and output (backend_worker/worker_server.hpp);
// standard output carries protocol lines only, diagnostics go to standard
// error. Exits 0 when the host closes standard input, 1 when reading or
// writing the protocol failed.
#include <unistd.h>

#include <csignal>

#include "backend_worker/worker_server.hpp"

int main() {
  // A host that has gone away must make a write fail, not kill the worker
  // before it can log why it stops.
  std::signal(SIGPIPE, SIG_IGN);
  talmosk::backend_worker::WorkerServer server(STDIN_FILENO, STDOUT_FILENO);
  return server.run();
}
