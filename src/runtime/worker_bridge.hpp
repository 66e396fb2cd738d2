// The host side of the back-end worker: two long-lived worker slots and the
// newline-delimited JSON protocol spoken with them.
//
// Ownership: two slots exist for the life of the process, the main slot
// (serves every method, and the out-of-band control line) and the read-only
// slot (four listing/parsing methods while TAL_MOSK_READONLY_WORKER leaves it
// on, plus the calls that name it). Each keeps at most one worker process
// alive across calls; a call starts one only when its slot has none alive,
// checks it with a readiness `ping`, and keeps it. The slots and the control
// handle are created on first use and never destroyed (a call may still be
// running on a detached thread when the process exits).
//
// Lines: the host writes `{"method","payload"}` requests, `{"hostResponse":
// {"id","result"|"error"}}` answers and the `chat_abort` control line; it
// reads stream lines, host requests (served on the exchange's own thread by
// the host-method dispatchers) and one final `{"ok",...}` line per request.
// There is no limit on line length and no time limit on a call: a call ends
// with its final line, the end of the worker's output, or an I/O failure.
//
// Failures keep the stream in step: a failure that leaves lines of the failed
// call unread or unanswered (a failed write or read, output that is not UTF-8,
// invalid JSON, a host request without a text id or method, the end of the
// output) kills the worker, so a late line can never answer the next call,
// and the next call starts a fresh one. A clean final line with `ok` not true
// keeps the worker. A worker that fails its readiness check is killed too.
// Every child is reaped; stop kills by process id without waiting for a call
// in progress.
//
// Thread-safety: every function may be called from any thread. Calls on one
// slot run one at a time under its process lock, held for the whole call;
// calls on the two slots run side by side. The control line, the status read
// and the stop never take a process lock. C++ mutexes do not poison, and no
// code that can fail by throwing runs under these locks (a host method that
// throws is answered as an error host response), so the protocol's
// poisoned-lock failures cannot arise here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "runtime/worker_process.hpp"

namespace talmosk::runtime {

enum class WorkerSlotId : std::uint8_t { Main, Readonly };

// Receives the `event` of each stream line of a running exchange.
using WorkerStreamCallback = std::function<void(const core::Json& event)>;

// True unless TAL_MOSK_READONLY_WORKER, trimmed and ASCII-lower-cased, is
// "0", "no", "off" or "false". Read afresh on every call.
bool is_readonly_worker_enabled();

// The general entry: the four read-only methods (chat_list_file_catalog,
// chat_list_skill_catalog, chat_list_consult_templates,
// chat_parse_proposals_from_text) go to the read-only slot while it is
// enabled; everything else to the main slot. Blocks until the call ends.
core::Result<core::Json> call_backend_worker(std::string_view method, const core::Json& payload);

// Sends any method to the read-only slot; fails at once with
// "Read-only backend worker is disabled." when it is switched off.
core::Result<core::Json> call_readonly_worker(std::string_view method, const core::Json& payload);

// One call on one slot: marks it busy, waits for its process lock, starts a
// worker when none is alive (registering the control handle when
// `register_control`), runs one exchange, and unmarks it on every path. A
// worker that dies before reading any of the request (killed or crashed
// while idle, just as the call began) leaves the whole request in its input
// pipe; that request is sent once more, to a fresh worker. A request the
// worker had begun to read is never sent twice.
// A host method that calls back into the slot whose exchange it serves fails
// with "<Backend|Read-only backend> worker cannot serve a request made during
// its own call." instead of waiting for itself.
core::Result<core::Json> call_worker_slot(WorkerSlotId slot, std::string_view method, const core::Json& payload,
                                          bool register_control);

// One request and its answer over `process`: writes the request line, then
// reads lines until the final one, skipping blank and non-object lines,
// passing stream events to `on_stream` (when set) and answering host
// requests. Kills the process on the out-of-step failures listed above.
core::Result<core::Json> exchange_worker_request(WorkerProcess& process, std::string_view method,
                                                 const core::Json& payload, const WorkerStreamCallback& on_stream = {});

// Starts `command`, checks readiness (`ping` must answer an object whose
// `pong` is true, else "Backend worker failed health check."; the worker is
// then killed), and, when `register_control`, makes it the target of the
// control line.
core::Result<std::unique_ptr<WorkerProcess>> spawn_worker_process(const WorkerCommand& command,
                                                                   bool register_control);

// Writes `{"method":"chat_abort","payload":{"runId":<run_id>,"__outOfBand":true}}`
// to the main worker's input without waiting for any answer, even while a
// call runs there. "Backend worker is unavailable." when no main worker runs:
// before the first main start, after stop, and once the main worker has
// ended (none is started for the line); "Failed to write backend control
// request: <error>" when a running worker's input cannot be written (one
// that closed it).
core::Result<void> send_worker_control_request(std::string_view run_id);

struct WorkerSlotStatus {
  bool busy = false;
  std::optional<std::string> method;
  std::optional<std::uint64_t> started_at_ms;
};

// The slot's busy state, under its status lock only. Calls in flight are
// counted: the slot is busy while any is marked, and shows the method and
// start time of the latest-begun one still in flight.
WorkerSlotStatus read_worker_slot_status(WorkerSlotId slot);

// `BackendWorkerStatus`: busy, method, startedAtMs, readonlyBusy,
// readonlyMethod, readonlyStartedAtMs, in that order; null for absent values.
core::OrderedJson build_backend_worker_status(const WorkerSlotStatus& main, const WorkerSlotStatus& readonly);

// build_backend_worker_status of both slots, main first.
core::OrderedJson read_backend_worker_status();

// Kills (SIGKILL) and reaps both workers and empties the control handle.
// Never waits for a call in progress: that call ends with the end of its
// worker's output. Idle slots are emptied; a later call starts a new worker.
void stop_backend_workers();

// `text` whole when it has at most `limit` bytes, else its first `limit`
// bytes, shortened to a UTF-8 character boundary, followed by "…".
std::string cut_text_to_bytes(std::string_view text, std::size_t limit);

}  // namespace talmosk::runtime
