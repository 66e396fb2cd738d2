// A chat turn as the page sees it: invocations posted to the loopback shell,
// the reply's chunks read from its event stream while the send is still
// waiting, a stop of the running reply, and the stored results. The reply
// streams from the strict mock provider server through a fake consult port.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "support/build_paths.hpp"
#include "chat/consult_graph_port.hpp"
#include "db/run_traces.hpp"
#include "provider/dispatch/dispatch_fixture.hpp"
#include "runtime/event_bus.hpp"
#include "runtime/worker_bridge.hpp"
#include "shell/app/invocation_router.hpp"
#include "shell/server/loopback_server.hpp"
#include "support/fake_consult_session_port.hpp"
#include "support/sse_stream_reader.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::testing {
namespace loopback_chat_test {

using core::Json;
using provider::Api;

class LoopbackChatTest : public provider::CloudDispatchTest {
 protected:
  void SetUp() override {
    runtime::stop_backend_workers();
    shell::LoopbackServerOptions options;
    options.sink = [this](shell::Invocation invocation) { router_.submit(std::move(invocation)); };
    auto started = shell::LoopbackServer::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_http_ = std::move(*started);
  }
  void TearDown() override {
    server_http_.reset();
    runtime::stop_backend_workers();
    CloudDispatchTest::TearDown();
  }
  httplib::Headers headers() const { return {{"X-Tal-Mosk-Token", server_http_->token()}}; }
  // The shell's answer to one invocation: {"ok", "value"} or {"ok", "error"}.
  Json post(const std::string& cmd, const Json& args) const {
    httplib::Client http("127.0.0.1", server_http_->port());
    http.set_read_timeout(std::chrono::minutes(5));
    auto response = http.Post("/__shell/invoke", headers(), Json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    EXPECT_TRUE(response) << cmd;
    return response ? Json::parse(response->body) : Json();
  }
  Json send_args(const std::string& thread) const {
    return {{"projectPath", project_.path().string()}, {"projectId", "proj-l"}, {"projectType", "translation"},
            {"threadId", thread}, {"content", "Shorten the opening."},
            {"settings", {{"apiKey", provider::kOpenAiKey}, {"modelId", "gpt-test"}}}};
  }
  static MockSseScript gated(std::vector<std::string> texts, std::shared_ptr<MockChunkGate> gate) {
    MockSseScript script;
    for (const std::string& text : texts) script.payloads.push_back(provider::text_event(Api::Chat, text));
    script.payloads.push_back(provider::finish_event(Api::Chat, "stop"));
    script.gate = std::move(gate);
    script.chunk_cuts = {script.body().find("data: ", 1)};
    return script;
  }

  ScopedEnv one_attempt_{"TAL_MOSK_PROVIDER_MAX_RETRIES", "1"};
  ScopedEnv provider_path_{"TAL_MOSK_NATIVE_PROVIDER_HTTP", std::nullopt};
  ScopedEnv worker_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path()};
  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", "0"};
  TempDir project_;
  std::unique_ptr<TestDb> db_ = open_test_db();
  shell::CommandContext context_{**db_};
  FakeConsultSessionPort port_;
  shell::InvocationRouter router_{context_};
  std::unique_ptr<shell::LoopbackServer> server_http_;  // stopped before the router goes
};

TEST_F(LoopbackChatTest, ChunksArriveBeforeTheAnswerAndAStopKeepsThePartialReply) {
  StreamReader events(server_http_->port(), headers());
  ASSERT_TRUE(events.wait_for(StreamReader::kOpened));
  const Json created = post("create_chat_thread", {{"projectId", "proj-l"}, {"projectType", "translation"}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  const std::string thread = created["value"]["thread"]["id"];

  // A completed turn: both chunks are on the stream while the send still waits.
  auto gate = std::make_shared<MockChunkGate>();
  server_.reply_sse(provider::kChatPath, gated({"Cut ", "it."}, gate));
  gate->release(1);
  auto sending = std::async(std::launch::async, [&] { return post("chat_send_message_stream", send_args(thread)); });
  const std::string first = R"(event: chat-stream-chunk
data: {"channel":"content","delta":"Cut ","runId":"run-chat-1","type":"chat_chunk"})";
  ASSERT_TRUE(events.wait_for(first)) << events.text();
  EXPECT_EQ(sending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  gate->open();
  const Json answer = sending.get();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_NE(events.text().find(R"("delta":"it.")"), std::string::npos);
  EXPECT_LT(events.text().find(first), events.text().find(R"("delta":"it.")"));
  const Json listed = post("list_chat_messages", {{"threadId", thread}, {"projectId", "proj-l"}});
  ASSERT_EQ(listed["value"]["messages"].size(), 2u);
  EXPECT_EQ(listed["value"]["messages"][1]["runId"], answer["value"]["result"]["runId"]);
  EXPECT_EQ((*(*db::get_run_trace(**db_, "run-chat-1")))["status"], "completed");

  // A stopped turn: the stop uses the run id of the first chunk.
  port_.run_id = "run-chat-2";
  ASSERT_TRUE(runtime::call_backend_worker("ping", Json::object()));
  auto held = std::make_shared<MockChunkGate>();
  server_.reply_sse(provider::kChatPath, gated({"Half ", "never"}, held));
  held->release(1);
  auto stopping = std::async(std::launch::async, [&] { return post("chat_send_message_stream", send_args(thread)); });
  ASSERT_TRUE(events.wait_for(R"("delta":"Half ","runId":"run-chat-2")")) << events.text();
  const Json stopped = post("chat_abort_message", {{"runId", "run-chat-2"}});
  EXPECT_EQ(stopped["value"], (Json{{"success", true}, {"result", {{"ok", true}, {"aborted", true}}}}));
  const Json aborted = stopping.get();
  held->open();
  EXPECT_EQ(aborted["value"]["result"]["aborted"], true);
  const Json after = post("list_chat_messages", {{"threadId", thread}, {"projectId", "proj-l"}})["value"]["messages"];
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3]["content"], "Half ");
  EXPECT_EQ(after[3]["harness"]["partial"], true);
  EXPECT_EQ((*(*db::get_run_trace(**db_, "run-chat-2")))["status"], "aborted");
  server_http_->stop();  // ends the event stream
}

// The studio's own consult graph against a local server that accepts the
// request and never answers: the turn reports progress with its run id before
// the request leaves, so the page can stop it long before the request limit.
TEST_F(LoopbackChatTest, ASilentModelServerCanBeStoppedFromTheFirstProgressReport) {
  chat::set_consult_session_port(chat::consult_graph_session_port());
  MockProviderServer local(MockProviderServer::Options{.kind = MockProviderServer::Kind::Local});
  auto silent = std::make_shared<MockChunkGate>();
  local.reply_held_json(provider::kChatPath, Json::object(), silent);
  std::mutex mutex;
  std::string run_id;
  std::size_t requests_at_first_report = 0;
  const auto subscription = runtime::subscribe_events([&](std::string_view name, const Json& payload) {
    const std::lock_guard lock(mutex);
    if (name != "native-consult-progress" || !run_id.empty()) return;
    run_id = payload.value("runId", "");
    requests_at_first_report = local.requests().size();
  });
  StreamReader events(server_http_->port(), headers());
  ASSERT_TRUE(events.wait_for(StreamReader::kOpened));
  const Json created = post("create_chat_thread", {{"projectId", "proj-l"}, {"projectType", "translation"}});
  const std::string thread = created["value"]["thread"]["id"];
  Json args = send_args(thread);
  args["settings"] = {{"aiProvider", "local"}, {"localServerPort", local.port()}, {"activeLocalModelId", "llama-3"}};

  auto sending = std::async(std::launch::async, [&] { return post("chat_send_message_stream", args); });
  ASSERT_TRUE(local.wait_for_requests(1, std::chrono::seconds(30)));
  std::string stop_id;
  {
    const std::lock_guard lock(mutex);
    stop_id = run_id;
    EXPECT_EQ(requests_at_first_report, 0u) << "the first report came after the request";
  }
  ASSERT_FALSE(stop_id.empty());
  ASSERT_TRUE(events.wait_for("event: native-consult-progress")) << events.text();
  EXPECT_NE(events.text().find(R"("runId":")" + stop_id + "\""), std::string::npos) << events.text();

