// tal-mosk-backend: the back-end worker sidecar. Speaks the worker line
// protocol on standard input and output (backend_worker/worker_server.hpp);
// standard output carries protocol lines only, diagnostics go to standard
// error. Exits 0 when the host closes standard input, 1 when reading or
// writing the protocol failed.
#include <unistd.h>

#include <csignal>

#include "backend_worker/worker_server.hpp"
#include "batch_queue/batch_methods.hpp"
#include "chapters/chapter_storage_methods.hpp"
#include "chat/chat_methods.hpp"
#include "proposals/proposal_methods.hpp"
#include "publication/publication_methods.hpp"
#include "production_preview/preview_methods.hpp"
#include "supervisor/creation_run_plan.hpp"

int main() {
  // A host that has gone away must make a write fail, not kill the worker
  // before it can log why it stops.
  std::signal(SIGPIPE, SIG_IGN);
  talmosk::chapters::worker::register_worker_methods();
  talmosk::proposals::worker::register_worker_methods();
  talmosk::batch_queue::worker::register_worker_methods();
  talmosk::production_preview::worker::register_worker_methods();
  talmosk::chat::worker::register_worker_methods();
  talmosk::publication::worker::register_worker_methods();
  talmosk::supervisor::worker::register_worker_methods();
  talmosk::backend_worker::WorkerServer server(STDIN_FILENO, STDOUT_FILENO);
  return server.run();
}
