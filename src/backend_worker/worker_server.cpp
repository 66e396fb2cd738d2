#include "backend_worker/worker_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/param_reader.hpp"
#include "core/unicode.hpp"
#include "runtime/read_scope_revision.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::backend_worker {

using core::Json;

// One request line waiting for its turn. A refusal is a line that asked for
// an answer but cannot be served (invalid JSON, no method); it is answered
// in its place in the order so the host's count of answers stays in step.
struct QueuedRequest {
  std::string method;
  Json payload;
  std::optional<std::string> refusal;
};

struct ServerState {
  int input_fd;
  int output_fd;
  int wake_read_fd = -1;  // written to stop the reader thread's poll
  int wake_write_fd = -1;

  std::mutex output_mutex;  // one whole line per write
  bool output_failed = false;

  std::mutex mutex;  // guards everything below up to the abort set
  std::condition_variable requests_ready;
  std::condition_variable answers_ready;
  std::deque<QueuedRequest> requests;
  bool input_ended = false;
  bool input_failed = false;
  bool stopping = false;
  // Host calls in flight by id; the answer is filled in by the reader thread.
  std::map<std::string, std::optional<core::Result<Json>>, std::less<>> host_calls;

  mutable std::mutex abort_mutex;
  std::set<std::string, std::less<>> aborted_runs;

  ServerState(int input, int output) : input_fd(input), output_fd(output) {}
};

