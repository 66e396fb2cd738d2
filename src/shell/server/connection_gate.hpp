// The gate in front of the loopback server's workers: no connection reaches
// a worker before its whole request head has arrived.
//
// Every local program can connect to the loopback port. A peer that opens
// connections and sends their heads a byte at a time, or nothing at all,
// must not hold the threads that answer the page. So one gate thread
// accepts every connection and reads request heads itself, without
// blocking; a connection is handed on only once its head is complete
// ("\r\n\r\n"), into one of two lanes with threads of their own: event
// streams (which a worker keeps until they end) and every other request.
// After a request a connection that may carry another goes back to the gate
// to wait for its next head, so an idle keep-alive connection holds no
// worker either.
//
// Bounds: a head must be complete within `head_deadline` of the connection
// arriving at the gate (or coming back to it); at most `max_waiting_heads`
// connections wait for their heads, and a new one beyond that pushes out the
// one that has waited longest (slow peers are the old ones). A head larger
// than `max_head_bytes` is handed on as it is, for the server to refuse.
//
// Threads: the gate thread and the lanes' workers belong to the gate; stop()
// (or the destructor) closes the listener and every waiting connection and
// joins them all once the requests being served have ended; the caller makes
// those end first. Public members are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "runtime/worker_process.hpp"

namespace talmosk::shell {

// One accepted connection and the bytes read from it but not yet consumed.
struct GateConnection {
  runtime::UniqueFd socket;
  std::string pending;
};

enum class GateLane { Requests, Streams };

struct ConnectionGateOptions {
  std::size_t request_workers = 64;
  std::size_t stream_workers = 64;
  std::size_t max_waiting_heads = 256;
  std::chrono::milliseconds head_deadline = std::chrono::seconds(10);
  std::size_t max_head_bytes = 64u << 10;
  // The lane of a connection whose head (its first bytes) is complete.
  std::function<GateLane(std::string_view head)> lane;
  // Serves one request of the connection on a lane's worker; answers true
  // when the connection may carry another request. Required.
  std::function<bool(GateConnection& connection)> serve;
};

class ConnectionGate {
 public:
  // Takes `listener`, a bound and listening socket, and starts the gate
  // thread and the lanes' workers.
  static core::Result<std::unique_ptr<ConnectionGate>> start(runtime::UniqueFd listener,
                                                             ConnectionGateOptions options);

  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Closes the listening socket, so the port is free for another program at
  // once, and returns once it is closed; connections already accepted are
  // still served. Idempotent.
  void close_listener();

  // Closes the listener and the waiting connections, lets the lanes finish
  // the requests they serve, and joins every thread. Idempotent.
  void stop();

 private:
  struct Impl;
  explicit ConnectionGate(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talmosk::shell
