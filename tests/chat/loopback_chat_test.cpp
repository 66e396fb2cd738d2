// A chat turn as the page sees it: invocations posted to the loopback shell,
// the reply's chunks read from its event stream while the send is still
// waiting, a stop of the running reply, and the stored results; a fenced
// style proposal of a reply saved, previewed and promoted into the Style
// Bible. The reply streams from the strict mock provider server through a
// fake consult port.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "chat_harness/proposal_capture.hpp"
#include "db/run_traces.hpp"
#include "runtime/worker_bridge.hpp"
#include "support/build_paths.hpp"
#include "support/loopback_command_fixture.hpp"
#include "support/sse_stream_reader.hpp"

namespace talmosk::testing {
namespace loopback_chat_test {

using core::Json;
using provider::Api;

class LoopbackChatTest : public LoopbackCommandTest {
 protected:
  LoopbackChatTest() : LoopbackCommandTest(talmosk::testing::test_worker_path()) {}
  httplib::Headers headers() const { return shell_->headers(); }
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

  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", "0"};
};

TEST_F(LoopbackChatTest, ChunksArriveBeforeTheAnswerAndAStopKeepsThePartialReply) {
  StreamReader events(shell_->server()->port(), headers());
  // Stopping the server ends the event stream, which the reader waits for as it goes; also after a failed assertion.
  const struct StopShell {
    shell::LoopbackServer* server;
    ~StopShell() { server->stop(); }
  } stop_at_end{shell_->server()};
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
  // The last delta may trail the answer by the stream's one-frame wait for a next delta to join it.
  ASSERT_TRUE(events.wait_for(R"("delta":"it.")")) << events.text();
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
  // The turn's progress reports name its run before any chunk: wait for the first chunk itself.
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
}

TEST_F(LoopbackChatTest, AFencedStyleProposalIsSavedPreviewedAndPromoted) {
  write_file(project_ / "project.json", R"({"id":"proj-l"})");
  write_file(project_ / "style-bible.json", R"({"project":"","toneRegister":"Old"})");
  const Json created = post("create_chat_thread", {{"projectId", "proj-l"}, {"projectType", "translation"}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  const std::string thread = created["value"]["thread"]["id"];
  auto gate = std::make_shared<MockChunkGate>();
  gate->open();
  const std::string reply = "Here is a change.\n\n```json\n{\"kind\":\"style\",\"field\":\"toneRegister\","
                            "\"suggestedText\":\"Plain past tense\",\"rationale\":\"Clearer\"}\n```";
  server_.reply_sse(provider::kChatPath, gated({reply}, gate));
  const Json answer = post("chat_send_message_stream", send_args(thread));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  // The reply harness's capture of the streamed reply (the fake consult
  // port of this fixture does not run it).
  const Json captured = chat_harness::capture_proposals_from_reply(
      answer["value"]["result"]["assistantText"].get<std::string>(), false);
  ASSERT_EQ(captured["proposalCapture"]["style"].size(), 1u) << captured.dump();
  const Json style = captured["proposalCapture"]["style"][0];

  const Json saved = post("chat_save_style_proposal_command",
                          {{"projectPath", project_.path().string()}, {"patch", style}, {"threadId", thread}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  const Json reference = saved["value"]["result"]["storageRef"];
  const Json preview = post("chat_preview_style_proposal_promote_command",
                            {{"projectPath", project_.path().string()}, {"relativePath", reference}});
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  const Json complete_args{{"projectId", "proj-l"},
                           {"projectPath", project_.path().string()},
                           {"proposalRelativePath", reference},
                           {"promotionKind", "style"}};
  const Json done = post("complete_tier1_proposal_promote_command", complete_args);
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["value"]["result"]["state"]["status"], "completed");
  EXPECT_EQ(Json::parse(read_file(project_ / "style-bible.json"))["toneRegister"], preview["value"]["preview"]["after"]);
  EXPECT_TRUE(std::filesystem::exists(project_ / ".tal-mosk/backups"));
  const std::string written = read_file(project_ / "style-bible.json");
  const Json again = post("complete_tier1_proposal_promote_command", complete_args);
  EXPECT_EQ(again["value"]["result"]["applyResult"]["preview"]["alreadyPromoted"], true);
  EXPECT_EQ(read_file(project_ / "style-bible.json"), written);
  EXPECT_EQ(post("chat_list_chat_proposals_command", {{"projectPath", project_.path().string()}})["value"]["proposals"],
            Json::array());
  shell_.reset();
}

}  // namespace loopback_chat_test
}  // namespace talmosk::testing
