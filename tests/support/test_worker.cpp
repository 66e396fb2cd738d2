// A scriptable back-end worker for the worker bridge tests.
//
// It speaks the line protocol on stdin/stdout and misbehaves on demand. A
// request whose payload holds "steps" (an array of {"do": <kind>, ...}), or
// whose payload.request holds them, runs them in order; see kSteps for the
// kinds. Any other request is answered by its method: `ping` as
// TAL_MOSK_TEST_WORKER_PING says ("pong", the default; "nopong": ok without
// pong; "error": ok:false; "exit": exits unanswered), and every other method
// with an echo:
//   {"method", "payload", "pid", "seen": [{"method","payload"}, ...]}
// where `seen` lists every request so far, this one included.
// Out-of-band lines (payload.__outOfBand true) are never answered; they are
// kept and handed to the next "wait_control" step.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace {

using talmosk::core::Json;

struct Worker {
  Json seen = Json::array();
  Json received = Json::array();  // raw lines: host responses and control lines
  std::deque<std::string> pending_controls;
};

void write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_line(const Json& line) { write_out(line.dump() + "\n"); }

void answer_ok(const Json* result) {
  Json line = {{"ok", true}};
  if (result) line["result"] = *result;
  write_line(line);
}

bool is_out_of_band(const Json& request) {
  const Json* payload = talmosk::core::find_key(request, "payload");
  return payload && talmosk::core::bool_at(*payload, "__outOfBand") == true;
}

std::optional<std::string> read_input_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

// The next line that is not out-of-band; control lines met on the way are
// kept for "wait_control".
std::optional<std::string> next_in_band_line(Worker& worker) {
  while (auto line = read_input_line()) {
    const Json parsed = Json::parse(*line, nullptr, false);
    if (!parsed.is_discarded() && is_out_of_band(parsed)) {
      worker.pending_controls.push_back(*line);
      continue;
    }
    return line;
  }
  return std::nullopt;
}

[[noreturn]] void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void hang() {
  while (true) pause();
}

Json echo(Worker& worker, const Json& request) {
  return Json{{"method", request.value("method", Json())},
              {"payload", request.value("payload", Json())},
              {"pid", static_cast<int>(getpid())},
              {"seen", worker.seen}};
}

using StepFn = void (*)(Worker&, const Json& step, const Json& request);

struct Step {
  std::string_view kind;
  StepFn run;
};

