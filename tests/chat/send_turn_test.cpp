// The send and stop commands through the command surface: a thread, a turn
// whose reply streams from the strict mock provider server through a fake
// consult port, the stored messages and run trace, the stop of a running
// reply (with the scriptable worker taking the control line), and a key
// planted in the settings that must appear nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/build_paths.hpp"
#include "db/chat_store.hpp"
#include "db/run_traces.hpp"
#include "provider/dispatch/dispatch_fixture.hpp"
#include "runtime/worker_bridge.hpp"
#include "shell/commands/invoke.hpp"
#include "support/event_recorder.hpp"
#include "support/fake_consult_session_port.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::testing {
namespace send_turn_test {

using core::Json;
using provider::Api;

// Builds the mock SSE reply: one chat text event per string, in order, then a finish event with
// reason "stop". With a gate, a single cut is placed where the second "data: " begins, searched
// from offset 1 so a match at offset 0 is skipped. For {"Half a ", "reply", "never sent"} only the
// "Half a " event lies before that cut.
MockSseScript reply_stream(std::vector<std::string> texts, std::shared_ptr<MockChunkGate> gate = nullptr) {
  MockSseScript script;
  for (const std::string& text : texts) script.payloads.push_back(provider::text_event(Api::Chat, text));
  script.payloads.push_back(provider::finish_event(Api::Chat, "stop"));
  if (gate) {
    script.gate = std::move(gate);
    script.chunk_cuts = {script.body().find("data: ", 1)};
  }
  return script;
}

class ChatSendTest : public provider::CloudDispatchTest {
 protected:
  // Workers are stopped before and after each test so none carries over.
  // StopWithoutAWorkerStillAnswersItsError relies on no worker running, and the stop test starts
  // its own with a ping.
  void SetUp() override { runtime::stop_backend_workers(); }
  void TearDown() override {
    runtime::stop_backend_workers();
    // The base teardown runs last, after the workers are gone.
    CloudDispatchTest::TearDown();
  }

  core::Result<Json> invoke(const std::string& command, Json payload) {
    return testing::invoke(context_, command, std::move(payload));
  }
  // Creates a thread in the project, "proj-s" by default, and returns its id. On failure the
  // expectation is recorded and an empty id comes back, so the later checks fail as well.
  std::string thread(const std::string& project = "proj-s") {
    auto created = invoke("create_chat_thread", {{"projectId", project}, {"projectType", "translation"}});
    EXPECT_TRUE(created) << created.error();
    return created ? (*created)["thread"]["id"].get<std::string>() : "";
  }
  // Keys in extra replace or add to the standard payload through update, so a test can add
  // displayContent or contextChapterIds without rebuilding it.
  Json send(const std::string& thread_id, Json extra = Json::object()) {
    Json payload = send_payload(thread_id);
    payload.update(extra);
    auto answer = invoke("chat_send_message_stream", payload);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }
  // The planted key travels only inside settings, and the leak checks at the end of the first test
  // look for it.
  Json send_payload(const std::string& thread_id) {
    return {{"projectPath", project_.path().string()},
            {"projectId", "proj-s"},
            {"projectType", "translation"},
            {"threadId", thread_id},
            {"content", "Please tighten the opening paragraph of chapter one."},
            {"settings", {{"apiKey", kPlantedKey}, {"modelId", "gpt-test"}}}};
  }
  Json messages(const std::string& thread_id) {
    auto listed = invoke("list_chat_messages", {{"threadId", thread_id}, {"projectId", "proj-s"}});
    EXPECT_TRUE(listed) << listed.error();
    return listed ? (*listed)["messages"] : Json();
  }
  // Returns the stored trace row, or nullopt when the run left none; the switch-off test expects
  // nullopt for "run-chat-1".
  std::optional<Json> trace(const std::string& run_id) {
    auto row = db::get_run_trace(**db_, run_id);
    EXPECT_TRUE(row) << row.error();
    return row ? *row : std::nullopt;
  }

  // The mock server's OpenAI key, planted as the project's key.
  static constexpr const char* kPlantedKey = provider::kOpenAiKey;

  // Set for every test of this fixture: the retry count is 1, the native provider switch starts
  // unset, and the backend executable is the test worker. The switch-off test sets the switch to
  // "0" itself.
  ScopedEnv one_attempt_{"TAL_MOSK_PROVIDER_MAX_RETRIES", "1"};
  ScopedEnv provider_path_{"TAL_MOSK_NATIVE_PROVIDER_HTTP", std::nullopt};
  ScopedEnv worker_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path()};
  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", "0"};
  TempDir project_;
  // Declared before context_ because members initialise in declaration order and context_ is built
  // from **db_. Reversing the two would build the context from an empty pointer.
  std::unique_ptr<TestDb> db_ = open_test_db();
  shell::CommandContext context_{**db_};
  FakeConsultSessionPort port_;
  // Collects every "chat-stream-chunk" event emitted during the test, in order.
  EventRecorder chunks_{"chat-stream-chunk"};
};

