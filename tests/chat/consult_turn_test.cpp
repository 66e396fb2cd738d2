// The in-process consult turn: its first round streamed through the relay,
// the graph resumed through a fake consult port, later rounds, the
// structured-output retry, the round limit and the user's stop, with every
// provider round answered by the strict mock provider server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chat/consult_turn.hpp"
#include "provider/dispatch/dispatch_fixture.hpp"
#include "support/event_recorder.hpp"
#include "support/fake_consult_session_port.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::chat {
namespace consult_turn_test {

using core::Json;
using provider::Api;
using testing::FakeConsultSessionPort;

// Builds the scripted SSE reply for one provider round. It emits one text event per entry of
// texts, in order, then a finish event whose reason is "stop" for the Chat API and "completed"
// otherwise. For example, sse({"Hel", "lo"}) yields three payloads: "Hel", "lo", then the finish.
// The optional gate is handed to the script so a test can hold chunks back.
testing::MockSseScript sse(std::vector<std::string> texts, std::shared_ptr<testing::MockChunkGate> gate = nullptr,
                           Api api = Api::Chat) {
  testing::MockSseScript script;
  for (const std::string& text : texts) script.payloads.push_back(provider::text_event(api, text));
  // The finish event goes last so every scripted round closes as a completed reply rather than a
  // stream cut short.
  script.payloads.push_back(provider::finish_event(api, api == Api::Chat ? "stop" : "completed"));
  script.gate = std::move(gate);
  return script;
}

// Each test drives run_consult_graph_turn against the mock provider server inherited from
// CloudDispatchTest, a fresh test database, a fake consult port and a chunk recorder. The
// assertions read the port's run id and its recorded resumes.
class ConsultTurnTest : public provider::CloudDispatchTest {
 protected:
  // The precompile and start state come from the fake port for the given message, and the settings
  // carry the mock's OpenAI key, so the first round is answered by the mock server.
  Json document(const std::string& message = "Hi") {
    return {{"consultGraphPrecompile", port_.precompile(message)},
            {"consultGraphState", port_.start_state(message)},
            {"settings", {{"apiKey", provider::kOpenAiKey}, {"modelId", "gpt-test"}}}};
  }
  // Returns the recorded events as (channel, delta) pairs in emission order. Along the way it
  // checks that each is a chat_chunk carrying the port's run id; a wrong event fails the test but
  // still adds a pair.
  std::vector<std::pair<std::string, std::string>> chunks() {
    std::vector<std::pair<std::string, std::string>> seen;
    for (const Json& event : events_.events()) {
      EXPECT_EQ(event["type"], "chat_chunk");
      EXPECT_EQ(event["runId"], port_.run_id);
      seen.emplace_back(event["channel"], event["delta"]);
    }
    return seen;
  }
  using Chunks = std::vector<std::pair<std::string, std::string>>;

  // One attempt per provider call for the fixture's lifetime, so each queued reply, including the
  // 401, is consumed exactly once and request counts stay exact.
  testing::ScopedEnv one_attempt_{"TAL_MOSK_PROVIDER_MAX_RETRIES", "1"};
  std::unique_ptr<testing::TestDb> db_ = testing::open_test_db();
  FakeConsultSessionPort port_;
  // Only events named "chat-stream-chunk" are recorded, so chunks() sees streamed deltas and
  // nothing else.
  testing::EventRecorder events_{"chat-stream-chunk"};
};

TEST_F(ConsultTurnTest, StreamsTheFirstRoundThenFinishes) {
  server_.reply_sse(provider::kChatPath, sse({"Hel", "lo"}));
  auto result = run_consult_graph_turn(document(), **db_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["displayText"], "Hello");
  EXPECT_EQ((*result)["performance"], (Json{{"merged", true}}));
  EXPECT_FALSE(result->contains("reasoningSummary"));
  // Every delta was emitted, in order, before the turn answered.
  EXPECT_EQ(chunks(), (Chunks{{"content", "Hel"}, {"content", "lo"}}));
  // The graph is resumed once, at process_provider_output, with the joined text "Hel" + "lo" as
  // the provider output.
  const auto resumes = port_.resumes();
  ASSERT_EQ(resumes.size(), 1u);
  EXPECT_EQ(resumes[0].entry, "process_provider_output");
  EXPECT_EQ(resumes[0].provider_output["text"], "Hello");
  // The first round's body must ask for streaming and carry the user's "Hi" as its second message.
  const Json body = server_.requests().back().json();
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["messages"][1]["content"], "Hi");
}

