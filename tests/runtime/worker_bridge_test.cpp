/*
 * Tests the bridge that runs backend worker processes and talks to them in JSON lines.
 * call_backend_worker and call_readonly_worker send a request to the main or read-only slot. A
 * slot with no running worker starts one with a readiness ping, skips lines that are not answers,
 * answers host requests in the same exchange, and replaces a worker that dies or leaves the stream
 * out of step. A scripted test worker plays steps given in the payload, so each test writes the
 * worker's side. The fixture stops all workers before and after every test and checks that no
 * child process is left.
 */
#include "runtime/worker_bridge.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "db/gold_sample_bridge.hpp"
#include "runtime/worker_locate.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::runtime {
namespace worker_bridge_test {

namespace fs = std::filesystem;
using core::Json;
using testing::ScopedEnv;
using testing::TempDir;

// ---------------------------------------------------------------------------
// Helpers

Json steps(std::initializer_list<Json> list) {
  Json script = Json::array();
  for (const Json& item : list) script.push_back(item);
  return Json{{"steps", std::move(script)}};
}

// Builds one script step: the kind goes under "do" beside the step's own fields, overwriting any
// "do" among them.
Json step(std::string_view kind, Json fields = Json::object()) {
  fields["do"] = std::string(kind);
  return fields;
}

// Sends a script to the main slot under the method name scripted.
core::Result<Json> run_main(std::initializer_list<Json> list) {
  return call_backend_worker("scripted", steps(list));
}

// The pid of the main worker, from its echo answer.
int main_pid() {
  // The test worker's echo answer carries its pid and the requests it has seen; comparing pids
  // tells a kept worker from a replaced one.
  auto echoed = call_backend_worker("echo", Json::object());
  EXPECT_TRUE(echoed.has_value()) << echoed.error();
  // -1 marks a failed echo, so later comparisons fail instead of throwing.
  return echoed ? echoed->at("pid").get<int>() : -1;
}

std::vector<std::string> seen_methods(const Json& echo_answer) {
  std::vector<std::string> methods;
  for (const Json& request : echo_answer.at("seen")) methods.push_back(request.at("method").get<std::string>());
  return methods;
}

// Children of this test process, alive or zombie, from /proc.
std::vector<pid_t> child_pids() {
  std::vector<pid_t> children;
  // Scans every process: a name of digits only is a pid, and the parent pid follows the state
  // field in its stat line.
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    // The command name sits in parentheses and may hold spaces or parentheses, so parsing starts
    // after the last closing one.
    const std::size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    // Zombies are counted too, so a worker that died but was not reaped still shows up.
    if (std::sscanf(stat.c_str() + after_name + 1, " %c %ld", &state, &parent) == 2 && parent == getpid()) {
      children.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return children;
}

// A named pipe a scripted worker writes one byte to when its call has begun.
class CallStarted {
 public:
  // Each instance has its own TempDir, so its FIFO path is unique.
  CallStarted() { EXPECT_EQ(mkfifo(path().c_str(), 0600), 0); }
  std::string path() const { return (dir_ / "started").string(); }
  Json signal_step() const { return step("signal", {{"path", path()}}); }
  // Blocks until the worker has written its byte.
  void wait() const {
    // Opening a FIFO for reading blocks until the worker opens it to write, and read then waits
    // for the byte, so on return the call is known to be running.
    const int fd = open(path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char byte = 0;
    EXPECT_EQ(read(fd, &byte, 1), 1);
    close(fd);
  }

 private:
  TempDir dir_;
};

// A call run on its own thread.
class BackgroundCall {
 public:
  // answer_ is declared before thread_, so it exists before the thread can write to it.
  explicit BackgroundCall(std::function<core::Result<Json>()> call)
      : thread_([this, call = std::move(call)] { answer_ = call(); }) {}
  // Joins if join() was never called, because destroying a joinable std::thread ends the program.
  ~BackgroundCall() {
    if (thread_.joinable()) thread_.join();
  }
  // Call at most once; a second join on the same thread throws.
  core::Result<Json> join() {
    thread_.join();
    return answer_;
  }

 private:
  core::Result<Json> answer_ = core::fail("not run");
  std::thread thread_;
};

class WorkerBridgeTest : public ::testing::Test {
 protected:
  // Stops any worker left from a previous test so each test starts with empty slots.
  void SetUp() override { stop_backend_workers(); }
  // Stop must kill and reap every worker, leaving no child, alive or zombie.
  void TearDown() override {
    stop_backend_workers();
    EXPECT_TRUE(child_pids().empty());
  }

  TempDir data_dir_;
  // Points the bridge at the scripted test worker; the ping mode and read-only switch are unset,
  // so each test starts with normal pings and the read-only slot enabled.
  ScopedEnv exe_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path()};
  // Declared after data_dir_, whose path it reads.
  ScopedEnv data_home_{"XDG_DATA_HOME", data_dir_.path().string()};
  ScopedEnv ping_mode_{"TAL_MOSK_TEST_WORKER_PING", std::nullopt};
  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", std::nullopt};
};

// ---------------------------------------------------------------------------
// Lines and final answers

TEST_F(WorkerBridgeTest, FinalLinesAndSkippedLinesOnOneKeptWorker) {
  // Taken first so the last check can show that none of these rows replaced the worker.
  const int pid = main_pid();
  struct Row {
    const char* name;
    std::vector<Json> script;
    core::Result<Json> expected;
  };
  // Lines that are not JSON objects, and lines that are blank or only white space, are skipped.
  // The final line may carry outer white space, and stream lines are dropped. A line with stream
  // false counts as the answer, and ok without result gives null. An error counts only when it is
  // a string; otherwise, or when no known member is present, the text is Unknown backend error. ok
  // must be the boolean true.
  const std::vector<Row> rows = {
      {"junk, array and blank lines are skipped",
       {step("line", {{"text", "hello"}}), step("line", {{"text", "[1,2]"}}), step("line", {{"text", ""}}),
        step("line", {{"text", " \t "}}), step("ok", {{"result", 7}})},
       Json(7)},
      {"white space around the final line", {step("line", {{"text", "  {\"ok\":true,\"result\":\"x\"}\t"}})}, Json("x")},
      {"stream lines are read and dropped",
       {step("stream", {{"event", 1}}), step("stream"), step("line", {{"text", R"({"stream":false,"ok":true,"result":3})"}})},
       Json(3)},
      {"ok without result", {step("ok")}, Json(nullptr)},
      {"ok false with error", {step("error", {{"error", "boom"}})}, core::fail("boom")},
      {"ok false without error", {step("error")}, core::fail("Unknown backend error.")},
      {"error that is an object", {step("error", {{"error", {{"text", "x"}}}})}, core::fail("Unknown backend error.")},
      {"no known member", {step("line", {{"text", R"({"something":1})"}})}, core::fail("Unknown backend error.")},
      {"ok that is not the boolean true", {step("line", {{"text", R"({"ok":"true","result":1})"}})},
       core::fail("Unknown backend error.")},
  };
  for (const Row& row : rows) {
    const Json script = Json{{"steps", row.script}};
    EXPECT_EQ(call_backend_worker("scripted", script), row.expected) << row.name;
  }
  EXPECT_EQ(main_pid(), pid) << "clean answers keep the worker";
}

TEST_F(WorkerBridgeTest, LongLinesPassBothWays) {
  // One MiB plus 17 bytes and a two-byte é: the line is read whole and the UTF-8 survives both
  // ways.
  const std::string big(1024 * 1024 + 17, 'q');
  auto echoed = call_backend_worker("echo", Json{{"big", big + "é"}});
  ASSERT_TRUE(echoed.has_value()) << echoed.error();
  EXPECT_EQ(echoed->at("payload").at("big"), big + "é");
}

TEST_F(WorkerBridgeTest, FreshStartSendsTheReadinessPingFirst) {
  // This first call starts the worker, so the worker sees the readiness ping before this explicit
  // one.
  EXPECT_EQ(call_backend_worker("ping", Json::object()), (Json{{"pong", true}}));
  auto echoed = call_backend_worker("echo", nullptr);
  ASSERT_TRUE(echoed.has_value()) << echoed.error();
  // The readiness ping, the explicit ping, then this echo: one worker served all three.
  EXPECT_EQ(seen_methods(*echoed), (std::vector<std::string>{"ping", "ping", "echo"}));
  // The readiness ping is sent with an empty object payload.
  EXPECT_EQ(echoed->at("seen").at(0).at("payload"), Json::object());
  EXPECT_EQ(echoed->at("payload"), nullptr) << "a null payload is sent as given";
}

// ---------------------------------------------------------------------------
// Failures that leave the stream out of step replace the worker

TEST_F(WorkerBridgeTest, OutOfStepFailuresKillTheWorkerSoLateLinesNeverAnswerTheNextCall) {
  // Each row leaves behind a line the bridge cannot trust, followed by a late ok; the next echo
  // must come from a new pid, so the late line never answers it.
  const std::string invalid = "{\"ok\": tru";
  // Longer than 200 bytes, so the message shows the first 200 and an ellipsis.
  const std::string long_invalid = "{" + std::string(250, 'a');
  // Builds the expected text from the parser's own message, so it holds whatever wording
  // parse_json uses.
  const auto invalid_text = [](const std::string& line, const std::string& shown) {
    return "Invalid backend JSON: " + core::parse_json(line).error() + ". Line was: " + shown;
  };
  const Json late = step("ok", {{"result", "late answer"}});
  struct Row {
    std::vector<Json> script;
    std::string expected;
  };
  // A host request needs a string id and a string method, so the numeric id 5, a missing id, a
  // null request and the numeric method 7 all fail the call; an empty string id is accepted, as
  // the host-request test shows.
  const std::vector<Row> rows = {
      {{step("line", {{"text", invalid}}), late}, invalid_text(invalid, invalid)},
      {{step("line", {{"text", "  " + long_invalid}}), late},
       invalid_text(long_invalid, long_invalid.substr(0, 200) + "…")},
      {{step("bad_utf8"), late}, "Failed to read backend response: stream did not contain valid UTF-8"},
      {{step("host", {{"request", {{"id", 5}, {"method", "host_db_nope"}}}}), late}, "hostRequest.id is required."},
      {{step("host", {{"request", {{"method", "host_db_nope"}}}}), late}, "hostRequest.id is required."},
      {{step("line", {{"text", R"({"hostRequest":null})"}}), late}, "hostRequest.id is required."},
      {{step("host", {{"request", {{"id", "h1"}, {"method", 7}}}}), late}, "hostRequest.method is required."},
  };
  for (const Row& row : rows) {
    const int before = main_pid();
    EXPECT_EQ(call_backend_worker("scripted", Json{{"steps", row.script}}), core::fail(row.expected));
    auto next = call_backend_worker("echo", Json::object());
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(next->at("method"), "echo") << row.expected;
    // A new pid proves the worker was killed and replaced.
    EXPECT_NE(next->at("pid").get<int>(), before) << row.expected;
  }
}

TEST_F(WorkerBridgeTest, EndOfOutputReportsTheTrimmedStderrCutTo300Bytes) {
  const std::string closed = "Backend worker closed stdout before responding.";
  struct Row {
    std::vector<Json> script;
    std::string expected;
  };
  // Stderr is trimmed and cut to 300 bytes, with an ellipsis only when something was cut; stderr
  // of only white space adds nothing.
  const std::string x300(300, 'x');
  // In the é row, 299 bytes of y plus the two-byte é make 301, and the cut may not split a
  // character, so only the 299 y stay before the ellipsis.
  const std::vector<Row> rows = {
      {{step("exit", {{"code", 1}})}, closed},
      {{step("stderr", {{"count", 1000}}), step("exit", {{"code", 1}})}, closed + " Worker stderr: " + x300 + "…"},
      {{step("stderr", {{"count", 300}}), step("exit")}, closed + " Worker stderr: " + x300},
      {{step("stderr", {{"text", " \n\t \n"}}), step("exit")}, closed},
      {{step("stderr", {{"text", "\n  crashed: no project\n"}}), step("exit")}, closed + " Worker stderr: crashed: no project"},
      {{step("stderr", {{"text", std::string(299, 'y') + "é"}}), step("exit")},
       closed + " Worker stderr: " + std::string(299, 'y') + "…"},
      // Still alive with its output closed: the call must not wait for it.
      {{step("stderr", {{"text", "gone quiet"}}), step("close_stdout"), step("hang")},
       closed + " Worker stderr: gone quiet"},
  };
  for (const Row& row : rows) {
    const int before = main_pid();
    EXPECT_EQ(call_backend_worker("scripted", Json{{"steps", row.script}}), core::fail(row.expected));
    // Every row ends the worker, so the next echo comes from a new pid.
    EXPECT_NE(main_pid(), before) << "a dead worker is replaced on the next call";
  }
}

TEST_F(WorkerBridgeTest, ChattyStderrNeverBlocksTheWorker) {
  // 4 MiB of stderr is far more than a pipe holds, so this call finishes only if stderr is drained
  // while the bridge waits for the answer.
  auto answer = run_main({step("stderr", {{"count", 4 * 1024 * 1024}}), step("ok", {{"result", "done"}})});
  EXPECT_EQ(answer, Json("done"));
}

TEST_F(WorkerBridgeTest, CleanFailureKeepsTheWorkerAndDeathReplacesIt) {
  const int first = main_pid();
  // ok false is a clean answer: the error is returned and the worker is kept.
  EXPECT_EQ(run_main({step("error", {{"error", "no such chapter"}})}), core::fail("no such chapter"));
  EXPECT_EQ(main_pid(), first);
  // Exiting without an answer fails the call, and the next call starts a new worker.
  EXPECT_FALSE(run_main({step("exit", {{"code", 0}})}).has_value());
  const int second = main_pid();
  EXPECT_NE(second, first);
  // Only the new worker remains a child, so the dead one did not stay a zombie.
  EXPECT_EQ(child_pids(), std::vector<pid_t>{second}) << "the dead worker was reaped";
}

// A worker that dies before reading a request never ran it: the request goes
// to a fresh worker. One that read it and died is not asked twice.
TEST_F(WorkerBridgeTest, ARequestTheDeadWorkerNeverReadGoesToAFreshOne) {
  const int dying = main_pid();
  // The worker answers 1, then exits as soon as its next request arrives.
  EXPECT_EQ(run_main({step("ok", {{"result", 1}}), step("exit_on_input")}), Json(1));
  auto answer = call_backend_worker("echo", Json{{"n", 2}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["payload"], Json({{"n", 2}}));
  // The new worker shows only its readiness ping and the echo, so the request was resent to it
  // once after the dying worker exited.
  EXPECT_EQ(seen_methods(*answer), (std::vector<std::string>{"ping", "echo"})) << "a fresh worker, asked once";
  EXPECT_NE((*answer)["pid"], dying);

  EXPECT_FALSE(run_main({step("exit", {{"code", 0}})}).has_value()) << "a request that was read is not resent";
}

// ---------------------------------------------------------------------------
// Host requests

TEST_F(WorkerBridgeTest, HostRequestsAreAnsweredInTheExchangeWhichGoesOn) {
  // Asks the gold-sample dispatcher directly, so the expected host response holds whether the
  // probe succeeds or fails here.
  const auto gold = db::dispatch_gold_sample_host_method("host_gold_sample_probe", nullptr);
  const std::string gold_line =
      gold ? R"({"hostResponse":{"id":"h3","result":)" + core::to_compact_json(*gold) + "}}"
           : R"({"hostResponse":{"id":"h3","error":)" + core::to_compact_json(Json(gold.error())) + "}}";
  // Three host requests in one call: an unknown host_db name, an empty id that is still accepted,
  // and a gold-sample probe; reply_received then returns the lines the worker got back.
  auto answer = run_main({
      step("host", {{"request", {{"id", "h1"}, {"method", "host_db_nope"}, {"payload", {{"x", 1}}}}}}),
      step("host", {{"request", {{"id", ""}, {"method", "host_gold_sample"}}}}),
      step("host", {{"request", {{"id", "h3"}, {"method", "host_gold_sample_probe"}}}}),
      step("reply_received"),
  });
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Each answer is one hostResponse line carrying the request's id and either result or error, in
  // request order.
  EXPECT_EQ(answer->at("received"),
            Json::array({R"({"hostResponse":{"id":"h1","error":"Unknown host_db method: host_db_nope"}})",
                  R"({"hostResponse":{"id":"","error":"Unknown host_db method: host_gold_sample"}})", gold_line}));
}

// ---------------------------------------------------------------------------
// Starting

TEST_F(WorkerBridgeTest, ReadinessFailuresKillTheNewWorker) {
  // Ping modes for the test worker: no pong, an error answer, or an exit before answering.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"nopong", "Backend worker failed health check."},
      {"error", "test worker refuses ping"},
      {"exit", "Backend worker closed stdout before responding."},
  };
  for (const auto& [mode, expected] : rows) {
    const ScopedEnv ping_mode("TAL_MOSK_TEST_WORKER_PING", mode);
    EXPECT_EQ(call_backend_worker("echo", Json::object()), core::fail(expected)) << mode;
    // The worker that failed readiness is killed and reaped before the call returns.
    EXPECT_TRUE(child_pids().empty()) << mode << ": killed and reaped";
    // The failed worker never became the control target.
    EXPECT_EQ(send_worker_control_request("run"), core::fail("Backend worker is unavailable.")) << mode;
  }
  // With the ping mode restored, a new call starts a healthy worker.
  EXPECT_GT(main_pid(), 0) << "the next call starts afresh";
}

TEST_F(WorkerBridgeTest, StartFailureIsReportedAndTheNextCallTriesAgain) {
  TempDir dir;
  testing::write_file(dir / "not-executable", "#!/bin/sh\n");
  // Mode 0644 leaves no execute bit, so starting fails with the system text for EACCES.
  chmod((dir / "not-executable").c_str(), 0644);
  {
    const ScopedEnv exe("TAL_MOSK_BACKEND_EXE", (dir / "not-executable").string());
    EXPECT_EQ(call_backend_worker("echo", Json::object()),
              core::fail("Failed to start backend worker: Permission denied"));
  }
  // The failed start leaves nothing behind, so the next call with the test worker succeeds.
  EXPECT_GT(main_pid(), 0);
}

TEST_F(WorkerBridgeTest, StreamEventsReachTheCallbackOfADirectExchange) {
  // A process spawned directly belongs to no slot, so it is not used as the control target.
  auto process = spawn_worker_process(WorkerCommand{talmosk::testing::test_worker_path(), {}}, false);
  ASSERT_TRUE(process.has_value()) << process.error();
  std::vector<Json> events;
  auto answer = exchange_worker_request(
      **process, "scripted",
      steps({step("stream", {{"event", 1}}), step("stream"), step("stream", {{"event", {{"a", 2}}}}), step("ok")}),
      [&](const Json& event) { events.push_back(event); });
  EXPECT_EQ(answer, Json(nullptr));
  // The middle stream step has no event member and reaches no callback, so three stream lines give
  // two events.
  EXPECT_EQ(events, (std::vector<Json>{1, {{"a", 2}}}));
  EXPECT_EQ(send_worker_control_request("run"), core::fail("Backend worker is unavailable."))
      << "not registered as the control target";
}

// ---------------------------------------------------------------------------
// Control line, slots, status, stop

TEST_F(WorkerBridgeTest, ControlLineArrivesWhileACallBlocks) {
  // No worker is running yet, so there is nothing to send a control line to.
  EXPECT_EQ(send_worker_control_request("run-1"), core::fail("Backend worker is unavailable."));
  ASSERT_GT(main_pid(), 0);
  // Pinned so startedAtMs in the status is this fixed value.
  const core::ManualClock clock(core::SystemTime(std::chrono::milliseconds(1'700'000'000'123)));
  const core::ScopedClock pinned(clock);

  const CallStarted started;
  // The worker signals, then waits for a control line while the call holds the main slot.
  BackgroundCall call([&] { return run_main({started.signal_step(), step("wait_control"), step("reply_received")}); });
  started.wait();
  // The main slot reports the running method and its start time; the read-only slot is idle with
  // nulls.
  EXPECT_EQ(core::to_compact_json(read_backend_worker_status()),
            R"({"busy":true,"method":"scripted","startedAtMs":1700000000123,)"
            R"("readonlyBusy":false,"readonlyMethod":null,"readonlyStartedAtMs":null})");
  // The control line is written while the call is still waiting for its answer.
  EXPECT_TRUE(send_worker_control_request("run-1").has_value());

  auto answer = call.join();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The control run id arrives as a chat_abort request marked out of band, and the worker returns
  // it in its answer.
  EXPECT_EQ(answer->at("received"),
            Json::array({R"({"method":"chat_abort","payload":{"runId":"run-1","__outOfBand":true}})"}));
  EXPECT_FALSE(read_worker_slot_status(WorkerSlotId::Main).busy);

  // After stop the main worker is gone, so control lines fail again.
  stop_backend_workers();
  EXPECT_EQ(send_worker_control_request("run-1"), core::fail("Backend worker is unavailable."));
}

// A request whose write breaks never reached the worker whole, so it goes to
// a fresh worker once; a host response that cannot be written fails the call.
TEST_F(WorkerBridgeTest, WritesToAWorkerThatClosedItsInputFailWithTheSystemText) {
  const int closed = main_pid();
  // The worker closes its input, still answers this call, then hangs.
  EXPECT_EQ(run_main({step("close_stdin"), step("ok", {{"result", 1}}), step("hang")}), Json(1));
  // Writing to the closed input fails with the system text for EPIPE.
  EXPECT_EQ(send_worker_control_request("run-1"),
            core::fail("Failed to write backend control request: Broken pipe"));
  auto answer = call_backend_worker("echo", Json{{"n", 3}});
  ASSERT_TRUE(answer) << answer.error();
  // A new pid with only its readiness ping and the echo: the broken write went to a fresh worker
  // once.
  EXPECT_EQ(seen_methods(*answer), (std::vector<std::string>{"ping", "echo"})) << "a fresh worker, asked once";
  EXPECT_NE((*answer)["pid"], closed);
  EXPECT_EQ(child_pids(), std::vector<pid_t>{main_pid()}) << "the worker whose input broke was reaped";
  // A host response written to a closed input fails the call with the write error.
  EXPECT_EQ(run_main({step("close_stdin"),
                      step("host", {{"request", {{"id", "h"}, {"method", "host_db_nope"}}}})}),
            core::fail("Failed to write host response: Broken pipe"));
}

TEST_F(WorkerBridgeTest, AMainWorkerThatEndedTakesNoControlLine) {
  // After a clean exit, the main worker no longer takes control lines.
  EXPECT_FALSE(run_main({step("exit", {{"code", 0}})}).has_value());
  EXPECT_EQ(send_worker_control_request("run-1"), core::fail("Backend worker is unavailable."));
  // A fresh worker, about to be killed from outside the bridge.
  const int pid = main_pid();
  ::kill(pid, SIGKILL);
  // Waits for the end without reaping: the bridge may or may not have reaped
  // it yet, and the answer is the same either way.
  siginfo_t info{};
  (void)::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  // A worker killed outside the bridge is not a control target either.
  EXPECT_EQ(send_worker_control_request("run-1"), core::fail("Backend worker is unavailable."));
  EXPECT_NE(main_pid(), pid) << "the next call starts a fresh worker";
}

TEST_F(WorkerBridgeTest, BothSlotsRunSideBySideAndRouteByMethod) {
  const int main_worker = main_pid();
  const CallStarted started;
  // Holds the main slot until a control line arrives.
  BackgroundCall blocked([&] { return run_main({started.signal_step(), step("wait_control"), step("ok")}); });
  started.wait();

  // The read-only slot runs its own process while the main one is busy.
  auto readonly = call_readonly_worker("production_compile_graph_bundle", Json::object());
  ASSERT_TRUE(readonly.has_value()) << readonly.error();
  const int readonly_worker = readonly->at("pid").get<int>();
  EXPECT_NE(readonly_worker, main_worker);
  // With the read-only worker enabled, this method goes to the read-only slot even through
  // call_backend_worker.
  auto routed = call_backend_worker("chat_list_file_catalog", Json::object());
  ASSERT_TRUE(routed.has_value()) << routed.error();
  EXPECT_EQ(routed->at("pid").get<int>(), readonly_worker);
  EXPECT_TRUE(read_worker_slot_status(WorkerSlotId::Main).busy);
  EXPECT_FALSE(read_worker_slot_status(WorkerSlotId::Readonly).busy);

  // The control line reaches the main worker that is waiting for it, which lets the blocked call
  // end.
  ASSERT_TRUE(send_worker_control_request("release").has_value());
  EXPECT_EQ(blocked.join(), Json(nullptr));

  // " Off " is trimmed and read without regard to case, and disables the read-only slot: routed
  // methods go to main, and direct read-only calls are refused.
  const ScopedEnv off("TAL_MOSK_READONLY_WORKER", " Off ");
  routed = call_backend_worker("chat_list_file_catalog", Json::object());
  ASSERT_TRUE(routed.has_value()) << routed.error();
  EXPECT_EQ(routed->at("pid").get<int>(), main_worker);
  EXPECT_EQ(call_readonly_worker("echo", Json::object()), core::fail("Read-only backend worker is disabled."));
}

TEST_F(WorkerBridgeTest, OverlappingCallsKeepTheSlotBusyUntilTheLastEnds) {
  ASSERT_GT(main_pid(), 0);
  const CallStarted first_started;
  const CallStarted second_started;
  BackgroundCall first([&] {
    return call_backend_worker("first", steps({first_started.signal_step(), step("wait_control"), step("ok")}));
  });
  first_started.wait();
  // The second call waits behind the first on the main worker, so it has not reached the worker
  // yet.
  BackgroundCall second([&] {
    return call_backend_worker("second", steps({second_started.signal_step(), step("wait_control"), step("ok")}));
  });
  // The second call marks the slot before it waits for the lock; wait for that mark.
  while (read_worker_slot_status(WorkerSlotId::Main).method != "second") std::this_thread::yield();

  // Only the first call's worker step is waiting, so this line releases it.
  ASSERT_TRUE(send_worker_control_request("release-first").has_value());
  EXPECT_EQ(first.join(), Json(nullptr));
  // The slot stays busy and names the later call while that call runs.
  const WorkerSlotStatus during_second = read_worker_slot_status(WorkerSlotId::Main);
  EXPECT_TRUE(during_second.busy);
  EXPECT_EQ(during_second.method, "second");

  // The second call reaches the worker only after the first has ended.
  second_started.wait();
  ASSERT_TRUE(send_worker_control_request("release-second").has_value());
  EXPECT_EQ(second.join(), Json(nullptr));
  // The slot goes idle only once the last overlapping call ends.
  EXPECT_FALSE(read_worker_slot_status(WorkerSlotId::Main).busy);
}

TEST_F(WorkerBridgeTest, StatusBeforeAnyCallIsIdleWithNulls) {
  EXPECT_EQ(core::to_compact_json(read_backend_worker_status()),
            R"({"busy":false,"method":null,"startedAtMs":null,)"
            R"("readonlyBusy":false,"readonlyMethod":null,"readonlyStartedAtMs":null})");
  // build_backend_worker_status is pure: an idle main slot and a busy read-only one map to this
  // JSON.
  const WorkerSlotStatus busy{true, "chat_list_skill_catalog", 42};
  EXPECT_EQ(core::to_compact_json(build_backend_worker_status({}, busy)),
            R"({"busy":false,"method":null,"startedAtMs":null,)"
            R"("readonlyBusy":true,"readonlyMethod":"chat_list_skill_catalog","readonlyStartedAtMs":42})");
}

TEST_F(WorkerBridgeTest, StopKillsWithoutWaitingForACallAndLeavesNoChildren) {
  const int main_worker = main_pid();
  ASSERT_TRUE(call_readonly_worker("echo", Json::object()).has_value());
  // One main and one read-only worker are running.
  ASSERT_EQ(child_pids().size(), 2U);

  const CallStarted started;
  BackgroundCall blocked([&] { return run_main({started.signal_step(), step("hang")}); });
  started.wait();
  // Stop kills both workers without waiting for the hanging call.
  stop_backend_workers();
  EXPECT_TRUE(child_pids().empty());
  // The blocked call sees the output closed and returns that error, and the slot is released.
  EXPECT_EQ(blocked.join(), core::fail("Backend worker closed stdout before responding."));
  EXPECT_FALSE(read_worker_slot_status(WorkerSlotId::Main).busy);

  EXPECT_NE(main_pid(), main_worker) << "a call after stop starts a new worker";
  // A second stop, with a worker running again, also leaves no children.
  stop_backend_workers();
  EXPECT_TRUE(child_pids().empty());
}

TEST_F(WorkerBridgeTest, TheRealSidecarAnswersThroughTheBridge) {
  // Runs the real backend instead of the scripted worker.
  const ScopedEnv sidecar("TAL_MOSK_BACKEND_EXE", talmosk::testing::backend_path());
  EXPECT_EQ(call_backend_worker("ping", Json::object()), (Json{{"pong", true}}));
  // The control line is never answered, so the next call still gets its own answer.
  ASSERT_TRUE(send_worker_control_request("run-1").has_value());
  EXPECT_EQ(call_backend_worker("ping", Json::object()), (Json{{"pong", true}}));
  EXPECT_EQ(call_backend_worker("no_such_method", Json::object()),
            core::fail("Unknown backend method: no_such_method"));
  // The read-only slot also starts the real backend and serves this method.
  EXPECT_TRUE(call_readonly_worker("bump_project_read_scope_cache", Json{{"projectPath", "/tmp/Novel"}}).has_value());
}

// ---------------------------------------------------------------------------
// Pure parts

TEST(ReadonlyWorkerSwitch, ReadsTheVariableAfresh) {
  // Only off, false, no and 0 disable the slot, after trimming (no-break space too) and ignoring
  // case; unset, empty and any other value keep it on.
  const std::vector<std::pair<std::optional<std::string>, bool>> rows = {
      {std::nullopt, true}, {"", true},       {"none", true},  {"2", true},      {"1", true},
      {" Off ", false},     {"FALSE", false}, {"no", false},   {"0", false},     {"\t\u00a0off\n", false},
      {"\xff", true},  // not UTF-8: counts as unset
  };
  for (const auto& [value, enabled] : rows) {
    const ScopedEnv env("TAL_MOSK_READONLY_WORKER", value);
    // The variable is read on each call, so each scoped value takes effect at once.
    EXPECT_EQ(is_readonly_worker_enabled(), enabled) << value.value_or("<unset>");
  }
}

TEST(CutTextToBytes, KeepsShortTextAndCutsAtACharacterBoundary) {
  // The limit is in bytes and excludes the ellipsis, and the cut backs up to a character boundary.
  // € takes three bytes, so limit 1 keeps nothing and limit 3 keeps €. In a😀b at limit 4, a plus
  // the four-byte emoji is 5 bytes, so only a is kept.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> rows = {
      {"abc", 3, "abc"}, {"abcd", 3, "abc…"}, {"", 0, ""},         {"aé", 2, "a…"},
      {"aé", 3, "aé"},   {"€x", 1, "…"},      {"€x", 3, "€"  "…"}, {"a😀b", 4, "a…"},
  };
  for (const auto& [text, limit, expected] : rows) {
    EXPECT_EQ(cut_text_to_bytes(text, limit), expected) << text << " / " << limit;
  }
}

}  // namespace worker_bridge_test
}  // namespace talmosk::runtime
