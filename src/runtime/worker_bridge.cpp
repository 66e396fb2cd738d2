#include "runtime/worker_bridge.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/unicode.hpp"
#include "db/gold_sample_bridge.hpp"
#include "runtime/host_methods.hpp"
#include "runtime/worker_locate.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::runtime {
namespace {

using core::Json;

constexpr std::array<std::string_view, 4> kReadonlyMethods = {
    "chat_list_file_catalog", "chat_list_skill_catalog", "chat_list_consult_templates",
    "chat_parse_proposals_from_text"};
constexpr std::array<std::string_view, 4> kReadonlyOffValues = {"0", "no", "off", "false"};
constexpr std::string_view kGoldSampleHostPrefix = "host_gold_sample_";
constexpr std::size_t kStderrCutBytes = 300;
constexpr std::size_t kInvalidLineCutBytes = 200;

// ---------------------------------------------------------------------------
// Slots

struct BusyMark {
  std::string method;
  std::uint64_t started_at_ms = 0;
};

struct WorkerSlot {
  // Held for a whole call.
  std::mutex process_mutex;
  std::unique_ptr<WorkerProcess> process;  // guarded by process_mutex

  // The current child, reachable by stop without the process lock.
  std::mutex child_mutex;
  std::shared_ptr<ChildProcess> child;  // guarded by child_mutex

