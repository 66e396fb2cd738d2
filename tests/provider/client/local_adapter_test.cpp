/*
 * Drives the local adapter end to end through call_provider_with_retry against one mock
 * chat-completions server that the whole suite shares. Each test scripts the server's next
 * replies, makes a call, then checks the reply, the request bodies the server captured and, where
 * a ScopedSpanRecorder is active, the recorded span. Failures are compared as prefixes of the
 * combined error text that begins "All AI providers failed:". TearDown clears remembered tool
 * refusals and checks that the test added no server protocol violations, which keeps tests
 * independent despite the shared server.
 */
#include "provider/client/local_adapter.hpp"

#include <gtest/gtest.h>

#include <future>

#include "provider/client/retry.hpp"
#include "support/mock_provider_server.hpp"

namespace talmosk::provider {
namespace local_adapter_test {

using core::Json;
using testing::MockProviderServer;
using testing::MockSseScript;

constexpr const char* kChatPath = "/v1/chat/completions";
// The same two words repeated over and over; the adapter refuses this as degenerate text on both
// the plain and the streamed path.
constexpr const char* kDegenerate = "word again word again word again word again word again word again word again word again";

// Builds a one-choice, non-streamed completion with fixed usage of 11 prompt, 7 completion and 18
// total tokens, so tests can assert token counts without scripting them.
Json chat_reply(const std::string& content, const std::string& finish = "stop") {
  return {{"choices", Json::array({{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", content}}},
                                    {"finish_reason", finish}}})},
          {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 7}, {"total_tokens", 18}}}};
}

// Serialises one streamed chunk whose only content is a text delta at choice index 0, ready to be
// used as an SSE payload.
std::string delta_event(const std::string& content) {
  return Json{{"choices", Json::array({{{"index", 0}, {"delta", {{"content", content}}}}})}}.dump();
}

class SpanSink final : public SpanRecorder {
 public:
  void on_span_end(RecordedSpan span) override { spans.push_back(std::move(span)); }
  std::vector<RecordedSpan> spans;
};

class LocalAdapterTest : public ::testing::Test {
 protected:
  // Every request targets the local provider on the shared server's port with model llama-3 and
  // one system plus one user message; the flag picks the streamed path.
  ProviderRequest request(bool stream = false) const {
    ProviderRequest built;
    built.task = "chat";
    built.run_id = "run-local";
    built.settings = {{"aiProvider", "local"},
                      {"localServerPort", server_.port()},
                      {"activeLocalModelId", "llama-3"}};
    built.messages = {{"system", "Be brief."}, {"user", "Hi"}};
    built.stream = stream;
    return built;
  }
  // Passes no abort flag and the default router seams, so the call goes only through the real
  // adapter path.
  core::Result<ProviderReply> call(const ProviderRequest& built, std::optional<StreamDeltaSender> deltas = {}) const {
    return call_provider_with_retry(built, std::move(deltas), nullptr, default_provider_router_seams());
  }
  // One server for the whole suite: the shared client keeps its connections
  // alive, and each server waits out their keep-alive when it stops.
  static void SetUpTestSuite() {
    shared_server_ = new MockProviderServer(MockProviderServer::Options{.kind = MockProviderServer::Kind::Local});
  }
  static void TearDownTestSuite() {
    delete shared_server_;
    shared_server_ = nullptr;
  }
  // Refusals are remembered per server and model, so without clearing them here one test's refusal
  // would change what later tests send to the same shared server. The violation count must not
  // have grown during the test; if it has, the newest violation is printed.
  void TearDown() override {
    forget_local_tool_refusals();
    const auto violations = server_.violations();
    EXPECT_EQ(violations.size(), violations_before_) << violations.back();
  }

  static inline MockProviderServer* shared_server_ = nullptr;
  // Members initialise in declaration order, so server_ is bound before violations_before_ reads
  // the count; the count is taken anew as each test's fixture is built.
  MockProviderServer& server_ = *shared_server_;
  std::size_t violations_before_ = server_.violations().size();
};