// Each row: what the step writes or does.
constexpr Step kSteps[] = {
    // "text" + "\n" verbatim: junk, arrays, blank lines, invalid JSON, odd final lines.
    {"line", [](Worker&, const Json& step, const Json&) { write_out(step.value("text", "") + "\n"); }},
    // A final line with a string that is not UTF-8.
    {"bad_utf8", [](Worker&, const Json&, const Json&) { write_out("{\"ok\":true,\"result\":\"\xff\"}\n"); }},
    {"ok", [](Worker&, const Json& step, const Json&) { answer_ok(talmosk::core::find_key(step, "result")); }},
    {"error",
     [](Worker&, const Json& step, const Json&) {
       Json line = {{"ok", false}};
       if (const Json* error = talmosk::core::find_key(step, "error")) line["error"] = *error;
       write_line(line);
     }},
    {"echo", [](Worker& worker, const Json&, const Json& request) {
       const Json result = echo(worker, request);
       answer_ok(&result);
     }},
    {"stream",
     [](Worker&, const Json& step, const Json&) {
       Json line = {{"stream", true}};
       if (const Json* event = talmosk::core::find_key(step, "event")) line["event"] = *event;
       write_line(line);
     }},
    // Sends {"hostRequest": request} and keeps the raw response line.
    {"host",
     [](Worker& worker, const Json& step, const Json&) {
       write_line(Json{{"hostRequest", step.value("request", Json())}});
       const auto response = next_in_band_line(worker);
       if (!response) exit_now(3);
       worker.received.push_back(*response);
     }},
    // Waits for one control line and keeps it.
    {"wait_control",
     [](Worker& worker, const Json&, const Json&) {
       while (worker.pending_controls.empty()) {
         const auto line = read_input_line();
         if (!line) exit_now(3);
         const Json parsed = Json::parse(*line, nullptr, false);
         if (!parsed.is_discarded() && is_out_of_band(parsed)) worker.pending_controls.push_back(*line);
       }
       worker.received.push_back(worker.pending_controls.front());
       worker.pending_controls.pop_front();
     }},
    {"reply_received",
     [](Worker& worker, const Json&, const Json&) {
       const Json result = {{"received", worker.received}};
       answer_ok(&result);
     }},
    // "count" bytes of "char" (default "x"), or "text", to standard error.
    {"stderr",
     [](Worker&, const Json& step, const Json&) {
       std::string text = step.value("text", "");
       if (step.contains("count")) text.assign(step["count"].get<std::size_t>(), step.value("char", "x").at(0));
       std::fwrite(text.data(), 1, text.size(), stderr);
       std::fflush(stderr);
     }},
    {"exit", [](Worker&, const Json& step, const Json&) { exit_now(step.value("code", 0)); }},
    // Opens the FIFO at "path" and writes one byte: tells a test the call has begun.
    {"signal",
     [](Worker&, const Json& step, const Json&) {
       const int fd = open(step.value("path", "").c_str(), O_WRONLY | O_CLOEXEC);
       if (fd < 0) exit_now(4);
       if (write(fd, "1", 1) != 1) exit_now(4);
       close(fd);
     }},
    {"close_stdin", [](Worker&, const Json&, const Json&) { close(STDIN_FILENO); }},
    {"close_stdout",
     [](Worker&, const Json&, const Json&) {
       std::fflush(stdout);
       close(STDOUT_FILENO);
     }},
    {"hang", [](Worker&, const Json&, const Json&) { hang(); }},
    // Waits until the next request is in the input pipe, then dies without
    // reading it: a worker killed just as a call began.
    {"exit_on_input",
     [](Worker&, const Json&, const Json&) {
       pollfd input{STDIN_FILENO, POLLIN, 0};
       while (poll(&input, 1, -1) < 0) {
       }
       _exit(9);
     }},
};

void run_steps(Worker& worker, const Json& steps, const Json& request) {
  for (const Json& step : steps) {
    const std::string kind = step.value("do", "");
    bool known = false;
    for (const Step& row : kSteps) {
      if (row.kind != kind) continue;
      row.run(worker, step, request);
      known = true;
      break;
    }
    if (!known) write_line(Json{{"ok", false}, {"error", "test worker: unknown step " + kind}});
  }
}

void answer_ping() {
  const char* mode_env = std::getenv("TAL_MOSK_TEST_WORKER_PING");
  const std::string_view mode = mode_env ? mode_env : "pong";
  if (mode == "exit") exit_now(2);
  if (mode == "error") {
    write_line(Json{{"ok", false}, {"error", "test worker refuses ping"}});
    return;
  }
  const Json result = mode == "nopong" ? Json{{"pong", false}} : Json{{"pong", true}};
  answer_ok(&result);
}

void serve(Worker& worker, const Json& request) {
  worker.seen.push_back(Json{{"method", request.value("method", Json())}, {"payload", request.value("payload", Json())}});
  const Json* payload = talmosk::core::find_key(request, "payload");
  const Json* steps = payload ? talmosk::core::find_key(*payload, "steps") : nullptr;
  // Methods whose payload wraps the caller's value as {"request": ...} take
  // their steps from inside it.
  const Json* wrapped = payload ? talmosk::core::find_key(*payload, "request") : nullptr;
  if ((steps == nullptr || !steps->is_array()) && wrapped != nullptr) steps = talmosk::core::find_key(*wrapped, "steps");
  if (steps && steps->is_array()) {
    run_steps(worker, *steps, request);
  } else if (request.value("method", "") == "ping") {
    answer_ping();
  } else {
    const Json result = echo(worker, request);
    answer_ok(&result);
  }
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  Worker worker;
  while (const auto line = next_in_band_line(worker)) {
    const Json request = Json::parse(*line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
      write_line(Json{{"ok", false}, {"error", "test worker: request is not a JSON object"}});
      continue;
    }
    serve(worker, request);
  }
  return 0;
}