namespace {

constexpr std::size_t kReadChunkBytes = 8192;

// Host request ids are unique across every server of the process.
std::atomic<std::uint64_t> next_host_request_id{0};

// Ends the server: wakes run(), every waiting host call and the reader.
void request_stop(ServerState& state) {
  {
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.stopping = true;
  }
  state.requests_ready.notify_all();
  state.answers_ready.notify_all();
  if (state.wake_write_fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(state.wake_write_fd, &byte, 1);
  }
}

core::Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Writes one protocol line. After the first failure nothing more is written
// and the server stops: the host can no longer read what it would say.
core::Result<void> write_line(ServerState& state, const Json& line) {
  std::string text = core::to_compact_json(line);
  text.push_back('\n');
  core::Result<void> written;
  {
    const std::lock_guard<std::mutex> lock(state.output_mutex);
    if (state.output_failed) return core::fail("Backend output is closed.");
    written = write_all(state.output_fd, text);
    if (!written) state.output_failed = true;
  }
  if (!written) {
    core::log_line("backend worker: writing to the host failed: " + written.error());
    request_stop(state);
  }
  return written;
}

// ---------------------------------------------------------------------------
// Input routing (reader thread)

void enqueue(ServerState& state, QueuedRequest request) {
  {
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.requests.push_back(std::move(request));
  }
  state.requests_ready.notify_one();
}

// A host response may carry `ok`; without it an `error` member means failure.
core::Result<Json> read_host_answer(const Json& response) {
  const Json* ok = core::find_key(response, "ok");
  const Json* error = core::find_key(response, "error");
  const bool failed = ok && ok->is_boolean() ? !ok->get<bool>() : error != nullptr;
  if (!failed) return core::copy_key(response, "result");
  if (error && error->is_string()) return core::fail(error->get<std::string>());
  return core::fail("Unknown host error.");
}

void deliver_host_response(ServerState& state, const Json& response) {
  const auto id = core::string_at(response, "id");
  bool delivered = false;
  if (id) {
    const std::lock_guard<std::mutex> lock(state.mutex);
    const auto call = state.host_calls.find(*id);
    if (call != state.host_calls.end() && !call->second) {
      call->second = read_host_answer(response);
      delivered = true;
    }
  }
  if (delivered) {
    state.answers_ready.notify_all();
  } else {
    core::log_line("backend worker: ignored a host response for no waiting host request");
  }
}

// Control lines, acted on as they are read and never answered.
using ControlHandler = void (*)(ServerState& state, const Json& payload);

struct ControlMethod {
  std::string_view name;
  ControlHandler handler;
};

void record_chat_abort(ServerState& state, const Json& payload) {
  auto run_id = core::string_at(payload, "runId");
  if (!run_id) {
    core::log_line("backend worker: ignored a chat_abort control line without a runId");
    return;
  }
  const std::lock_guard<std::mutex> lock(state.abort_mutex);
  state.aborted_runs.insert(std::move(*run_id));
}

constexpr ControlMethod kControlMethods[] = {
    {"chat_abort", record_chat_abort},
};

bool is_out_of_band(const Json& line) {
  const Json* payload = core::find_key(line, "payload");
  return payload && core::bool_at(*payload, "__outOfBand").value_or(false);
}

void handle_control_line(ServerState& state, const Json& line) {
  const auto method = core::string_at(line, "method").value_or("");
  for (const ControlMethod& control : kControlMethods) {
    if (control.name == method) {
      control.handler(state, line.at("payload"));
      return;
    }
  }
  core::log_line("backend worker: ignored an unknown out-of-band line: " + method);
}

void route_line(ServerState& state, std::string_view raw_line) {
  const std::string_view line = core::trim_white_space(raw_line);
  if (line.empty()) return;
  auto parsed = core::parse_json(line);
  if (!parsed) {
    // Only a line meant as an object can have been a request; other noise is
    // skipped, as the host skips the worker's noise.
    if (line.front() == '{') enqueue(state, {"", nullptr, "Invalid request JSON: " + parsed.error()});
    return;
  }
  if (!parsed->is_object()) return;
  if (const Json* response = core::find_key(*parsed, "hostResponse")) {
    deliver_host_response(state, *response);
  } else if (is_out_of_band(*parsed)) {
    handle_control_line(state, *parsed);
  } else if (auto method = core::string_at(*parsed, "method")) {
    // The parsed line is not used again: its payload, which can be a whole
    // book's chapter list, is moved out rather than copied.
    Json payload = nullptr;
    if (const auto found = parsed->find("payload"); found != parsed->end()) payload = std::move(*found);
    enqueue(state, {std::move(*method), std::move(payload), std::nullopt});
  } else {
    enqueue(state, {"", nullptr, "Backend request method is required."});
  }
}

// Splits what has been read into lines; keeps an unfinished line in `buffer`.
// The first `searched` bytes of `buffer` are known to hold no line break:
// only what was read since is searched, so a line of megabytes that arrives
// in many reads is searched once, not again from its start after each read.
void route_complete_lines(ServerState& state, std::string& buffer, std::size_t& searched) {
  std::size_t start = 0;
  for (std::size_t end = buffer.find('\n', searched); end != std::string::npos; end = buffer.find('\n', start)) {
    route_line(state, std::string_view(buffer).substr(start, end - start));
    start = end + 1;
  }
  buffer.erase(0, start);
  searched = buffer.size();
}

enum class InputEnd : std::uint8_t { Closed, Failed, Stopped };

InputEnd pump_input(ServerState& state) {
  std::string buffer;
  std::size_t searched = 0;  // bytes of `buffer` that hold no line break
  char chunk[kReadChunkBytes];
  for (;;) {
    pollfd watched[2] = {{state.input_fd, POLLIN, 0}, {state.wake_read_fd, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      core::log_line("backend worker: waiting for input failed: " + core::errno_text(errno));
      return InputEnd::Failed;
    }
    if (watched[1].revents != 0) return InputEnd::Stopped;
    const ssize_t count = ::read(state.input_fd, chunk, sizeof chunk);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      core::log_line("backend worker: reading input failed: " + core::errno_text(errno));
      return InputEnd::Failed;
    }
    if (count == 0) {
      route_line(state, buffer);  // a last line without its line break still counts
      return InputEnd::Closed;
    }
    buffer.append(chunk, static_cast<std::size_t>(count));
    route_complete_lines(state, buffer, searched);
  }
}

void read_input(ServerState& state) {
  InputEnd end = InputEnd::Failed;
  try {
    end = pump_input(state);
  } catch (const std::exception& error) {
    core::log_line(std::string("backend worker: reading input failed: ") + error.what());
  }
  {
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.input_ended = true;
    state.input_failed = end == InputEnd::Failed;
  }
  state.requests_ready.notify_all();
  state.answers_ready.notify_all();
}

// ---------------------------------------------------------------------------
// Methods

core::Result<Json> serve(std::span<const WorkerMethod> methods, MethodCall& call, const QueuedRequest& request) {
  if (request.refusal) return core::fail(*request.refusal);
  for (const WorkerMethod& method : methods) {
    if (method.name != request.method) continue;
    try {
      return method.handler(call, request.payload);
    } catch (const std::exception& error) {
      return core::fail(request.method + " failed: " + error.what());
    } catch (...) {
      return core::fail(request.method + " failed.");
    }
  }
  return core::fail("Unknown backend method: " + request.method);
}

Json final_line(const core::Result<Json>& answer) {
  if (answer) return Json{{"ok", true}, {"result", *answer}};
  return Json{{"ok", false}, {"error", answer.error()}};
}

core::Result<Json> ping(MethodCall& /*call*/, const Json& /*payload*/) { return Json{{"pong", true}}; }

core::Result<Json> bump_project_read_scope_cache(MethodCall& /*call*/, const Json& payload) {
  static constexpr core::ParamSpec kBumpParams[] = {
      {"projectPath", core::ParamKind::TrimmedText, core::ParamPresence::LenientRequired}};
  auto params = core::read_method_params(runtime::worker_methods::kBumpProjectReadScopeCache, kBumpParams, payload);
  if (!params) return core::fail(params.error());
  runtime::bump_project_read_scope_revision((*params)[0]->get_ref<const std::string&>());
  return Json(nullptr);  // callers drop the answer; the bump is the whole effect
}

constexpr WorkerMethod kProtocolMethods[] = {
    {runtime::worker_methods::kPing, ping},
    {runtime::worker_methods::kBumpProjectReadScopeCache, bump_project_read_scope_cache},
};

// The table every server serves by default: the protocol's own methods, then
// what the module families registered at start-up.
std::vector<WorkerMethod>& registered_methods() {
  static std::vector<WorkerMethod> methods(std::begin(kProtocolMethods), std::end(kProtocolMethods));
  return methods;
}

bool create_wake_pipe(ServerState& state) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    core::log_line("backend worker: cannot create the wake pipe: " + core::errno_text(errno));
    return false;
  }
  state.wake_read_fd = fds[0];
  state.wake_write_fd = fds[1];
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// MethodCall