TEST_F(LocalAdapterTest, PlainCallReadsTheReplyAndTracesIt) {
  SpanSink sink;
  ScopedSpanRecorder recorder(sink);
  // The think block is stripped, so only the text after it becomes the reply.
  server_.reply_json(kChatPath, chat_reply("<think>hmm</think>Hello there"));
  auto reply = call(request());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text, "Hello there");
  EXPECT_EQ(reply->provider_id, "local");
  EXPECT_EQ(reply->model_id, "llama-3");
  EXPECT_EQ(reply->finish_reason, "stop");
  EXPECT_FALSE(reply->streamed);
  ASSERT_TRUE(reply->usage);
  EXPECT_EQ(reply->usage->total_tokens, 18u);
  ASSERT_EQ(sink.spans.size(), 1u);
  // The reply carries the trace id of the span it was recorded under.
  EXPECT_EQ(reply->otel_trace_id, sink.spans[0].trace_id);
  EXPECT_EQ(sink.spans[0].name, "chat llama-3");
  // The span names the provider "local.llm", while the reply's provider_id is "local".
  EXPECT_EQ(std::get<std::string>(sink.spans[0].attributes.at("gen_ai.provider.name")), "local.llm");
  EXPECT_EQ(std::get<std::int64_t>(sink.spans[0].attributes.at("gen_ai.usage.input_tokens")), 11);

  // The captured body shows the model taken from activeLocalModelId, stream off, and both messages
  // passed through unchanged.
  const Json body = server_.requests().back().json();
  EXPECT_EQ(body["model"], "llama-3");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["messages"], Json::parse(R"([{"content":"Be brief.","role":"system"},{"content":"Hi","role":"user"}])"));
}

// Each row scripts one bad reply; the call must fail with the row's text as a prefix and record
// one span whose error.type is provider_error. The "empty" row shows that whitespace-only content
// counts as no text.
TEST_F(LocalAdapterTest, FailuresOfThePlainCall) {
  struct Case {
    const char* name;
    std::function<void(MockProviderServer&)> script;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {"http error", [](MockProviderServer& s) { s.reply_raw(kChatPath, "Not found", 404, "text/plain"); },
       "All AI providers failed: Local AI error: 404 Not Found Not found"},
      {"invalid json", [](MockProviderServer& s) { s.reply_raw(kChatPath, "{\"choices\":"); },
       "All AI providers failed: Local AI invalid JSON: "},
      {"empty", [](MockProviderServer& s) { s.reply_json(kChatPath, chat_reply("  ")); },
       "All AI providers failed: Local AI returned no text. choices=1"},
      {"degenerate", [](MockProviderServer& s) { s.reply_json(kChatPath, chat_reply(kDegenerate)); },
       "All AI providers failed: Local AI returned repeated/degenerate text. Try a lower temperature, a stronger "
       "model, or a shorter chapter."},
  };
  for (const Case& row : cases) {
    SpanSink sink;
    ScopedSpanRecorder recorder(sink);
    row.script(server_);
    auto reply = call(request());
    ASSERT_FALSE(reply) << row.name;
    // rfind starting at position 0 returns 0 only when the error begins with the prefix.
    EXPECT_EQ(reply.error().rfind(row.expected_prefix, 0), 0u) << row.name << ": " << reply.error();
    ASSERT_EQ(sink.spans.size(), 1u);
    EXPECT_EQ(std::get<std::string>(sink.spans[0].attributes.at("error.type")), "provider_error");
  }
}

