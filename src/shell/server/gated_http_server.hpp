// The HTTP library's server driven by the connection gate instead of its own
// accept loop.
//
// The gate (connection_gate.hpp) owns the listening socket and hands over
// connections whose request head has arrived; serve_gated() runs exactly one
// request of such a connection through the library (routing, handlers,
// errors) and keeps what it read beyond that request for the next one. The
// library still needs its own accept loop running to consider itself
// running (content providers stop otherwise), so run_idle() runs that loop on
// a Unix socket that has no name: nobody can connect to it, and stop() ends
// it as usual.
//
// Handlers are registered on the object as on any httplib::Server before
// run_idle(). serve_gated() may be called from many threads at once.
#pragma once

#include <httplib.h>

#include "core/result.hpp"
#include "runtime/worker_process.hpp"
#include "shell/server/connection_gate.hpp"

namespace talmosk::shell {

class GatedHttpServer : public httplib::Server {
 public:
  // Prepares the nameless socket for run_idle(). Call once, before it.
  core::Result<void> prepare_idle_loop();

  // The library's accept loop on the nameless socket, until stop(). Blocks.
  bool run_idle() { return listen_after_bind(); }

  // Serves one request of `connection`; answers true when the connection
  // may carry another. Reads and writes give up after `io_timeout` without
  // progress, and reading the request gives up `read_deadline` after it
  // began however steadily its bytes arrive, so a peer that trickles a body
  // cannot hold the worker for longer.
  bool serve_gated(GateConnection& connection, std::chrono::milliseconds io_timeout,
                   std::chrono::milliseconds read_deadline);

  // Called by a handler: the connection of the request being served closes
  // after its response (the library only closes when the client asks). A
  // handler that answers without reading the request's body needs it, as the
  // next request would be read from that body.
  static void close_connection_after_response();
};

// A listening socket on 127.0.0.1:`port` (0: any free port), close-on-exec,
// with SO_REUSEADDR and without SO_REUSEPORT (with which a second server of
// the same user could bind this very port and take half the connections).
// Answers the socket and the port it got.
core::Result<std::pair<runtime::UniqueFd, int>> listen_on_loopback(int port);

}  // namespace talmosk::shell
