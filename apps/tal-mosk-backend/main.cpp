// The back-end worker sidecar. Its line protocol arrives with the worker
// bridge; until then it refuses to run rather than pretend to serve.
#include "core/log.hpp"

int main() {
  talmosk::core::log_line("backend worker: not available yet");
  return 1;
}