// A host with a user part goes nowhere: the call fails before any request.
TEST_F(LocalAdapterTest, AHostThatIsNoHostSendsNothing) {
  const std::size_t before = server_.requests().size();
  ProviderRequest built = request();
  built.settings["localServerHost"] = "127.0.0.1@127.0.0.1";
  auto reply = call(built);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("Invalid local server host: 127.0.0.1@127.0.0.1."), std::string::npos) << reply.error();
  // An unchanged request count proves the host was refused before anything was sent.
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(LocalAdapterTest, LengthRetryRaisesTheLimitOnce) {
  // Each row pairs the first limit with the limit expected on the retry, or none: 1000 is retried
  // at 1250 and 1 at 2, while 4294967295, the largest 32-bit value, gets no second request.
  const std::tuple<std::uint32_t, std::optional<std::uint32_t>> cases[] = {{1000, 1250}, {1, 2}, {4294967295u, {}}};
  for (const auto& [limit, retried] : cases) {
    const std::size_t before = server_.requests().size();
    server_.reply_json(kChatPath, chat_reply("cut off", "length"));
    // The retry's reply ends with MAX_TOKENS, and the reply is still marked truncated.
    if (retried) server_.reply_json(kChatPath, chat_reply("cut again", "MAX_TOKENS"));
    ProviderRequest built = request();
    built.max_output_tokens = limit;
    built.local_adapter_hints = LocalAdapterHints{.truncation_retry_on_length = true};
    auto reply = call(built);
    ASSERT_TRUE(reply) << reply.error();
    const auto requests = server_.requests();
    // At most one retry happens: two requests when a retry is expected, otherwise one.
    ASSERT_EQ(requests.size() - before, retried ? 2u : 1u);
    EXPECT_EQ(requests[before].json()["max_tokens"], limit);
    if (retried) {
      EXPECT_EQ(requests[before + 1].json()["max_tokens"], *retried);
      EXPECT_EQ(reply->text, "cut again");
    }
    EXPECT_TRUE(reply->truncated);
  }
}

TEST_F(LocalAdapterTest, StreamForwardsContentDeltasAsTheyArrive) {
  SpanSink sink;
  ScopedSpanRecorder recorder(sink);
  MockSseScript script;
  // The payloads are a content delta, a reasoning-only delta, a "[DONE]" payload in the middle,
  // then a last delta with finish reason and usage. The expected text "Hello" shows that content
  // after that middle payload is still read.
  script.payloads = {delta_event("Hel"),
                     Json{{"choices", Json::array({{{"delta", {{"reasoning_content", "thinking"}}}}})}}.dump(),
                     "[DONE]",
                     Json{{"choices", Json::array({{{"delta", {{"content", "lo"}}}, {"finish_reason", "stop"}}})},
                          {"usage", {{"prompt_tokens", 3}}}}
                         .dump()};
  // CRLF line ends, no final line feed and chunk_cuts split the body across several writes, so the
  // parser has to put lines back together across reads.
  script.done_marker = false;
  script.line_end = "\r\n";
  script.final_line_feed = false;
  script.chunk_cuts = {5, 17};
  server_.reply_sse(kChatPath, script);
  auto [sender, receiver] = make_stream_delta_channel();
  auto reply = call(request(true), sender);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text, "Hello");
  EXPECT_TRUE(reply->streamed);
  EXPECT_EQ(reply->finish_reason, "stop");
  EXPECT_EQ(reply->usage->input_tokens, 3u);
  EXPECT_EQ(server_.requests().back().json()["stream"], true);
  { auto gone = std::move(sender); }
  std::vector<StreamDelta> received;
  while (auto delta = receiver.receive()) received.push_back(*delta);
  // Only content deltas are forwarded; the reasoning delta sends nothing.
  EXPECT_EQ(received, (std::vector<StreamDelta>{{"Hel", false}, {"lo", false}}));
  ASSERT_EQ(sink.spans.size(), 1u);
  EXPECT_TRUE(sink.spans[0].attributes.contains("gen_ai.response.time_to_first_chunk"));
}

