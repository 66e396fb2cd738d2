// The loopback web server that stands in for the desktop web view.
//
// It listens on 127.0.0.1 only and serves three things:
//   GET  /...               the embedded front end, every unknown address
//                           answering the page; "/?token=<t>" with the launch
//                           token (or an unspent one-time code) sets the
//                           session cookie and redirects to "/";
//   POST /__shell/invoke    {"cmd": name, "args": {...}} handed to the sink as
//                           an Invocation; answers 200 with {"ok": true,
//                           "value": v} or {"ok": false, "error": text};
//   GET  /__shell/events    server-sent events from the event bus.
// Every /__shell/ request passes the ShellAccessGuard first (refusals are 403
// with {"ok": false, "error": text}); no CORS header is ever sent.
//
// No connection reaches a worker before its whole request head has arrived
// (connection_gate.hpp): a peer that trickles its head, or sends nothing,
// holds no worker, and waits a bounded time among a bounded number of such
// connections. Invokes and pages are served by one pool of workers, event
// streams by another, so open streams never starve the page's invokes. A
// worker stays with an invoke until its command answers and with an event
// stream until it ends; between requests a keep-alive connection waits at
// the gate, not on a worker. The server owns its
// threads; stop() (or the destructor) ends the listener, every event stream
// and every wait for an answer before it returns. Public members are safe to
// call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "shell/server/embedded_assets.hpp"
#include "shell/commands/invocation.hpp"

namespace talmosk::shell {

// Receives every invocation; it must answer the reply channel exactly once,
// on any thread, or drop it (which answers with an error). Called on the HTTP
// worker that received the request, concurrently with other calls.
using InvocationSink = std::function<void(Invocation)>;

struct LoopbackServerOptions {
  int port = 0;                                  // 0: any free port
  std::string token{};                           // empty: a fresh one
  InvocationSink sink{};                         // required
  const AssetTable* assets = nullptr;            // null: the studio's own front end
  std::size_t max_request_bytes = 64u << 20;     // larger bodies answer 413
  std::size_t worker_threads = 64;               // invokes and pages
  std::size_t stream_threads = 64;               // event streams, apart from the workers above
  std::size_t max_waiting_heads = 256;           // connections still sending their request head
  std::chrono::milliseconds head_deadline = std::chrono::seconds(10);  // for a whole request head
  std::chrono::milliseconds request_deadline = std::chrono::seconds(30);  // for reading a whole request body
  std::chrono::milliseconds heartbeat_interval = std::chrono::seconds(15);
  std::size_t max_event_backlog_bytes = 16u << 20;  // per stream; beyond it the stream ends
};

class LoopbackServer {
 public:
  // Binds 127.0.0.1:<port> and starts accepting. Fails when the port cannot be
  // bound or the options lack a sink.
  static core::Result<std::unique_ptr<LoopbackServer>> start(LoopbackServerOptions options);

  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  const std::string& token() const;

  // "http://127.0.0.1:<port>"
  std::string origin() const;

  // The address that opens the studio: origin() + "/?token=" + token().
  std::string launch_url() const;

  // An address that opens the studio once: origin() + "/?token=" + a fresh
  // one-time code, void after its first exchange for a session cookie. The
  // address to hand to the browser, through a LaunchPage (launch_page.hpp):
  // never on a command line, which every local user can read.
  std::string one_time_launch_url();

  // The first step of an exit: from now on every new invoke (and event
  // stream) is answered 503 "The studio is shutting down." without reaching
  // the sink, so it runs nothing; every event stream ends; and the listening
  // port is closed before this returns, so a new launch can take it at once.
  // Invokes already handed to the sink keep their connections and get their
  // command's own answer. Idempotent.
  void begin_stop();

  // begin_stop(), then answers every invoke still waiting with 503, ends the
  // connections and joins the workers. An invoke still waiting has reached
  // its command, which may yet write: call it once the commands have ended.
  // Idempotent.
  void stop();

 private:
  struct Impl;
  explicit LoopbackServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The options the server sets on its listening socket, which the connections
// it accepts inherit: SO_REUSEADDR without SO_REUSEPORT, close-on-exec, and
// TCP_NODELAY. `socket` is an open TCP socket; errors are ignored (every
// option only improves on the system's default).
void configure_listening_socket(int socket);

}  // namespace talmosk::shell