TEST_F(ChatSendTest, ATurnStreamsStoresAndRecords) {
  // This file gives the turn's file index the one entry checked on the consult start below.
  write_file(project_ / "project.json", R"({"id":"proj-s"})");
  const std::string id = thread();
  // Two content chunks; "Cut the " + "first line." is the expected displayText.
  server_.reply_sse(provider::kChatPath, reply_stream({"Cut the ", "first line."}));
  ::testing::internal::CaptureStderr();
  // displayContent has spaces on both sides. The stored user message and the title come out
  // trimmed to "Tighten the opening", while the consult start still receives the full content
  // field.
  const Json answer = send(id, {{"displayContent", "  Tighten the opening  "}, {"contextChapterIds", {"c1", "c2"}}});
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["result"]["displayText"], "Cut the first line.");
  EXPECT_EQ(answer["thread"]["title"], "Tighten the opening");
  // Both chunks were emitted before the command answered.
  const auto events = chunks_.events();
  // The command is checked only after it has returned, so both chunks must already have been
  // emitted.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Json{{"channel", "content"}, {"delta", "Cut the "}, {"runId", "run-chat-1"}, {"type", "chat_chunk"}}));
  EXPECT_EQ(events[1]["delta"], "first line.");

  const Json stored = messages(id);
  ASSERT_EQ(stored.size(), 2u);
  // The user row keeps the trimmed display text and has no run id; only the assistant row is tied
  // to run-chat-1.
  EXPECT_EQ(stored[0]["content"], "Tighten the opening");
  EXPECT_EQ(stored[0]["runId"], nullptr);
  EXPECT_EQ(stored[1]["role"], "assistant");
  EXPECT_EQ(stored[1]["runId"], "run-chat-1");
  EXPECT_EQ(stored[1]["contextManifest"], (Json{{"retrievalToolsUsed", Json::array()}}));
  EXPECT_EQ(stored[1]["harness"], (Json{{"promptHarness", nullptr}, {"responseHarness", {{"blocked", false}}}}));
  const auto row = trace("run-chat-1");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["status"], "completed");
  EXPECT_EQ((*row)["task"], "chat");
  // The trace row and the user message share one createdAt value.
  EXPECT_EQ((*row)["createdAt"], stored[0]["createdAt"]);

  const auto starts = port_.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].content, "Please tighten the opening paragraph of chapter one.");
  EXPECT_EQ(starts[0].consult_turn_hints, (Json{{"chapterIds", {"c1", "c2"}}}));
  // The turn's own user message, already stored, is not sent back as history, so a new thread
  // sends an empty array.
  EXPECT_EQ(starts[0].thread_messages, Json::array());
  EXPECT_EQ(starts[0].files["fileIndex"]["entries"][0]["path"], "project.json");

  // The planted key is in no row, event or log line.
  EXPECT_EQ(read_file(db_->db_path()).find(kPlantedKey), std::string::npos);
  // The write-ahead log file is searched too when it exists, because recent rows can sit there
  // before reaching the main database file.
  if (std::filesystem::exists(db_->db_path().string() + "-wal")) {
    EXPECT_EQ(read_file(db_->db_path().string() + "-wal").find(kPlantedKey), std::string::npos);
  }
  for (const Json& event : events) EXPECT_EQ(event.dump().find(kPlantedKey), std::string::npos);
  EXPECT_EQ(stderr_text.find(kPlantedKey), std::string::npos);
}

// An archived thread reads as not found and another project's thread is refused. In neither case
// is a user message stored or a consult started.
TEST_F(ChatSendTest, RefusalsStoreNothing) {
  const std::string other = thread("proj-other");
  const std::string archived = thread();
  ASSERT_TRUE(invoke("archive_chat_thread", {{"threadId", archived}}));
  EXPECT_EQ(invoke("chat_send_message_stream", send_payload(archived)).error(), "Chat thread not found.");
  EXPECT_EQ(invoke("chat_send_message_stream", send_payload(other)).error(),
            "Chat thread does not belong to this project.");
  EXPECT_EQ(*db::count_thread_messages_by_role(**db_, other, "user"), 0);
  EXPECT_TRUE(port_.starts().empty());
}