TEST_F(LocalAdapterTest, FailuresOfTheStream) {
  const auto sse = [](std::vector<std::string> payloads) {
    MockSseScript script;
    script.payloads = std::move(payloads);
    return script;
  };
  struct Case {
    const char* name;
    std::function<void(MockProviderServer&)> script;
    std::string expected_prefix;
  };
  // A plain JSON document sent in answer to a streamed request is treated as a stream with no
  // events, giving the same "payload=missing" error as an empty stream.
  const Case cases[] = {
      {"broken json", [&](MockProviderServer& s) { s.reply_sse(kChatPath, sse({delta_event("a"), "{oops"})); },
       "All AI providers failed: Invalid SSE JSON: "},
      {"no events", [&](MockProviderServer& s) { s.reply_sse(kChatPath, sse({})); },
       "All AI providers failed: Local AI stream returned no text. payload=missing"},
      {"plain document instead of a stream",
       [&](MockProviderServer& s) { s.reply_json(kChatPath, chat_reply("Hello")); },
       "All AI providers failed: Local AI stream returned no text. payload=missing"},
      {"degenerate", [&](MockProviderServer& s) { s.reply_sse(kChatPath, sse({delta_event(kDegenerate)})); },
       "All AI providers failed: Local AI returned repeated/degenerate text."},
      {"http error", [&](MockProviderServer& s) { s.reply_raw(kChatPath, "busy", 503, "text/plain"); },
       "All AI providers failed: Local AI error: 503 Service Unavailable busy"},
  };
  for (const Case& row : cases) {
    row.script(server_);
    auto [sender, receiver] = make_stream_delta_channel();
    auto reply = call(request(true), sender);
    ASSERT_FALSE(reply) << row.name;
    EXPECT_EQ(reply.error().rfind(row.expected_prefix, 0), 0u) << row.name << ": " << reply.error();
  }
  // A connection that breaks after the head is a failed body read, also
  // when not one body byte arrived before the break.
  const std::tuple<std::size_t, bool, const char*> broken_cases[] = {
      {10, true, "All AI providers failed: SSE stream read error: "},
      {0, true, "All AI providers failed: SSE stream read error: "},
      {0, false, "All AI providers failed: Local AI invalid JSON: "},
  };
  for (const auto& [truncate_at, streamed, expected_prefix] : broken_cases) {
    MockSseScript broken = sse({delta_event("partial")});
    broken.done_marker = false;
    broken.break_connection = true;
    broken.truncate_at = truncate_at;
    server_.reply_sse(kChatPath, broken);
    auto [sender, receiver] = make_stream_delta_channel();
    auto reply = call(request(streamed), sender);
    ASSERT_FALSE(reply) << truncate_at;
    EXPECT_EQ(reply.error().rfind(expected_prefix, 0), 0u) << truncate_at << ": " << reply.error();
  }
}

TEST_F(LocalAdapterTest, DeclaredToolsStreamAndTheCallFragmentsAreFolded) {
  ProviderRequest built = request(true);
  ProviderToolEnvelope envelope = fresh_provider_tool_envelope();
  envelope.definitions.push_back({"read_chapter", "Reads one chapter", {{"type", "object"}}});
  built.tool_envelope = envelope;
  // Wraps one tool-call fragment as the only tool_calls entry of a streamed delta.
  const auto fragment = [](Json call) {
    return Json{{"choices", Json::array({{{"index", 0}, {"delta", {{"tool_calls", Json::array({std::move(call)})}}}}})}}
        .dump();
  };
  MockSseScript script;
  // Both fragments share index 0: the first brings the id, the name and the start of the
  // arguments, the second the rest, so folded together the arguments parse to {"id":"c1"}. The
  // last chunk only ends the turn with tool_calls.
  script.payloads = {
      fragment({{"index", 0}, {"id", "call-1"}, {"type", "function"},
                {"function", {{"name", "read_chapter"}, {"arguments", "{\"id\":"}}}}),
      fragment({{"index", 0}, {"function", {{"arguments", "\"c1\"}"}}}}),
      Json{{"choices", Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "tool_calls"}}})}}.dump()};
  server_.reply_sse(kChatPath, script);
  auto [sender, receiver] = make_stream_delta_channel();
  auto reply = call(built, sender);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->streamed);
  // A reply made only of tool calls has empty text.
  EXPECT_EQ(reply->text, "");
  ASSERT_TRUE(reply->tool_envelope);
  ASSERT_EQ(reply->tool_envelope->calls.size(), 1u);
  EXPECT_EQ(reply->tool_envelope->calls[0].id, "call-1");
  EXPECT_EQ(reply->tool_envelope->calls[0].args, (Json{{"id", "c1"}}));
  const Json body = server_.requests().back().json();
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["tools"][0]["function"]["name"], "read_chapter");
}

