// The exit as the page meets it: a World Bible change posted through the
// loopback shell while a stop is asked for at one moment or another. The
// change reads world-bible.json from a pipe, so the test decides when it
// goes on; no step waits on a clock.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "shell/app/exit_sequence.hpp"
#include "shell/app/invocation_router.hpp"
#include "shell/commands/dispatcher.hpp"
#include "project_host/files/project_file_locks.hpp"
#include "project_host/files/project_write_gate.hpp"
#include "shell/commands/command_context.hpp"
#include "support/loopback_shell.hpp"
#include "support/mock_provider_server.hpp"
#include "support/otlp_collector.hpp"
#include "support/studio_process.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::testing {
namespace exit_sequence_test {

using core::Json;

constexpr std::string_view kEmptyBible = R"({"changeRecords": [], "entries": [], "promptMemory": ""})";

// When the stop is asked for, relative to the change.
enum class StopAt { BeforeTheInvoke, WhileTheChangeRuns, AfterTheAnswer };

struct Case {
  StopAt when;
  bool change_answered;  // the change's own answer, else the shutdown's refusal
  bool written;
};

bool port_accepts(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

// A project and the loopback shell in front of a router. Every exit closes
// the project writes of the whole process: each test opens them again.
class ExitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    project_host::reopen_project_writes();
    write_file(project_.path() / "project.json", R"({"id":"book"})");
  }
  void TearDown() override { project_host::reopen_project_writes(); }

  TempDir project_;
  std::unique_ptr<TestDb> db_ = open_test_db();
  shell::CommandContext context_{**db_};
  shell::InvocationRouter router_{context_};
  std::optional<LoopbackShell> shell_{std::in_place, router_};
};

class ExitSequence : public ExitFixture, public ::testing::WithParamInterface<Case> {
 protected:
  Json change_args() const {
    return {{"projectPath", project_.path().string()},
            {"entry", {{"id", "e-1"}, {"canonicalName", "Mira"}}},
            {"reason", "edit"}};
  }
  Json written_entries() const { return Json::parse(read_file(project_.path() / "world-bible.json"))["entries"]; }
  // The exit, held before it lets the connections go until `answered` is set: the answer has reached the test.
  // Its telemetry step comes after the port was freed and the router stopped, so it also tells the test that
  // the stop has begun.
  bool exit_now() {
    const shell::ExitSteps steps{[this] {
                                   stop_begun_.set_value();
                                   answered_.get_future().wait();
                                 },
                                 {}};
    return shell::run_exit_sequence(*shell_->server(), router_, std::chrono::minutes(5), steps);
  }

  std::promise<void> stop_begun_;
  std::promise<void> answered_;
};