TEST_F(ConsultTurnTest, EndsWithoutAProviderCall) {
  struct Case {
    const char* name;
    Json document;
    std::string error;  // empty: the answer is the document's precompile
  };
  const Case cases[] = {
      {"not compile-only", {{"consultGraphPrecompile", {{"compileOnly", false}, {"x", 1}}}}, ""},
      {"no user message", {{"projectId", "p"}, {"projectPath", "/p"}, {"threadId", "t"}}, "userMessage is required"},
      {"project id a number", {{"projectId", 7}, {"userMessage", "m"}}, "projectId is required"},
      {"compiler not wired",
       {{"projectId", "p"}, {"projectPath", "/p"}, {"threadId", "t"}, {"userMessage", "m"}},
       "consult sessions is not available yet."},
  };
  // Taken once before the loop, so the final comparison proves that none of the four cases reached
  // the provider.
  const std::size_t requests_before = requests_so_far();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_consult_graph_turn(c.document, **db_);
    // An empty expected error means the precompile is not compile-only and is returned unchanged
    // as the answer.
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.document["consultGraphPrecompile"]);
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
  EXPECT_EQ(requests_so_far(), requests_before);
  EXPECT_TRUE(events_.events().empty());
}

// A 401 on the first round still yields a successful Result whose JSON says ok false, with no
// blocked flag. A document without graph state is instead reported as blocked with a fixed
// message.
TEST_F(ConsultTurnTest, FailedFirstRoundAndMissingState) {
  server_.reply_json(provider::kChatPath, {{"error", {{"message", "Incorrect API key provided"}}}}, 401);
  auto failed = run_consult_graph_turn(document(), **db_);
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ((*failed)["ok"], false);
  EXPECT_EQ((*failed)["runId"], port_.run_id);
  EXPECT_FALSE(failed->contains("blocked"));
  EXPECT_FALSE((*failed)["error"].get<std::string>().empty());

  // Queued for the second turn: the missing state is only reported after the first round, and the
  // port records no resume because there is no state to resume.
  server_.reply_sse(provider::kChatPath, sse({"text"}));
  Json without_state = document();
  without_state.erase("consultGraphState");
  auto missing = run_consult_graph_turn(without_state, **db_);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, (Json{{"ok", false},
                            {"blocked", true},
                            {"runId", port_.run_id},
                            {"error", "Consult finalize requires native consult graph state; worker finalizer "
                                      "route is retired."}}));
  EXPECT_TRUE(port_.resumes().empty());
}

TEST_F(ConsultTurnTest, RoundLimitAfterNineCalls) {
  // Each resume answers with a waiting state for the next round, so the graph never finishes:
  // index 0 gives round 2 and index 7 gives round 9. The turn makes nine provider calls, resumes
  // eight times, and then reports the round limit.
  port_.script([](const testing::RecordedResume&, std::size_t index) -> core::Result<Json> {
    return FakeConsultSessionPort::session_result(
        FakeConsultSessionPort::waiting_state(static_cast<int>(index) + 2, "round " + std::to_string(index + 2)),
        true);
  });
  const std::size_t before = requests_so_far();
  server_.reply_sse(provider::kChatPath, sse({"first"}));
  // One first reply plus eight "again" replies covers the nine calls the turn makes before it
  // stops.
  for (int i = 0; i < 8; ++i) server_.reply_sse(provider::kChatPath, sse({"again"}));
  auto result = run_consult_graph_turn(document(), **db_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (Json{{"ok", false},
                           {"blocked", true},
                           {"runId", port_.run_id},
                           {"error", "Consult graph exceeded provider round limit."}}));
  EXPECT_EQ(requests_so_far() - before, 9u);
  EXPECT_EQ(port_.resumes().size(), 8u);
  // Later rounds send the graph's messages and stream too: after a tool
  // round, a later round writes the answer the page is waiting for.
  const Json last = server_.requests().back().json();
  // The last request carries the waiting state's message, "round 9", from the eighth resume (index
  // 7 + 2).
  EXPECT_EQ(last["messages"][0]["content"], "round 9");
  EXPECT_EQ(last.value("stream", false), true);
  std::string streamed;
  // Only content-channel deltas are joined, so a reasoning-channel chunk would not disturb the
  // comparison.
  for (const auto& [channel, delta] : chunks()) streamed += channel == "content" ? delta : "";
  std::string expected = "first";
  for (int i = 0; i < 8; ++i) expected += "again";
  EXPECT_EQ(streamed, expected);
}