TEST_F(LocalAdapterTest, AServerThatRefusesToolsIsAskedAgainWithoutThem) {
  ProviderRequest built = request();
  // The protocol line sits as its own paragraph inside the system text, so the retry without tools
  // can drop exactly that paragraph and keep the rest.
  built.messages = {{"system", "Be brief.\n\nCall the tools.\n\nBe kind."}, {"user", "Hi"}};
  built.tool_protocol_text = "Call the tools.";
  ProviderToolEnvelope envelope = fresh_provider_tool_envelope();
  envelope.definitions.push_back({"read_chapter", "Reads one chapter", {{"type", "object"}}});
  // An earlier call and its answered result, which must still reach the model once tools are
  // dropped.
  envelope.calls.push_back({"pre-1", "read_chapter", {{"chapterId", "c1"}}, "native", 0, std::nullopt});
  envelope.results.push_back({"pre-1", "read_chapter", "It was a dark night.", true});
  built.tool_envelope = envelope;
  const std::size_t before = server_.requests().size();
  // The first reply is a 400 whose message says tools are unsupported; the second reply answers
  // the retry.
  server_.reply_json(kChatPath, Json{{"error", {{"message", "tools are not supported"}}}}, 400);
  server_.reply_json(kChatPath, chat_reply("Dark, then."));
  auto reply = call(built);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text, "Dark, then.");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_TRUE(requests[before].json().contains("tools"));
  const Json again = requests[before + 1].json();
  EXPECT_FALSE(again.contains("tools"));
  // The answered read still reaches the model, as tool-form text; the protocol line is gone.
  EXPECT_EQ(again["messages"], Json::parse(R"([{"content":"Be brief.\n\nBe kind.","role":"system"},
      {"content":"Hi\n\n### Tool: read_chapter\nIt was a dark night.","role":"user"}])"));

  // The refusal is remembered for this server and model: the next call goes without tools at once.
  server_.reply_json(kChatPath, chat_reply("Still dark."));
  auto remembered = call(built);
  ASSERT_TRUE(remembered) << remembered.error();
  EXPECT_EQ(remembered->text, "Still dark.");
  ASSERT_EQ(server_.requests().size(), before + 3);
  // The remembered call sends exactly the body of the earlier retry, with no tools and the same
  // messages.
  EXPECT_EQ(server_.requests().back().json(), again);
  // Another model of the same server is asked with its tools.
  ProviderRequest other = built;
  other.settings["activeLocalModelId"] = "qwen-3";
  server_.reply_json(kChatPath, chat_reply("Dark indeed."));
  // The refusal is keyed by model, so qwen-3 still gets its tools.
  ASSERT_TRUE(call(other));
  EXPECT_TRUE(server_.requests().back().json().contains("tools"));

  // Any other refusal is the answer.
  server_.reply_json(kChatPath, Json{{"error", {{"message", "context too long"}}}}, 400);
  auto refused = call(other);
  ASSERT_FALSE(refused);
  // A 400 with any other message ends the call and its message reaches the error.
  EXPECT_NE(refused.error().find("context too long"), std::string::npos) << refused.error();
}