TEST_P(ExitSequence, AChangeAnswersWhatHappenedAndARefusedOneWritesNothing) {
  const Case& row = GetParam();
  const int port = shell_->server()->port();
  const std::filesystem::path bible = project_.path() / "world-bible.json";
  Json answer;
  if (row.when == StopAt::BeforeTheInvoke) {
    write_file(bible, std::string(kEmptyBible));
    // A connection opened before the stop, used after it: the invoke comes in once the stop began.
    httplib::Client http("127.0.0.1", port);
    http.set_keep_alive(true);
    ASSERT_TRUE(http.Get("/"));
    std::future<bool> exited = std::async(std::launch::async, [&] { return exit_now(); });
    // Waited for by its signal, not by probing the port: every probe is a connection waiting at the gate, and
    // enough of them push out the idle keep-alive connection this invoke must use.
    stop_begun_.get_future().wait();
    EXPECT_FALSE(port_accepts(port));
    auto response = http.Post("/__shell/invoke", shell_->headers(),
                              Json{{"cmd", "apply_world_entry_change"}, {"args", change_args()}}.dump(),
                              "application/json");
    answered_.set_value();
    ASSERT_TRUE(response);
    answer = Json::parse(response->body);
    EXPECT_TRUE(exited.get());
  } else if (row.when == StopAt::WhileTheChangeRuns) {
    ASSERT_EQ(::mkfifo(bible.c_str(), 0600), 0);
    std::future<Json> change =
        std::async(std::launch::async, [&] { return shell_->post("apply_world_entry_change", change_args()); });
    const int pipe = ::open(bible.c_str(), O_WRONLY);  // returns once the change has opened the file
    ASSERT_GE(pipe, 0);
    std::future<bool> exited = std::async(std::launch::async, [&] { return exit_now(); });
    // From the stop request on the port is free and new invokes are refused.
    while (port_accepts(port)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(::write(pipe, kEmptyBible.data(), kEmptyBible.size()), static_cast<ssize_t>(kEmptyBible.size()));
    ::close(pipe);
    answer = change.get();
    answered_.set_value();
    EXPECT_TRUE(exited.get());
  } else {
    write_file(bible, std::string(kEmptyBible));
    answer = shell_->post("apply_world_entry_change", change_args());
    answered_.set_value();
    EXPECT_TRUE(exit_now());
    EXPECT_FALSE(port_accepts(port));
  }
  if (row.change_answered) {
    EXPECT_EQ(answer["ok"], true) << answer.dump();
  } else {
    EXPECT_EQ(answer, (Json{{"ok", false}, {"error", "The studio is shutting down."}}));
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(bible));
  EXPECT_EQ(written_entries().size(), row.written ? 1u : 0u) << "an answer never belies the write";
}

INSTANTIATE_TEST_SUITE_P(Timings, ExitSequence,
                         ::testing::Values(Case{StopAt::BeforeTheInvoke, false, false},
                                           Case{StopAt::WhileTheChangeRuns, true, true},
                                           Case{StopAt::AfterTheAnswer, true, true}));

// Changes queued one behind another on the World Bible when the stop comes.
// What holds the queue: a change whose read of world-bible.json waits on a
// pipe (it has begun, and the test lets it go on once the stop began), or
// the document lock held by the test, as a write of another part would, past
// the exit's grace.
enum class Holder { SlowChange, LockPastTheGrace };

struct QueueCase {
  Holder holder;
  std::chrono::milliseconds grace;
  bool exit_waited_for_all;  // what run_exit_sequence answers
};

class QueuedChanges : public ExitFixture, public ::testing::WithParamInterface<QueueCase> {
 protected:
  static constexpr int kQueued = 6;

  std::future<Json> post_change(int index) {
    const Json args{{"projectPath", project_.path().string()},
                    {"entry", {{"id", "e-" + std::to_string(index)}, {"canonicalName", "Name " + std::to_string(index)}}},
                    {"reason", "edit"}};
    return std::async(std::launch::async, [this, args] { return shell_->post("apply_world_entry_change", args); });
  }
  static void wait_until_running(std::size_t count) {
    while (shell::async_commands_running() < count) std::this_thread::yield();
  }
  std::filesystem::path bible() const { return project_.path() / "world-bible.json"; }
};

TEST_P(QueuedChanges, EveryInvokeIsAnsweredAndAShutdownAnswerWroteNothing) {
  const QueueCase& row = GetParam();
  std::vector<std::future<Json>> changes;
  std::optional<project_host::ProjectDocumentLock> held;
  int pipe = -1;
  if (row.holder == Holder::SlowChange) {
    ASSERT_EQ(::mkfifo(bible().c_str(), 0600), 0);
    changes.push_back(post_change(0));
    pipe = ::open(bible().c_str(), O_WRONLY);  // returns once the change holds the lock and reads
    ASSERT_GE(pipe, 0);
  } else {
    write_file(bible(), std::string(kEmptyBible));
    held.emplace(project_.path().string(), "world-bible.json");
  }
  const std::size_t first_queued = changes.size();
  for (int index = 1; index <= kQueued; ++index) changes.push_back(post_change(index));
  wait_until_running(changes.size());

  std::future<bool> exited = std::async(std::launch::async, [&] {
    return shell::run_exit_sequence(*shell_->server(), router_, row.grace, shell::ExitSteps{});
  });
  if (pipe >= 0) {
    while (!project_host::project_writes_closed()) std::this_thread::yield();
    ASSERT_EQ(::write(pipe, kEmptyBible.data(), kEmptyBible.size()), static_cast<ssize_t>(kEmptyBible.size()));
    ::close(pipe);
  }
  EXPECT_EQ(exited.get(), row.exit_waited_for_all);
  // The queued changes go on only now, past the exit: none of them may write.
  held.reset();

  std::vector<Json> answers;
  for (auto& change : changes) answers.push_back(change.get());
  ASSERT_TRUE(shell::wait_for_async_commands(std::chrono::minutes(5)));

  const Json shutdown{{"ok", false}, {"error", "The studio is shutting down."}};
  std::set<std::string> answered_ok;
  for (std::size_t index = 0; index < answers.size(); ++index) {
    const Json& answer = answers[index];
    if (index < first_queued) {
      EXPECT_EQ(answer["ok"], true) << "the change under way finishes: " << answer.dump();
    } else {
      EXPECT_EQ(answer, shutdown) << "change " << index;
    }
    if (answer.is_object() && answer.value("ok", false)) answered_ok.insert(answer["value"]["appliedEntry"]["id"].get<std::string>());
  }
  std::set<std::string> written;
  const Json stored = Json::parse(read_file(bible()));
  for (const Json& entry : stored["entries"]) written.insert(entry["id"].get<std::string>());
  EXPECT_EQ(written, answered_ok) << "exactly the changes answered ok were written";
}

INSTANTIATE_TEST_SUITE_P(Holders, QueuedChanges,
                         ::testing::Values(QueueCase{Holder::SlowChange, std::chrono::minutes(5), true},
                                           QueueCase{Holder::LockPastTheGrace, std::chrono::milliseconds(0), false}));

// The real studio with a collector that takes the connection and never
// answers: the exit drops the spans it could not send instead of waiting out
// the export's own 30 s timeout. The bound tells the two apart with room for
// a loaded machine; the exit's own telemetry limit (2 s) and its log line are
// held exactly by the tracer's tests, and a quiet machine exits here in under
// 3 s (the figure is printed).
TEST(StudioExit, ACollectorThatNeverAnswersDoesNotHoldTheExit) {
  OtlpCollector collector;
  collector.never_answer();
  MockProviderServer provider{MockProviderServer::Options{.kind = MockProviderServer::Kind::Local}};
  provider.reply_json("/v1/chat/completions",
                      {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "Summary."}}},
                                     {"finish_reason", "stop"}}}}});
  TempDir data;
  // The bound is the studio's own exit: the sanitizer build's leak scan at
  // the very end, which a release build does not run, is left out of it.
  StudioProcess studio(data.path(), {"OTEL_EXPORTER_OTLP_ENDPOINT=" + collector.base_url(),
                                     "OTEL_BSP_SCHEDULE_DELAY=3600000", "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_GT(studio.port(), 0);
  const Json settings{{"aiProvider", "local"}, {"localServerPort", provider.port()},
                      {"activeLocalModelId", "llama-3"}, {"providerRetry", {{"maxAttempts", 1}}}};
  const Json summary = studio.post("ai_summarize", {{"request", {{"settings", settings}, {"userPrompt", "Chapter."}}}});
  ASSERT_EQ(summary["ok"], true) << summary.dump();
  ASSERT_EQ(provider.requests().size(), 1u);

  const auto asked = std::chrono::steady_clock::now();
  studio.send(SIGTERM);
  EXPECT_EQ(studio.wait_exit(), 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  EXPECT_LT(took, std::chrono::seconds(10)) << took.count() << " ms";
  std::printf("studio exit with a silent collector: %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_GE(collector.requests().size(), 1u) << "the exit tried to send the provider call's span";
}

// The real studio stopped while a model call hangs: the provider takes the
// connection and never answers, so the call is still running when the exit's
// grace ends. Its invoke is answered with the shutdown text before the studio
// ends, not cut off with its connection; the studio exits 0.
TEST(StudioExit, AModelCallStillRunningIsAnsweredBeforeTheStudioEnds) {
  const int provider = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(provider, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(provider, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(provider, 4), 0);
  ASSERT_EQ(::getsockname(provider, reinterpret_cast<sockaddr*>(&address), &length), 0);
  TempDir data;
  StudioProcess studio(data.path(), {"ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_GT(studio.port(), 0);
  const Json settings{{"aiProvider", "local"}, {"localServerPort", ntohs(address.sin_port)},
                      {"activeLocalModelId", "llama-3"}, {"providerRetry", {{"maxAttempts", 1}}}};
  std::future<Json> summary = std::async(std::launch::async, [&] {
    return studio.post("ai_summarize", {{"request", {{"settings", settings}, {"userPrompt", "Chapter."}}}});
  });
  const int call = ::accept(provider, nullptr, nullptr);  // the model call is under way
  ASSERT_GE(call, 0);
  studio.send(SIGTERM);
  EXPECT_EQ(summary.get(), (Json{{"ok", false}, {"error", "The studio is shutting down."}}));
  EXPECT_EQ(studio.wait_exit(), 0);
  ::close(call);
  ::close(provider);
}

}  // namespace exit_sequence_test
}  // namespace talmosk::testing