// With the switch at "0", the user message is stored before the send fails. One message therefore
// remains, and no trace row exists for run-chat-1.
TEST_F(ChatSendTest, SwitchOffFailsAfterStoringTheUserMessage) {
  ScopedEnv off{"TAL_MOSK_NATIVE_PROVIDER_HTTP", "0"};
  const std::string id = thread();
  EXPECT_EQ(invoke("chat_send_message_stream", send_payload(id)).error(),
            "Native provider HTTP is disabled (TAL_MOSK_NATIVE_PROVIDER_HTTP=0). Production requires the native host.");
  EXPECT_EQ(messages(id).size(), 1u);
  EXPECT_FALSE(trace("run-chat-1"));
}

TEST_F(ChatSendTest, BlockedTurnStoresNoReply) {
  // The scripted consult result marks the turn blocked. The streamed "withheld" text is not
  // stored, only the user message remains, and the trace reads "blocked".
  port_.script([](const RecordedResume&, std::size_t) -> core::Result<Json> {
    const Json result{{"ok", false}, {"blocked", true}, {"runId", "run-chat-1"}, {"assistantText", "withheld"}};
    return FakeConsultSessionPort::session_result(Json{{"worker_payload", {{"consultGraphResult", result}}}});
  });
  const std::string id = thread();
  server_.reply_sse(provider::kChatPath, reply_stream({"withheld"}));
  const Json answer = send(id);
  EXPECT_EQ(answer["result"]["blocked"], true);
  EXPECT_EQ(messages(id).size(), 1u);
  EXPECT_EQ((*trace("run-chat-1"))["status"], "blocked");
}

// A reply past the byte limit ends the turn with the limit's error; only the
// user message is kept.
TEST_F(ChatSendTest, AReplyPastTheByteLimitStoresOnlyTheUserMessage) {
  ScopedEnv limit{"TAL_MOSK_PROVIDER_REPLY_MAX_BYTES", "2000"};
  const std::string id = thread();
  // Forty texts of 101 bytes each make 4040 bytes of reply, past the 2000-byte limit set above.
  server_.reply_sse(provider::kChatPath, reply_stream(std::vector<std::string>(40, std::string(100, 'y') + " ")));
  auto answer = invoke("chat_send_message_stream", send_payload(id));
  // The limit's text is accepted either in the answer body or as the command error, so the dump or
  // the error string is searched.
  const std::string outcome = answer ? answer->dump() : answer.error();
  EXPECT_NE(outcome.find("The reply is larger than the limit of 2000 bytes"), std::string::npos) << outcome;
  const Json stored = messages(id);
  ASSERT_EQ(stored.size(), 1u) << stored.dump();
  EXPECT_EQ(stored[0]["role"], "user");
}

TEST_F(ChatSendTest, HistoryIsTheNewestMessagesWithoutThisTurn) {
  const std::string id = thread();
  // Three hundred older user messages with rising createdAt values. The history keeps the newest
  // 200, m100 to m299, because 300 − 200 = 100 is the first kept.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(db::append_chat_message(**db_, {{"id", "old-" + std::to_string(i)},
                                                {"threadId", id},
                                                {"role", "user"},
                                                {"content", "m" + std::to_string(i)},
                                                {"createdAt", std::to_string(1600000000000 + i)}}));
  }
  server_.reply_sse(provider::kChatPath, reply_stream({"ok"}));
  const Json answer = send(id);
  // An answer carries a thread only when the turn is the thread's first user message, which is the
  // one that sets the title.
  EXPECT_FALSE(answer.contains("thread"));  // not the first user message
  const Json history = port_.starts().at(0).thread_messages;
  ASSERT_EQ(history.size(), 200u);
  EXPECT_EQ(history.front()["content"], "m100");
  EXPECT_EQ(history.back()["content"], "m299");
}

