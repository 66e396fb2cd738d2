// The protocol loop of our back-end worker sidecar (`tal-mosk-backend`).
//
// The host talks to the worker over newline-delimited JSON: it writes request
// lines {"method", "payload"} and the worker answers each with exactly one
// final line, {"ok": true, "result": ...} or {"ok": false, "error": "..."}, in
// request order. While a method runs it may write stream lines
// {"stream": true, "event": ...} and host requests
// {"hostRequest": {"id", "method", "payload"}}, blocking until the host's
// {"hostResponse": {"id", "result" | "error"}} comes back. Out-of-band lines
// (a payload with "__outOfBand": true, such as chat_abort) are acted on as
// soon as they are read and are never answered.
//
// Input is read by a thread of its own, so control lines and host responses
// reach the server while a method runs; methods themselves run one at a time
// on the thread that called run(). Lines that are blank or not JSON objects are
// ignored. A line that starts with "{" but is not JSON is answered, in order,
// with {"ok": false, "error": "Invalid request JSON: <parser text>"}. The end
// of the input ends run() once every request read before it is answered.
//
// Ownership: the server borrows its two file descriptors and never closes
// them. Thread-safety: one run() per server; MethodCall is used only by the
// method it was handed to; is_run_aborted() may be called from any thread.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::backend_worker {

struct ServerState;

// What a running method can do besides answering: report progress, call back
// into the host, and check the abort requests seen so far.
class MethodCall {
 public:
  // The method name, as the request gave it.
  std::string_view method() const { return method_; }

  // Writes the stream line {"stream": true, "event": event}. Fails only when
  // the host's side of the output is gone.
  core::Result<void> stream(const core::Json& event);

  // Sends a host request and blocks until the host answers it. The answer is
  // the response's `result` (null when absent), or its `error` text; a
  // response with `ok` false and no text error gives "Unknown host error.".
  // Fails without waiting when the input has ended, and fails if it ends
  // before the answer arrives.
  core::Result<core::Json> call_host(std::string_view method, const core::Json& payload);

  // True once a chat_abort control line for `run_id` (compared exactly) has
  // been read, whenever it arrived.
  bool is_run_aborted(std::string_view run_id) const;

 private:
  friend class WorkerServer;
  MethodCall(ServerState& state, std::string method) : state_(state), method_(std::move(method)) {}

  ServerState& state_;
  std::string method_;
};

// A method handler: answers the call's result or its error text. Exceptions
// that escape are caught by the server and answered as errors.
using MethodHandler = core::Result<core::Json> (*)(MethodCall& call, const core::Json& payload);

struct WorkerMethod {
  std::string_view name;
  MethodHandler handler;
};

// Adds a module family's methods to the sidecar's table. Called at start-up,
// before any server runs (the table is not locked); a name already in the
// table keeps its first handler.
void register_worker_methods(std::span<const WorkerMethod> methods);

// The sidecar's methods: the protocol's own, then every registered family's.
// `ping` answers {"pong": true}; `bump_project_read_scope_cache` bumps this
// process's read-scope revision of the trimmed `projectPath` and answers null.
std::span<const WorkerMethod> backend_worker_methods();

class WorkerServer {
 public:
  // Reads from `input_fd` and writes to `output_fd`, serving `methods` (a
  // table that must outlive the server; names compared exactly). A request
  // for any other name is answered "Unknown backend method: <name>".
  WorkerServer(int input_fd, int output_fd, std::span<const WorkerMethod> methods = backend_worker_methods());
  ~WorkerServer();
  WorkerServer(const WorkerServer&) = delete;
  WorkerServer& operator=(const WorkerServer&) = delete;

  // Serves until the input ends and every request read before the end is
  // answered. Answers the process exit status: 0 after a clean end of input,
  // 1 when reading the input or writing the output failed (a failed write
  // stops the server at once: nobody is left to read the answers). Call once.
  int run();

  // True once a chat_abort control line for `run_id` has been read.
  bool is_run_aborted(std::string_view run_id) const;

 private:
  std::unique_ptr<ServerState> state_;
  std::span<const WorkerMethod> methods_;
};

}  // namespace talmosk::backend_worker