TEST_F(ConsultTurnTest, StructuredOutputRetryMovesTheEntryNode) {
  // The first resume asks for a structured-output retry, signalled by the third session_result
  // flag. The second resume finishes with whatever the retry round returned.
  port_.script([this](const testing::RecordedResume& resume, std::size_t index) -> core::Result<Json> {
    if (index == 0) {
      Json state{{"status", "waiting"},
                 {"worker_payload", Json::object()},
                 {"pending_structured_output_retry",
                  {{"structured_output_retry_messages", Json::array({{{"role", "user"}, {"content", "fix json"}}})}}}};
      return FakeConsultSessionPort::session_result(state, false, true);
    }
    return FakeConsultSessionPort::session_result(port_.finished_state(resume.provider_output));
  });
  server_.reply_sse(provider::kChatPath, sse({"draft"}));
  // The retry round is answered with a plain JSON reply, not SSE, which matches the request's
  // stream flag being off.
  server_.reply_json(provider::kChatPath, provider::chat_answer("fixed"));
  auto result = run_consult_graph_turn(document(), **db_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["displayText"], "fixed");
  const auto resumes = port_.resumes();
  ASSERT_EQ(resumes.size(), 2u);
  // The retry moves the resume entry to structured_output_pass and marks worker_payload with
  // structuredOutputRetryAttempt.
  EXPECT_EQ(resumes[1].entry, "structured_output_pass");
  EXPECT_EQ(resumes[1].state["worker_payload"]["structuredOutputRetryAttempt"], true);
  const Json retry = server_.requests().back().json();
  // The retry sends the pending retry messages exactly as the state gave them.
  EXPECT_EQ(retry["messages"], (Json::array({{{"role", "user"}, {"content", "fix json"}}})));
  EXPECT_FALSE(retry.value("stream", false));
  // Only the first round streamed; "fixed" reaches displayText without ever being emitted as a
  // chunk.
  EXPECT_EQ(chunks(), (Chunks{{"content", "draft"}}));
}

TEST_F(ConsultTurnTest, ReasoningSummariesStreamLaterRoundsAfterASeparator) {
  // With reasoningSummaryEnabled among the precompile hints, both rounds are answered on the
  // Responses path.
  port_.precompile_extra = {{"orchestrationHints", {{"reasoningSummaryEnabled", true}}}};
  port_.script([this](const testing::RecordedResume& resume, std::size_t index) -> core::Result<Json> {
    if (index == 0) return FakeConsultSessionPort::session_result(FakeConsultSessionPort::waiting_state(2, "more"), true);
    return FakeConsultSessionPort::session_result(port_.finished_state(resume.provider_output));
  });
  // Reasoning summaries take the Responses API.
  server_.reply_sse(provider::kResponsesPath, sse({"A"}, nullptr, Api::Responses));
  server_.reply_sse(provider::kResponsesPath, sse({"B"}, nullptr, Api::Responses));
  auto result = run_consult_graph_turn(document(), **db_);
  ASSERT_TRUE(result) << result.error();
  // The second round's content is preceded by a reasoning-channel chunk holding the separator,
  // which marks where the earlier round's output ends.
  EXPECT_EQ(chunks(), (Chunks{{"content", "A"}, {"reasoning", "\n\n---\n\n"}, {"content", "B"}}));
}

TEST_F(ConsultTurnTest, StopKeepsTheStreamedContent) {
  auto gate = std::make_shared<testing::MockChunkGate>();
  // "never" is scripted but stays behind the gate, so it can never reach the result.
  testing::MockSseScript script = sse({"Partial ", "reply", "never"}, gate);
  // Searching from offset 1 skips the "data: " at offset 0, so the cut falls at the start of the
  // second event and "Partial " travels alone.
  script.chunk_cuts = {script.body().find("data: ", 1)};  // the first event is a chunk of its own
  server_.reply_sse(provider::kChatPath, script);
  auto abort = std::make_shared<std::atomic<bool>>(false);
  // Only the first chunk is let through; the stopper thread sets the abort flag once that chunk
  // has been recorded.
  gate->release(1);
  std::thread stopper([&] {
    events_.wait_for(1);
    abort->store(true);
  });
  auto result = run_consult_graph_turn(document(), **db_, abort);
  stopper.join();
  // Opening the gate after the turn has returned lets the mock server finish writing the held
  // chunks instead of staying blocked.
  gate->open();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (Json{{"ok", false},
                           {"aborted", true},
                           {"error", "Provider request aborted."},
                           {"runId", port_.run_id},
                           {"assistantText", "Partial "}}));
  // An aborted turn keeps the streamed text as assistantText but never resumes the graph.
  EXPECT_TRUE(port_.resumes().empty());
}

// A part is compared after trimming with the last part kept: "A" and "  A \n" give one "A", the
// empty summary is dropped, and a later "A" after "B" is kept. store_reasoning_summary joins parts
// with the separator and leaves a non-object result unchanged.
TEST(ConsultTurnHelpers, ReasoningSummaryParts) {
  std::vector<std::string> parts;
  for (const char* summary : {"A", "  A \n", "B", "", "A"}) {
    provider::ProviderReply reply;
    reply.ok = true;
    reply.reasoning_summary = summary;
    push_reasoning_summary_part(parts, reply);
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"A", "B", "A"}));
  Json result = Json::object();
  store_reasoning_summary(result, {"A", "B"});
  EXPECT_EQ(result["reasoningSummary"], "A\n\n---\n\nB");
  Json text = "not an object";
  store_reasoning_summary(text, {"A"});
  EXPECT_EQ(text, "not an object");
}

}  // namespace consult_turn_test
}  // namespace talmosk::chat