  std::mutex status_mutex;
  std::map<std::uint64_t, BusyMark> in_flight;  // by call number; guarded by status_mutex
  std::uint64_t next_call = 0;                  // guarded by status_mutex
};

WorkerSlot& slot_of(WorkerSlotId id) {
  static WorkerSlot* const main_slot = new WorkerSlot;
  static WorkerSlot* const readonly_slot = new WorkerSlot;
  return id == WorkerSlotId::Main ? *main_slot : *readonly_slot;
}

std::string_view slot_worker_name(WorkerSlotId id) {
  return id == WorkerSlotId::Main ? "Backend worker" : "Read-only backend worker";
}

// The control handle: the main worker's input and its child, shared with its
// process. The child tells whether the worker still runs: one that has ended
// takes no control line.
struct ControlHandle {
  std::mutex mutex;
  std::shared_ptr<WorkerStdin> stdin_handle;  // guarded by mutex
  std::shared_ptr<ChildProcess> child;        // guarded by mutex
};

ControlHandle& control_handle() {
  static ControlHandle* const handle = new ControlHandle;
  return *handle;
}

void register_control_handle(const WorkerProcess& process) {
  ControlHandle& control = control_handle();
  const std::lock_guard<std::mutex> lock(control.mutex);
  control.stdin_handle = process.stdin_handle();
  control.child = process.child();
}

std::uint64_t unix_time_ms_now() {
  const auto since_epoch = core::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// Marks a call in flight on a slot for the life of the object.
class BusyMarkScope {
 public:
  BusyMarkScope(WorkerSlot& slot, std::string_view method) : slot_(slot) {
    BusyMark mark{std::string(method), unix_time_ms_now()};
    const std::lock_guard<std::mutex> lock(slot_.status_mutex);
    call_ = slot_.next_call++;
    slot_.in_flight.emplace(call_, std::move(mark));
  }
  ~BusyMarkScope() {
    const std::lock_guard<std::mutex> lock(slot_.status_mutex);
    slot_.in_flight.erase(call_);
  }
  BusyMarkScope(const BusyMarkScope&) = delete;
  BusyMarkScope& operator=(const BusyMarkScope&) = delete;

 private:
  WorkerSlot& slot_;
  std::uint64_t call_ = 0;
};

// The slots whose exchange this thread is serving: a host method that calls
// one of them again would wait forever for its own lock.
thread_local std::array<bool, 2> serving_slot_on_this_thread = {false, false};

class ServingScope {
 public:
  explicit ServingScope(WorkerSlotId id) : index_(static_cast<std::size_t>(id)) {
    serving_slot_on_this_thread[index_] = true;
  }
  ~ServingScope() { serving_slot_on_this_thread[index_] = false; }
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;

 private:
  std::size_t index_;
};

// ---------------------------------------------------------------------------
// Lines

// Lines are built from serialised parts so a large payload or host answer is
// written without being copied into a second document first.
std::string request_line(std::string_view method, const Json& payload) {
  std::string line = R"({"method":)";
  line += core::to_compact_json(Json(std::string(method)));
  line += R"(,"payload":)";
  line += core::to_compact_json(payload);
  line += '}';
  return line;
}

std::string host_response_line(const std::string& id, const core::Result<Json>& answer) {
  std::string line = R"({"hostResponse":{"id":)";
  line += core::to_compact_json(Json(id));
  if (answer) {
    line += R"(,"result":)";
    line += core::to_compact_json(*answer);
  } else {
    line += R"(,"error":)";
    line += core::to_compact_json(Json(answer.error()));
  }
  line += "}}";
  return line;
}

std::string control_line(std::string_view run_id) {
  std::string line = R"({"method":"chat_abort","payload":{"runId":)";
  line += core::to_compact_json(Json(std::string(run_id)));
  line += R"(,"__outOfBand":true}})";
  return line;
}

// ---------------------------------------------------------------------------
// Exchange

// A failure after which the worker's lines no longer match the calls: the
// worker is killed so that the next call starts afresh.
core::Result<Json> out_of_step(WorkerProcess& process, std::string text) {
  process.kill_and_reap();
  return core::fail(std::move(text));
}

core::Result<Json> closed_stdout(WorkerProcess& process) {
  // Killed first: everything the worker wrote to standard error is then in
  // the pipe, and a worker that closed its output but lives on cannot hold
  // the call open.
  process.kill_and_reap();
  std::string text = "Backend worker closed stdout before responding.";
  const std::string stderr_text = process.take_stderr_text();
  const std::string_view trimmed = core::trim_white_space(stderr_text);
  if (!trimmed.empty()) text += " Worker stderr: " + cut_text_to_bytes(trimmed, kStderrCutBytes);
  return core::fail(std::move(text));
}

core::Result<Json> final_line_answer(const Json& line) {
  if (core::bool_at(line, "ok") == true) return core::copy_key(line, "result");
  if (auto error = core::string_at(line, "error")) return core::fail(std::move(*error));
  return core::fail("Unknown backend error.");
}

// Host methods belong to other modules; an exception from one is answered
// like any failed host method, so the worker still gets its response.
core::Result<Json> dispatch_host_method(const std::string& method, const Json& payload) {
  try {
    if (method.starts_with(kGoldSampleHostPrefix)) return db::dispatch_gold_sample_host_method(method, payload);
    return dispatch_host_db_request(method, payload);
  } catch (const std::exception& error) {
    return core::fail(error.what());
  }
}

// Answers one host request; an error ends the exchange (out of step).
core::Result<void> serve_host_request(WorkerProcess& process, const Json& request) {
  const auto id = core::string_at(request, "id");
  if (!id) return core::fail("hostRequest.id is required.");
  const auto method = core::string_at(request, "method");
  if (!method) return core::fail("hostRequest.method is required.");
  const core::Result<Json> answer = dispatch_host_method(*method, core::copy_key(request, "payload"));
  auto written = process.stdin_handle()->write_line(host_response_line(*id, answer));
  if (!written) return core::fail("Failed to write host response: " + written.error());
  return {};
}

// ---------------------------------------------------------------------------
// Starting

core::Result<void> check_worker_readiness(WorkerProcess& process) {
  auto answer = exchange_worker_request(process, worker_methods::kPing, Json::object());
  if (!answer) return core::fail(answer.error());
  if (core::bool_at(*answer, "pong") != true) return core::fail("Backend worker failed health check.");
  return {};
}

// Starts a worker for `slot`, registering its child before the readiness
// check so that a stop meanwhile kills it too.
core::Result<WorkerProcess*> start_slot_worker(WorkerSlot& slot, bool register_control) {
  auto command = locate_backend_worker();
  if (!command) return core::fail(command.error());
  auto started = WorkerProcess::start(*command);
  if (!started) return core::fail(started.error());
  {
    const std::lock_guard<std::mutex> lock(slot.child_mutex);
    slot.child = (*started)->child();
  }
  if (auto ready = check_worker_readiness(**started); !ready) return core::fail(ready.error());
  if (register_control) register_control_handle(**started);
  slot.process = std::move(*started);
  return slot.process.get();
}

core::Result<WorkerProcess*> live_slot_worker(WorkerSlot& slot, bool register_control) {
  if (slot.process && !slot.process->has_exited()) return slot.process.get();
  return start_slot_worker(slot, register_control);
}

// exchange_worker_request that also tells, through `never_read` (when set),
// whether a call that met the end of the worker's output ended before the
// worker read any of the request: nothing of it ran, so it may go to a fresh
// worker.
core::Result<Json> exchange_request(WorkerProcess& process, std::string_view method, const Json& payload,
                                    const WorkerStreamCallback& on_stream, bool* never_read) {
  const auto written = process.stdin_handle()->write_line_at(request_line(method, payload));
  if (!written) {
    // A broken pipe means the worker's input was gone before the line was
    // whole (a worker that died just before the call, say): a worker acts
    // only on whole lines, so nothing of it ran. A worker the host killed
    // (a stop) is not replaced here.
    if (never_read) {
      *never_read = written.error() == core::errno_text(EPIPE) && !process.child()->was_killed_here();
    }
    return out_of_step(process, "Failed to write backend request: " + written.error());
  }
  bool answered_anything = false;
  while (true) {
    auto line = process.read_line();
    if (!line) return out_of_step(process, "Failed to read backend response: " + line.error());
    if (!*line) {
      // Asked before the kill: the pipe still holds what the worker never
      // read. A worker the host killed (a stop) is not replaced here.
      if (never_read) {
        *never_read = !answered_anything && !process.child()->was_killed_here() &&
                      !process.stdin_handle()->has_read_past(*written);
      }
      return closed_stdout(process);
    }
    answered_anything = true;
    const std::string_view trimmed = core::trim_white_space(**line);
    if (trimmed.empty() || trimmed.front() != '{') continue;
    auto parsed = core::parse_json(trimmed);
    if (!parsed) {
      return out_of_step(process, "Invalid backend JSON: " + parsed.error() + ". Line was: " +
                                      cut_text_to_bytes(trimmed, kInvalidLineCutBytes));
    }
    if (core::bool_at(*parsed, "stream") == true) {
      const Json* event = core::find_key(*parsed, "event");
      if (on_stream && event) on_stream(*event);
      continue;
    }
    const Json* host_request = core::find_key(*parsed, "hostRequest");
    if (!host_request) return final_line_answer(*parsed);
    if (auto served = serve_host_request(process, *host_request); !served) {
      return out_of_step(process, served.error());
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Public entries

bool is_readonly_worker_enabled() {
  const auto value = core::read_env_text("TAL_MOSK_READONLY_WORKER");
  if (!value) return true;
  const std::string folded = core::to_lower_ascii(core::trim_white_space(*value));
  for (std::string_view off : kReadonlyOffValues) {
    if (folded == off) return false;
  }
  return true;
}

core::Result<Json> call_backend_worker(std::string_view method, const Json& payload) {
  const bool readonly_method =
      std::find(kReadonlyMethods.begin(), kReadonlyMethods.end(), method) != kReadonlyMethods.end();
  if (readonly_method && is_readonly_worker_enabled()) {
    return call_worker_slot(WorkerSlotId::Readonly, method, payload, false);
  }
  return call_worker_slot(WorkerSlotId::Main, method, payload, true);
}

core::Result<Json> call_readonly_worker(std::string_view method, const Json& payload) {
  if (!is_readonly_worker_enabled()) return core::fail("Read-only backend worker is disabled.");
  return call_worker_slot(WorkerSlotId::Readonly, method, payload, false);
}

core::Result<Json> call_worker_slot(WorkerSlotId id, std::string_view method, const Json& payload,
                                    bool register_control) {
  WorkerSlot& slot = slot_of(id);
  const BusyMarkScope mark(slot, method);
  if (serving_slot_on_this_thread[static_cast<std::size_t>(id)]) {
    return core::fail(std::string(slot_worker_name(id)) + " cannot serve a request made during its own call.");
  }
  const std::lock_guard<std::mutex> lock(slot.process_mutex);
  const ServingScope serving(id);
  auto process = live_slot_worker(slot, register_control);
  if (!process) return core::fail(process.error());
  bool never_read = false;
  auto answer = exchange_request(**process, method, payload, {}, &never_read);
  if (answer || !never_read) return answer;
  // The worker died before it read the request (killed, or crashed while
  // idle, just as the call began, even before the request was written): the
  // request goes to a fresh worker once.
  auto fresh = live_slot_worker(slot, register_control);
  if (!fresh) return core::fail(fresh.error());
  return exchange_request(**fresh, method, payload, {}, nullptr);
}

core::Result<Json> exchange_worker_request(WorkerProcess& process, std::string_view method, const Json& payload,
                                           const WorkerStreamCallback& on_stream) {
  return exchange_request(process, method, payload, on_stream, nullptr);
}

core::Result<std::unique_ptr<WorkerProcess>> spawn_worker_process(const WorkerCommand& command,
                                                                   bool register_control) {
  auto started = WorkerProcess::start(command);
  if (!started) return core::fail(started.error());
  if (auto ready = check_worker_readiness(**started); !ready) return core::fail(ready.error());
  if (register_control) register_control_handle(**started);
  return std::move(*started);
}

core::Result<void> send_worker_control_request(std::string_view run_id) {
  const std::string line = control_line(run_id);
  ControlHandle& control = control_handle();
  const std::lock_guard<std::mutex> lock(control.mutex);
  const auto unavailable = [&control] {
    return !control.stdin_handle || !control.child || control.child->has_exited();
  };
  if (unavailable()) return core::fail("Backend worker is unavailable.");
  auto written = control.stdin_handle->write_line(line);
  if (written) return {};
  // A worker that ended between the question and the write is just as gone.
  if (unavailable()) return core::fail("Backend worker is unavailable.");
  return core::fail("Failed to write backend control request: " + written.error());
}

WorkerSlotStatus read_worker_slot_status(WorkerSlotId id) {
  WorkerSlot& slot = slot_of(id);
  const std::lock_guard<std::mutex> lock(slot.status_mutex);
  if (slot.in_flight.empty()) return {};
  const BusyMark& latest = slot.in_flight.rbegin()->second;
  return WorkerSlotStatus{true, latest.method, latest.started_at_ms};
}

core::OrderedJson build_backend_worker_status(const WorkerSlotStatus& main, const WorkerSlotStatus& readonly) {
  const auto time_or_null = [](const std::optional<std::uint64_t>& ms) {
    return ms ? core::OrderedJson(*ms) : core::OrderedJson(nullptr);
  };
  core::OrderedJson status = core::OrderedJson::object();
  status["busy"] = main.busy;
  status["method"] = core::text_or_null<core::OrderedJson>(main.method);
  status["startedAtMs"] = time_or_null(main.started_at_ms);
  status["readonlyBusy"] = readonly.busy;
  status["readonlyMethod"] = core::text_or_null<core::OrderedJson>(readonly.method);
  status["readonlyStartedAtMs"] = time_or_null(readonly.started_at_ms);
  return status;
}

core::OrderedJson read_backend_worker_status() {
  const WorkerSlotStatus main = read_worker_slot_status(WorkerSlotId::Main);
  const WorkerSlotStatus readonly = read_worker_slot_status(WorkerSlotId::Readonly);
  return build_backend_worker_status(main, readonly);
}

void stop_backend_workers() {
  for (const WorkerSlotId id : {WorkerSlotId::Main, WorkerSlotId::Readonly}) {
    WorkerSlot& slot = slot_of(id);
    std::shared_ptr<ChildProcess> child;
    {
      const std::lock_guard<std::mutex> lock(slot.child_mutex);
      child = std::move(slot.child);
    }
    if (child) child->kill_and_reap();
    // A call in progress keeps its (now dead) process and ends on its own;
    // the next call finds it exited and starts afresh.
    const std::unique_lock<std::mutex> lock(slot.process_mutex, std::try_to_lock);
    if (lock.owns_lock()) slot.process.reset();
  }
  ControlHandle& control = control_handle();
  const std::lock_guard<std::mutex> lock(control.mutex);
  control.stdin_handle.reset();
  control.child.reset();
}

std::string cut_text_to_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  // text[end] is the first byte left out; a continuation byte there means the
  // character straddles the limit, so it is left out whole.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string cut(text.substr(0, end));
  cut += "…";
  return cut;
}

}  // namespace talmosk::runtime
