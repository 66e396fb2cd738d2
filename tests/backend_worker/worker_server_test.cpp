/*
 * Tests WorkerServer's line protocol over pipes. ServerHarness runs the server's run() on a
 * thread, with one pipe for requests and another for replies, and LineReader splits the reply
 * stream into lines. A small method table (echo, ask_host, gate, stream_two, throw) drives
 * ordering, streaming, host round trips, out-of-band control lines, end of input and a failed
 * write; two tests use the default backend table instead. SidecarProcess spawns the built backend
 * binary on piped stdin and stdout to check the same protocol end to end.
 */
#include "backend_worker/worker_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "batch_queue/batch_methods.hpp"
#include "chapters/chapter_storage_methods.hpp"
#include "proposals/proposal_methods.hpp"
#include "runtime/read_scope_revision.hpp"
#include "support/build_paths.hpp"

// posix_spawn takes this to pass the test's own environment to the child.
extern char** environ;

namespace talmosk::backend_worker {
namespace worker_server_test {

using core::Json;

// Guards against a hung server only; no test waits on it to pass.
constexpr int kHangGuardMs = 60'000;

// Both ends are O_CLOEXEC, so a spawned child inherits only the ends dup2'd onto its stdin and
// stdout.
struct Pipe {
  int read_fd = -1;
  int write_fd = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_fd = fds[0];
    write_fd = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  // Closing resets the descriptor to -1, so closing twice, or closing by hand before the
  // destructor runs, closes only once.
  void close_read() {
    if (read_fd >= 0) ::close(read_fd);
    read_fd = -1;
  }
  void close_write() {
    if (write_fd >= 0) ::close(write_fd);
    write_fd = -1;
  }
};

void write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    // ASSERT_GT in a void function returns from write_text on failure, leaving the rest of the
    // text unsent.
    ASSERT_GT(written, 0);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reads whole lines from a file descriptor; nullopt at the end of the stream.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // Buffered complete lines are returned before any new read; the poll timeout only turns a hang
  // into an exception.
  std::optional<std::string> next() {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd watched{fd_, POLLIN, 0};
      if (::poll(&watched, 1, kHangGuardMs) <= 0) throw std::runtime_error("no output from the worker");
      char chunk[4096];
      const ssize_t count = ::read(fd_, chunk, sizeof chunk);
      // At end of stream or on a read error, bytes after the last line break are dropped, not
      // returned.
      if (count <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(count));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// Runs a WorkerServer on its own thread over two pipes.
class ServerHarness {
 public:
  // The pipes are declared before server_ and lines_, so their descriptors exist when those
  // members are built from them.
  explicit ServerHarness(std::span<const WorkerMethod> methods = backend_worker_methods())
      : server_(to_server_.read_fd, from_server_.write_fd, methods), lines_(from_server_.read_fd) {
    // The thread starts last, once every member is built; status_ holds run()'s return value once
    // it ends.
    thread_ = std::thread([this] { status_ = server_.run(); });
  }
  ~ServerHarness() {
    // A test that never called finish still closes and joins here, and unread lines then fail the
    // test.
    if (thread_.joinable()) finish();
  }

  void send_raw(std::string_view text) { write_text(to_server_.write_fd, text); }
  void send(const Json& line) { send_raw(line.dump() + "\n"); }

  Json next() {
    auto line = lines_.next();
    if (!line) throw std::runtime_error("the worker's output ended");
    return Json::parse(*line);
  }

  void close_input() { to_server_.close_write(); }

  // Ends the input, waits for run() and answers its status. Every line the
  // server wrote must have been read by then.
  int finish() {
    // Closing input lets run() see end of input. The harness's own copy of the reply write end
    // must then close, or the final read would block until the hang guard fires.
    close_input();
    thread_.join();
    from_server_.close_write();
    EXPECT_EQ(lines_.next(), std::nullopt) << "unexpected extra output";
    return status_;
  }

  // With no reader left, the server's next write to the reply pipe fails.
  void close_output_reader() { from_server_.close_read(); }
  int wait_for_exit() {
    // This does not close the input, so run() must stop on its own.
    thread_.join();
    return status_;
  }

  WorkerServer& server() { return server_; }

 private:
  Pipe to_server_;
  Pipe from_server_;
  WorkerServer server_;
  LineReader lines_;
  std::thread thread_;
  int status_ = -1;
};

Json ok_line(Json result) { return Json{{"ok", true}, {"result", std::move(result)}}; }
Json error_line(std::string error) { return Json{{"ok", false}, {"error", std::move(error)}}; }
Json request(std::string method, Json payload) { return Json{{"method", method}, {"payload", std::move(payload)}}; }
Json control_line(std::string method, std::string run_id) {
  // __outOfBand marks a control line, which the server reads but never answers.
  return request(std::move(method), Json{{"runId", std::move(run_id)}, {"__outOfBand", true}});
}

// A small method table that exercises what a method can do.
core::Result<Json> echo(MethodCall&, const Json& payload) { return payload; }

core::Result<Json> ask_host(MethodCall& call, const Json& payload) {
  // The ask_host payload is forwarded unchanged to this host method.
  auto answer = call.call_host("host_db_design_session_get", payload);
  if (!answer) return core::fail(answer.error());
  return Json{{"answer", *answer}};
}

core::Result<Json> wait_at_gate(MethodCall& call, const Json&) {
  // Blocks on a host call so that control lines can arrive while the method runs, then reports
  // whether run-1 was aborted.
  auto opened = call.call_host("gate", nullptr);
  if (!opened) return core::fail(opened.error());
  return Json{{"aborted", call.is_run_aborted("run-1")}};
}

core::Result<Json> stream_two(MethodCall& call, const Json&) {
  for (int n = 1; n <= 2; ++n) {
    if (auto sent = call.stream(Json{{"n", n}}); !sent) return core::fail(sent.error());
  }
  return Json("done");
}

core::Result<Json> throw_up(MethodCall&, const Json&) { throw std::runtime_error("boom"); }

constexpr WorkerMethod kTestMethods[] = {
    {"echo", echo}, {"ask_host", ask_host}, {"gate", wait_at_gate}, {"stream_two", stream_two}, {"throw", throw_up},
};

TEST(WorkerServer, ServesTheSidecarMethods) {
  // The sidecar's start-up registers every family's methods; so does this test.
  chapters::worker::register_worker_methods();
  proposals::worker::register_worker_methods();
  batch_queue::worker::register_worker_methods();
  ServerHarness harness;
  harness.send(request("ping", Json::object()));
  EXPECT_EQ(harness.next(), ok_line(Json{{"pong", true}}));
  // Method names match exactly; chat_abort sent without __outOfBand is an ordinary unknown method.
  for (const char* unknown : {"nope", "PING", " ping", "chat_abort"}) {
    harness.send(request(unknown, nullptr));
    EXPECT_EQ(harness.next(), error_line(std::string("Unknown backend method: ") + unknown));
  }
  // The proposal and batch methods are served: each answers with its own
  // reading of the payload.
  for (const char* method : {"get_proposal_storage_migration_info", "plan_proposal_storage_migration",
                             "migrate_proposal_storage", "export_pending_proposals_bundle",
                             "import_pending_proposals_bundle"}) {
    harness.send(request(method, Json{{"projectPath", "/p"}}));
    EXPECT_EQ(harness.next(), error_line("Project folder not found: /p")) << method;
  }
  harness.send(request("queue_prepare_batch", Json{{"projectPath", "/p"}}));
  EXPECT_EQ(harness.next(), ok_line(Json{{"success", false}, {"error", "projectId is required."}}));
  harness.send(request("export_dev_traces_for_corpus", Json{{"projectPath", "/p"}}));
  EXPECT_EQ(harness.next(), error_line("traces must be an array."));
  EXPECT_EQ(harness.finish(), 0);
}

TEST(WorkerServer, BumpRaisesThisProcessReadScopeRevision) {
  const std::string project = "/tmp/worker-server-bump-project";
  const auto before = runtime::project_read_scope_revision(project);
  ServerHarness harness;
  // The path is sent padded with whitespace, yet the trimmed path's revision rises, so the method
  // trims its input.
  harness.send(request("bump_project_read_scope_cache", Json{{"projectPath", "  " + project + "\t"}}));
  EXPECT_EQ(harness.next(), ok_line(nullptr));
  EXPECT_EQ(runtime::project_read_scope_revision(project), before + 1);
  // A null payload, a blank path and a non-string path are all rejected, and none of them bumps
  // the revision.
  for (const Json& payload : {Json(nullptr), Json{{"projectPath", " "}}, Json{{"projectPath", 3}}}) {
    harness.send(request("bump_project_read_scope_cache", payload));
    EXPECT_EQ(harness.next(), error_line("bump_project_read_scope_cache: projectPath is required"));
  }
  EXPECT_EQ(runtime::project_read_scope_revision(project), before + 1);
  EXPECT_EQ(harness.finish(), 0);
}

TEST(WorkerServer, AnswersEveryRequestInOrderAndSkipsNoise) {
  ServerHarness harness(kTestMethods);
  // All in one write: the answers must still come one per request, in order.
  harness.send_raw(
      "\n   \nhello there\n[1,2]\n42\n"
      "{\"method\":\"echo\",\"payload\":1}\n"
      "{not json\n"
      "{\"payload\":2}\n"
      "{\"method\":\"echo\"}\n"
      "  {\"method\":\"missing\",\"payload\":{}}  \r\n"
      "{\"method\":\"echo\",\"payload\":\"last line without a break\"}");
  EXPECT_EQ(harness.next(), ok_line(1));
  const Json invalid = harness.next();
  EXPECT_EQ(invalid["ok"], false);
  EXPECT_TRUE(invalid["error"].get<std::string>().starts_with("Invalid request JSON: ")) << invalid;
  EXPECT_EQ(harness.next(), error_line("Backend request method is required."));
  EXPECT_EQ(harness.next(), ok_line(nullptr));  // an absent payload is null
  EXPECT_EQ(harness.next(), error_line("Unknown backend method: missing"));
  // The unterminated last line is answered only once the input ends.
  harness.close_input();  // the unfinished last line is still a request
  EXPECT_EQ(harness.next(), ok_line("last line without a break"));
  EXPECT_EQ(harness.finish(), 0);
}

// Lines far longer than one read, arriving in pieces that end anywhere
// (mid-line, right after a line break, mid-way through the next line), are
// each answered whole and in order.
TEST(WorkerServer, LongLinesArrivingInPiecesAreAnsweredWhole) {
  ServerHarness harness(kTestMethods);
  Json rows = Json::array();
  // These 2,000 rows, plus a 50,000-byte tail in the last request, make lines far longer than one
  // 4,096-byte read.
  for (int row = 0; row < 2000; ++row) rows.push_back(Json{{"id", "ch-" + std::to_string(row)}, {"hasSource", true}});
  const Json last = Json{{"rows", rows}, {"tail", std::string(50'000, 'x')}};
  const std::string text = request("echo", rows).dump() + "\n" + request("echo", "short").dump() + "\n" +
                           request("echo", last).dump() + "\n";
  // Chunks of 6,999 bytes do not line up with line breaks, so splits land at arbitrary offsets.
  for (std::size_t at = 0; at < text.size(); at += 6'999) harness.send_raw(std::string_view(text).substr(at, 6'999));
  EXPECT_EQ(harness.next(), ok_line(rows));
  EXPECT_EQ(harness.next(), ok_line("short"));
  EXPECT_EQ(harness.next(), ok_line(last));
  EXPECT_EQ(harness.finish(), 0);
}

TEST(WorkerServer, StreamLinesPrecedeTheFinalLineAndExceptionsBecomeErrors) {
  ServerHarness harness(kTestMethods);
  harness.send(request("stream_two", nullptr));
  EXPECT_EQ(harness.next(), (Json{{"stream", true}, {"event", {{"n", 1}}}}));
  EXPECT_EQ(harness.next(), (Json{{"stream", true}, {"event", {{"n", 2}}}}));
  EXPECT_EQ(harness.next(), ok_line("done"));
  harness.send(request("throw", nullptr));
  // A thrown exception becomes "<method> failed: <what>", and the server goes on serving.
  EXPECT_EQ(harness.next(), error_line("throw failed: boom"));
  harness.send(request("echo", "still serving"));
  EXPECT_EQ(harness.next(), ok_line("still serving"));
  EXPECT_EQ(harness.finish(), 0);
}

TEST(WorkerServer, AHostRequestMidCallGetsItsResponseRoutedBack) {
  ServerHarness harness(kTestMethods);
  struct Case {
    Json response;  // hostResponse without its id
    Json final_line;
  };
  // A result without ok counts as success; an empty object gives a null answer; ok false without
  // an error gives "Unknown host error.".
  const Case cases[] = {
      {{{"result", {{"state", nullptr}}}}, ok_line(Json{{"answer", {{"state", nullptr}}}})},
      {Json::object(), ok_line(Json{{"answer", nullptr}})},
      {{{"ok", true}, {"result", 5}}, ok_line(Json{{"answer", 5}})},
      {{{"error", "the host says no"}}, error_line("the host says no")},
      {{{"ok", false}, {"error", "refused"}}, error_line("refused")},
      {{{"ok", false}}, error_line("Unknown host error.")},
  };
  std::set<std::string> ids;
  for (const auto& c : cases) {
    harness.send(request("ask_host", Json{{"sessionId", "s1"}}));
    const Json host_request = harness.next().at("hostRequest");
    EXPECT_EQ(host_request.at("method"), "host_db_design_session_get");
    EXPECT_EQ(host_request.at("payload"), (Json{{"sessionId", "s1"}}));
    const std::string id = host_request.at("id").get<std::string>();
    // Ids must be distinct across the calls made on one server.
    EXPECT_TRUE(ids.insert(id).second) << "id reused: " << id;
    // A response for nobody waiting is dropped; the call keeps waiting.
    harness.send(Json{{"hostResponse", {{"id", "not-" + id}, {"result", "stray"}}}});
    Json response = c.response;
    response["id"] = id;
    harness.send(Json{{"hostResponse", response}});
    EXPECT_EQ(harness.next(), c.final_line) << c.response;
  }
  EXPECT_EQ(harness.finish(), 0);
}

TEST(WorkerServer, OutOfBandLinesAreSeenMidCallAndNeverAnswered) {
  ServerHarness harness(kTestMethods);
  harness.send(request("gate", nullptr));
  const std::string id = harness.next().at("hostRequest").at("id").get<std::string>();
  // The method is now blocked waiting for the host; the control lines arrive
  // before its answer, and the reader takes them in order.
  harness.send(control_line("chat_abort", "run-1"));
  // A control method the server does not know is read and ignored, and marks no run.
  harness.send(control_line("some_future_control", "run-9"));
  harness.send(Json{{"hostResponse", {{"id", id}, {"result", nullptr}}}});
  EXPECT_EQ(harness.next(), ok_line(Json{{"aborted", true}}));
  // Between calls too; the next line out is the ping's answer, not an ack.
  harness.send(control_line("chat_abort", "run-2"));
  harness.send(request("echo", "after"));
  EXPECT_EQ(harness.next(), ok_line("after"));
  EXPECT_TRUE(harness.server().is_run_aborted("run-1"));
  EXPECT_TRUE(harness.server().is_run_aborted("run-2"));
  EXPECT_FALSE(harness.server().is_run_aborted("run-9"));
  // Run ids are compared case-sensitively.
  EXPECT_FALSE(harness.server().is_run_aborted("RUN-1"));
  EXPECT_EQ(harness.finish(), 0);
}

TEST(WorkerServer, EndOfInputFinishesTheRunningCallAndAnswersWhatWasRead) {
  ServerHarness harness(kTestMethods);
  harness.send_raw(request("ask_host", nullptr).dump() + "\n" + request("echo", "queued").dump() + "\n");
  EXPECT_TRUE(harness.next().contains("hostRequest"));
  // Input ends while the host call waits: the call fails with that message, and the echo already
  // read is still answered after it.
  harness.close_input();
  EXPECT_EQ(harness.next(),
            error_line("Host request host_db_design_session_get got no answer: the host input ended."));
  EXPECT_EQ(harness.next(), ok_line("queued"));
  EXPECT_EQ(harness.finish(), 0);
}

TEST(WorkerServer, AFailedWriteStopsTheServer) {
  // With SIGPIPE ignored, the write returns an error instead of killing the test process.
  std::signal(SIGPIPE, SIG_IGN);  // as the sidecar's main does
  ServerHarness harness(kTestMethods);
  harness.close_output_reader();
  harness.send(request("echo", 1));
  // The input is still open: the server stops because nobody can read it.
  EXPECT_EQ(harness.wait_for_exit(), 1);
}

// The real sidecar binary, over plain pipes.
class SidecarProcess {
 public:
  SidecarProcess() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin and stdout become the pipe ends; stderr is inherited.
    posix_spawn_file_actions_adddup2(&actions, stdin_.read_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stdout_.write_fd, STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(talmosk::testing::backend_path()), nullptr};
    const int spawned = posix_spawn(&pid_, talmosk::testing::backend_path(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + std::string(talmosk::testing::backend_path()));
    // The parent closes the child's ends so that closing stdin gives the child end of input, and
    // the child's exit gives the reader end of stream.
    stdin_.close_read();
    stdout_.close_write();
  }
  ~SidecarProcess() {
    // A child not yet reaped is killed and then waited for, so no process outlives the test.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait_for_exit();
    }
  }

  void send(const Json& line) { write_text(stdin_.write_fd, line.dump() + "\n"); }
  std::optional<std::string> next_line() { return lines_.next(); }
  void close_stdin() { stdin_.close_write(); }

  // The exit status, or -1 when it did not exit normally.
  int wait_for_exit() {
    int status = 0;
    // waitpid is retried when a signal interrupts it; pid_ is reset so the destructor does not
    // kill again.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  Pipe stdin_;
  Pipe stdout_;
  pid_t pid_ = -1;
  // Declared after stdout_, so the read descriptor exists when the reader is built.
  LineReader lines_{stdout_.read_fd};
};

TEST(WorkerServerProcess, TheBuiltSidecarSpeaksTheProtocol) {
  std::signal(SIGPIPE, SIG_IGN);
  SidecarProcess sidecar;
  sidecar.send(request("ping", Json::object()));
  // The control line yields no reply, so the next line out answers no_such_method.
  sidecar.send(control_line("chat_abort", "run-1"));
  sidecar.send(request("no_such_method", nullptr));
  EXPECT_EQ(Json::parse(sidecar.next_line().value()), ok_line(Json{{"pong", true}}));
  EXPECT_EQ(Json::parse(sidecar.next_line().value()), error_line("Unknown backend method: no_such_method"));
  sidecar.close_stdin();
  // After stdin closes, the child exits with status 0 and its stdout ends.
  EXPECT_EQ(sidecar.next_line(), std::nullopt);
  EXPECT_EQ(sidecar.wait_for_exit(), 0);
}

}  // namespace worker_server_test
}  // namespace talmosk::backend_worker