TEST_F(LocalAdapterTest, AnAbortDuringAStreamEndsTheCall) {
  // The gate holds back server writes: release(1) lets the first write through and wait_written(1)
  // confirms it was sent, so the abort is set while the adapter waits for the held second chunk.
  auto gate = std::make_shared<testing::MockChunkGate>();
  MockSseScript script;
  script.payloads = {delta_event("first"), delta_event("second")};
  script.chunk_cuts = {10};
  script.gate = gate;
  server_.reply_sse(kChatPath, script);
  auto abort = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_stream_delta_channel();
  // The sender is copied into the lambda so the call runs on another thread while this thread
  // drives the gate.
  auto pending = std::async(std::launch::async, [&, sender = sender] {
    return call_provider_with_retry(request(true), sender, abort, default_provider_router_seams());
  });
  gate->release(1);
  ASSERT_TRUE(gate->wait_written(1));
  abort->store(true);
  auto reply = pending.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Provider request aborted.");
  // Opening the gate releases the held write so the shared server is not left waiting on it.
  gate->open();
}

TEST_F(LocalAdapterTest, HybridFallsBackToTheCloudOnAnyLocalFailure) {
  int cloud_calls = 0;
  ProviderRouterSeams seams = default_provider_router_seams();
  // Both cloud seams are replaced and counted: the streamed one sends a "cloud" delta and
  // succeeds, the plain one fails if it is ever reached.
  seams.stream_completion = [&](const CloudDispatchCall&, const std::optional<StreamDeltaSender>& deltas)
      -> core::Result<ProviderReply> {
    ++cloud_calls;
    if (deltas) deltas->send({"cloud", false});
    ProviderReply reply;
    reply.text = "cloud";
    reply.provider_id = "openai";
    return reply;
  };
  seams.generate_completion = [&](const CloudDispatchCall&) -> core::Result<ProviderReply> {
    ++cloud_calls;
    return core::fail("never");
  };

  ProviderRequest reachable = request();
  // A hybrid profile with no aiProvider tries the local server first; here it answers, so no cloud
  // seam is called.
  reachable.settings["providerProfileId"] = "hybrid:v1";
  reachable.settings.erase("aiProvider");
  server_.reply_json(kChatPath, chat_reply("local answer"));
  auto local = call_provider_with_retry(reachable, std::nullopt, nullptr, seams);
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(local->text, "local answer");
  EXPECT_EQ(cloud_calls, 0);

  MockSseScript failing;
  // The local stream sends "loc" and then broken JSON, so the call falls back to the streamed
  // cloud seam; both deltas reach the receiver, "loc" before "cloud".
  failing.payloads = {delta_event("loc"), "{broken"};
  server_.reply_sse(kChatPath, failing);
  ProviderRequest streamed = reachable;
  streamed.stream = true;
  streamed.settings["apiKey"] = "sk-hybrid-key";
  auto [sender, receiver] = make_stream_delta_channel();
  auto fallback = call_provider_with_retry(streamed, sender, nullptr, seams);
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback->text, "cloud");
  { auto gone = std::move(sender); }
  std::vector<std::string> received;
  while (auto delta = receiver.receive()) received.push_back(delta->text);
  EXPECT_EQ(received, (std::vector<std::string>{"loc", "cloud"}));

  ProviderRequest down = reachable;
  // With port 1 the local request fails, and with no API key the cloud is not tried, so both
  // reasons end up in one error.
  down.settings["localServerPort"] = 1;
  auto no_key = call_provider_with_retry(down, std::nullopt, nullptr, seams);
  ASSERT_FALSE(no_key);
  // Both failures are named, the local server's first.
  EXPECT_TRUE(no_key.error().starts_with("All AI providers failed: Local AI request failed: ")) << no_key.error();
  EXPECT_TRUE(no_key.error().ends_with("; OpenAI API key is not configured.")) << no_key.error();

  ProviderRequest local_only = request();
  local_only.settings["localServerPort"] = 1;
  auto refused = call_provider_with_retry(local_only, std::nullopt, nullptr, seams);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("All AI providers failed: Local AI request failed: ", 0), 0u) << refused.error();
  // The count is 1, from the streamed fallback alone: neither the keyless hybrid call nor the
  // local-only call reached a seam.
  EXPECT_EQ(cloud_calls, 1);
}

}  // namespace local_adapter_test
}  // namespace talmosk::provider