  const auto stop_sent = std::chrono::steady_clock::now();
  const Json stopped = post("chat_abort_message", {{"runId", stop_id}});
  EXPECT_EQ(sending.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  const Json answer = sending.get();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_sent, std::chrono::seconds(1));
  // No worker was ever started for this turn: the local stop is all there is.
  EXPECT_EQ(stopped["error"], "Backend worker is unavailable.") << stopped.dump();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json& result = answer["value"]["result"];
  EXPECT_EQ(result["aborted"], true);
  EXPECT_EQ(result["error"], "Provider request aborted.");
  EXPECT_EQ(result["runId"], stop_id);
  // The user message stays; a stopped reply with no text stores no message.
  const Json listed = post("list_chat_messages", {{"threadId", thread}, {"projectId", "proj-l"}})["value"]["messages"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["role"], "user");
  EXPECT_EQ((*(*db::get_run_trace(**db_, stop_id)))["status"], "aborted");

  // A main worker that was killed takes no control line either.
  const auto echoed = runtime::call_backend_worker("echo", Json::object());
  ASSERT_TRUE(echoed) << echoed.error();
  const pid_t worker = echoed->at("pid").get<pid_t>();
  EXPECT_EQ(post("chat_abort_message", {{"runId", stop_id}})["value"]["result"]["aborted"], true);
  ::kill(worker, SIGKILL);
  siginfo_t ended{};
  (void)::waitid(P_PID, static_cast<id_t>(worker), &ended, WEXITED | WNOWAIT);
  EXPECT_EQ(post("chat_abort_message", {{"runId", stop_id}})["error"], "Backend worker is unavailable.");
  server_http_->stop();
}

}  // namespace loopback_chat_test
}  // namespace talmosk::testing