core::Result<void> MethodCall::stream(const Json& event) {
  return write_line(state_, Json{{"stream", true}, {"event", event}});
}

core::Result<Json> MethodCall::call_host(std::string_view method, const Json& payload) {
  const std::string id = "host-" + std::to_string(++next_host_request_id);
  const std::string no_answer = "Host request " + std::string(method) + " got no answer: the host input ended.";
  {
    // Registered before the line goes out: the answer may arrive at once.
    const std::lock_guard<std::mutex> lock(state_.mutex);
    if (state_.input_ended || state_.stopping) return core::fail(no_answer);
    state_.host_calls.emplace(id, std::nullopt);
  }
  const Json line{{"hostRequest", {{"id", id}, {"method", method}, {"payload", payload}}}};
  auto written = write_line(state_, line);
  std::unique_lock<std::mutex> lock(state_.mutex);
  auto call = state_.host_calls.find(id);
  if (written) {
    state_.answers_ready.wait(lock, [&] { return call->second || state_.input_ended || state_.stopping; });
  }
  std::optional<core::Result<Json>> answer = std::move(call->second);
  state_.host_calls.erase(call);
  if (!written) return core::fail("Host request " + std::string(method) + " could not be sent: " + written.error());
  if (!answer) return core::fail(no_answer);
  return std::move(*answer);
}

bool MethodCall::is_run_aborted(std::string_view run_id) const {
  const std::lock_guard<std::mutex> lock(state_.abort_mutex);
  return state_.aborted_runs.contains(run_id);
}

// ---------------------------------------------------------------------------
// WorkerServer

void register_worker_methods(std::span<const WorkerMethod> methods) {
  std::vector<WorkerMethod>& table = registered_methods();
  for (const WorkerMethod& method : methods) {
    const bool taken = std::ranges::any_of(table, [&](const WorkerMethod& known) { return known.name == method.name; });
    if (!taken) table.push_back(method);
  }
}

std::span<const WorkerMethod> backend_worker_methods() { return registered_methods(); }

WorkerServer::WorkerServer(int input_fd, int output_fd, std::span<const WorkerMethod> methods)
    : state_(std::make_unique<ServerState>(input_fd, output_fd)), methods_(methods) {}

WorkerServer::~WorkerServer() {
  if (state_->wake_read_fd >= 0) ::close(state_->wake_read_fd);
  if (state_->wake_write_fd >= 0) ::close(state_->wake_write_fd);
}

int WorkerServer::run() {
  if (!create_wake_pipe(*state_)) return 1;
  std::thread reader(read_input, std::ref(*state_));
  for (;;) {
    QueuedRequest request;
    {
      std::unique_lock<std::mutex> lock(state_->mutex);
      state_->requests_ready.wait(
          lock, [&] { return !state_->requests.empty() || state_->input_ended || state_->stopping; });
      // Requests read before the input ended are still answered.
      if (state_->stopping || state_->requests.empty()) break;
      request = std::move(state_->requests.front());
      state_->requests.pop_front();
    }
    MethodCall call(*state_, request.method);
    if (!write_line(*state_, final_line(serve(methods_, call, request)))) break;
  }
  request_stop(*state_);
  reader.join();
  // Only this thread is left; the flags need no lock now.
  return state_->input_failed || state_->output_failed ? 1 : 0;
}

bool WorkerServer::is_run_aborted(std::string_view run_id) const {
  const std::lock_guard<std::mutex> lock(state_->abort_mutex);
  return state_->aborted_runs.contains(run_id);
}

}  // namespace talmosk::backend_worker