// A message sent again after a failed attempt stored it: the copies that end
// the thread unanswered are not history, so the retry carries what the first
// attempt carried (also past the cap); other rows stay.
TEST_F(ChatSendTest, UnansweredCopiesOfThisMessageAreNotHistory) {
  // The exact content every send uses, so that the rows below match it.
  const std::string text = send_payload("")["content"];
  struct Case {
    std::vector<std::pair<std::string, std::string>> rows;  // role, content
    std::vector<std::string> history;                        // contents sent as history
  };
  // Case 0 drops the trailing unanswered copies. Case 1 keeps a different trailing user message.
  // Case 2 keeps a copy as history because it was answered. Case 3 drops only the copy at the end
  // and keeps the earlier one before "Other".
  const std::vector<Case> cases{
      {{{"user", "Hi"}, {"assistant", "Hello"}, {"user", text}, {"user", text}}, {"Hi", "Hello"}},
      {{{"user", "Hi"}, {"assistant", "Hello"}, {"user", "Other"}}, {"Hi", "Hello", "Other"}},
      {{{"user", text}, {"assistant", "Done"}}, {text, "Done"}},
      {{{"user", text}, {"user", "Other"}, {"user", text}}, {text, "Other"}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const std::string id = thread();
    for (std::size_t i = 0; i < cases[c].rows.size(); ++i) {
      ASSERT_TRUE(db::append_chat_message(**db_, {{"id", id + "-" + std::to_string(i)},
                                                  {"threadId", id},
                                                  {"role", cases[c].rows[i].first},
                                                  {"content", cases[c].rows[i].second},
                                                  {"createdAt", std::to_string(1600000000000 + i)}}));
    }
    server_.reply_sse(provider::kChatPath, reply_stream({"ok"}));
    send(id);
    std::vector<std::string> sent;
    // Each case adds one consult start, so start c belongs to case c.
    const Json history = port_.starts().at(c).thread_messages;
    for (const Json& message : history) sent.push_back(message["content"]);
    EXPECT_EQ(sent, cases[c].history) << "case " << c;
  }

  const std::string long_thread = thread();
  for (int i = 0; i < 300; ++i) {
    // The last three rows are copies of the text and are dropped first. The cap then applies to
    // the 297 rows left (m0 to m296) and keeps the newest 200, m97 to m296.
    const std::string content = i < 297 ? "m" + std::to_string(i) : text;
    ASSERT_TRUE(db::append_chat_message(**db_, {{"id", "long-" + std::to_string(i)},
                                                {"threadId", long_thread},
                                                {"role", "user"},
                                                {"content", content},
                                                {"createdAt", std::to_string(1600000000000 + i)}}));
  }
  server_.reply_sse(provider::kChatPath, reply_stream({"ok"}));
  send(long_thread);
  const Json history = port_.starts().back().thread_messages;
  ASSERT_EQ(history.size(), 200u);
  EXPECT_EQ(history.front()["content"], "m97");
  EXPECT_EQ(history.back()["content"], "m296");
}

TEST_F(ChatSendTest, StopEndsTheRunningReplyAndKeepsThePartialText) {
  const std::string id = thread();
  auto gate = std::make_shared<MockChunkGate>();
  server_.reply_sse(provider::kChatPath, reply_stream({"Half a ", "reply", "never sent"}, gate));
  // A ping starts a backend worker that can receive the stop's control line.
  ASSERT_TRUE(runtime::call_backend_worker("ping", Json::object()));  // a worker to take the control line
  // One release is given before the send is dispatched. The test then expects only "Half a " to
  // have reached the turn when the stop arrives.
  gate->release(1);
  // The send runs without blocking the test, which waits for the first chunk to learn the run id
  // it must stop.
  PendingAnswer sending = dispatch_pending(context_, "chat_send_message_stream", send_payload(id));
  ASSERT_TRUE(sending.dispatched);
  chunks_.wait_for(1);
  const std::string run_id = chunks_.events()[0]["runId"];

  auto stopped = invoke("chat_abort_message", {{"runId", run_id}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, (Json{{"success", true}, {"result", {{"ok", true}, {"aborted", true}}}}));
  auto answer = sending.answer.get();
  // The gate opens only after the answer has arrived, so text past the cut cannot join the reply
  // before the stop.
  gate->open();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["result"]["aborted"], true);
  EXPECT_EQ((*answer)["result"]["assistantText"], "Half a ");
  const Json stored = messages(id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1]["content"], "Half a ");
  // The stopped reply is stored with the text received so far and marked partial; its trace reads
  // "aborted".
  EXPECT_EQ(stored[1]["harness"]["partial"], true);
  EXPECT_EQ((*trace(run_id))["status"], "aborted");

  // Asks the test worker to wait for its control line and report it. The stop must arrive as a
  // chat_abort call carrying the run id and the out-of-band flag.
  auto received = runtime::call_backend_worker(
      "check", {{"steps", Json::array({{{"do", "wait_control"}}, {{"do", "reply_received"}}})}});
  ASSERT_TRUE(received) << received.error();
  const Json line = Json::parse((*received)["received"][0].get<std::string>());
  EXPECT_EQ(line, (Json{{"method", "chat_abort"}, {"payload", {{"runId", run_id}, {"__outOfBand", true}}}}));
}

// SetUp stopped all workers, so the stop answers the worker-unavailable error, even for an unknown
// run.
TEST_F(ChatSendTest, StopWithoutAWorkerStillAnswersItsError) {
  EXPECT_EQ(invoke("chat_abort_message", {{"runId", "unknown-run"}}).error(), "Backend worker is unavailable.");
}

}  // namespace send_turn_test
}  // namespace talmosk::testing
