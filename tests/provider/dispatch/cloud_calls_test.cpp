// The cloud calls through the entry and the router's default seams, against
// the strict mock: replies, streams and every error text of the three APIs.
#include <gtest/gtest.h>

#include <future>

#include "dispatch_fixture.hpp"
#include "provider/dispatch/request_entry.hpp"

namespace talmosk::provider {
namespace cloud_calls_test {

using core::Json;
using testing::MockChunkGate;
using testing::MockSseScript;

// Runs a request through run_provider_request with no delta sink and no abort flag unless the test
// gives them.
ProviderReply run(ProviderRequest request, std::optional<StreamDeltaSender> deltas = std::nullopt,
                  const AbortFlag& abort = nullptr) {
  return run_provider_request(std::move(request), std::move(deltas), abort, nullptr);
}

// Builds a script from its event payloads; every other MockSseScript field keeps its default until
// a test changes it.
MockSseScript sse(std::vector<std::string> payloads) {
  MockSseScript script;
  script.payloads = std::move(payloads);
  return script;
}

// Each API reply is normalised differently. Chat drops a <think> block, Gemini trims surrounding
// spaces, and Responses carries a reasoning summary. The finish reason keeps each API's spelling
// ("STOP" for Gemini). A single request reports retry_attempts 1 and records one span, whose trace
// id is copied into the reply.
TEST_F(CloudDispatchTest, PlainRepliesCarryEveryField) {
  struct Case {
    Api api;
    std::string text;  // as sent
    std::string expected_text;
    std::optional<std::string> finish;
    TokenUsage usage;
    std::optional<std::string> reasoning;
  };
  const Case cases[] = {
      {Api::Chat, "<think>plan</think>Hello", "Hello", "stop", {11, 7, 18, std::nullopt}, std::nullopt},
      {Api::Responses, "Hello", "Hello", "stop", {5, 3, 8, std::nullopt}, "Thought it over."},
      {Api::Gemini, "  Hello ", "Hello", "STOP", {4, 2, 6, std::nullopt}, std::nullopt},
  };
  for (const Case& row : cases) {
    // The sink and recorder live only for this row, so each row's span count starts at zero.
    SpanSink sink;
    ScopedSpanRecorder recorder(sink);
    server_.reply_json(plain_path(row.api), plain_answer(row.api, row.text));
    const ProviderReply reply = run(cloud_request(row.api));
    SCOPED_TRACE(plain_path(row.api));
    ASSERT_TRUE(reply.ok) << reply.error.value_or("");
    EXPECT_EQ(reply.text, row.expected_text);
    EXPECT_EQ(reply.finish_reason, row.finish);
    EXPECT_EQ(reply.usage, row.usage);
    EXPECT_EQ(reply.reasoning_summary, row.reasoning);
    EXPECT_EQ(reply.provider_id, row.api == Api::Gemini ? "gemini" : "openai");
    EXPECT_EQ(reply.model_id, row.api == Api::Gemini ? "gemini-2.5-flash" : "gpt-test");
    EXPECT_EQ(reply.retry_attempts, 1u);
    EXPECT_FALSE(reply.streamed);
    EXPECT_FALSE(reply.truncated);
    EXPECT_FALSE(reply.aborted);
    EXPECT_FALSE(reply.error);
    EXPECT_FALSE(reply.first_chunk_ms);
    ASSERT_EQ(sink.spans.size(), 1u);
    EXPECT_EQ(reply.otel_trace_id, sink.spans[0].trace_id);
    EXPECT_FALSE(sink.spans[0].attributes.contains("error.type"));
  }
}

TEST_F(CloudDispatchTest, RequestsCarryTheKeyOnlyInTheirHeader) {
  // Gemini sends its key in x-goog-api-key with no Authorization header, while both OpenAI APIs
  // send a Bearer token. No API puts the key in the body or the query. A plain OpenAI body has no
  // stream field, and the Gemini body carries the 256 output limit from cloud_request.
  for (Api api : {Api::Chat, Api::Responses, Api::Gemini}) {
    server_.reply_json(plain_path(api), plain_answer(api, "Hello"));
    ASSERT_TRUE(run(cloud_request(api)).ok);
    const testing::RecordedRequest sent = server_.requests().back();
    EXPECT_EQ(sent.body.find(api == Api::Gemini ? kGeminiKey : kOpenAiKey), std::string::npos);
    EXPECT_EQ(sent.query.find("key"), std::string::npos);
    if (api == Api::Gemini) {
      EXPECT_EQ(sent.header("x-goog-api-key"), kGeminiKey);
      EXPECT_FALSE(sent.header("Authorization"));
      EXPECT_EQ(sent.json()["generationConfig"]["maxOutputTokens"], 256);
    } else {
      EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + kOpenAiKey);
      EXPECT_FALSE(sent.json().contains("stream"));
    }
  }
}

// Every error is wrapped in "All AI providers failed: " and then starts with the API's own name.
// HTTP failures give the status code, its reason phrase ("<unknown status code>" for 499) and the
// body. Empty-text failures give diagnostics: contentLen=16 is the length of "<think>x</think>",
// left empty once the think block is stripped.
TEST_F(CloudDispatchTest, PlainFailuresReadAsTheirApi) {
  const auto all_failed = [](const std::string& text) { return "All AI providers failed: " + text; };
  struct Case {
    const char* name;
    Api api;
    std::function<void(testing::MockProviderServer&)> script;
    std::string expected;
  };
  const Case cases[] = {
      {"chat 401", Api::Chat,
       [](auto& s) { s.reply_raw(kChatPath, "{\"error\":\"bad\"}", 401); },
       all_failed("OpenAI returned HTTP 401 Unauthorized: {\"error\":\"bad\"}")},
      {"responses status without phrase", Api::Responses,
       [](auto& s) { s.reply_raw(kResponsesPath, "odd", 499, "text/plain"); },
       all_failed("OpenAI Responses returned HTTP 499 <unknown status code>: odd")},
      {"gemini 403", Api::Gemini, [](auto& s) { s.reply_raw(kGeminiPlainPath, "denied", 403, "text/plain"); },
       all_failed("Gemini returned HTTP 403 Forbidden: denied")},
      {"chat reasoning only", Api::Chat, [](auto& s) { s.reply_json(kChatPath, chat_answer("<think>x</think>")); },
       all_failed("OpenAI returned no text. choices=1 finishReason=stop contentLen=16")},
      {"responses empty", Api::Responses, [](auto& s) { s.reply_json(kResponsesPath, responses_answer(" ")); },
       all_failed("OpenAI Responses returned no text. status=completed outputItems=2 "
                  "outputTypes=[reasoning,message]")},
      {"gemini blocked", Api::Gemini,
       [](auto& s) { s.reply_json(kGeminiPlainPath, {{"promptFeedback", {{"blockReason", "SAFETY"}}}}); },
       all_failed("Gemini returned no text. blockReason=SAFETY candidates=0")},
      {"chat degenerate", Api::Chat, [](auto& s) { s.reply_json(kChatPath, chat_answer(kDegenerate)); },
       all_failed("OpenAI returned repeated/degenerate text.")},
      {"responses degenerate", Api::Responses,
       [](auto& s) { s.reply_json(kResponsesPath, responses_answer(kDegenerate)); },
       all_failed("OpenAI Responses returned repeated/degenerate text.")},
  };
  for (const Case& row : cases) {
    SpanSink sink;
    ScopedSpanRecorder recorder(sink);
    row.script(server_);
    const ProviderReply reply = run(cloud_request(row.api));
    EXPECT_FALSE(reply.ok) << row.name;
    EXPECT_EQ(reply.error, row.expected) << row.name;
    ASSERT_EQ(sink.spans.size(), 1u) << row.name;
    // Each failure marks its single span with error.type provider_error.
    EXPECT_EQ(std::get<std::string>(sink.spans[0].attributes.at("error.type")), "provider_error") << row.name;
  }
  // Invalid JSON names the parser's own words after the API's prefix.
  server_.reply_raw(kChatPath, "{\"choices\":");
  const ProviderReply invalid = run(cloud_request(Api::Chat));
  // Only the prefix is compared; the rest is the JSON parser's own message.
  EXPECT_TRUE(invalid.error->starts_with(all_failed("OpenAI invalid JSON: "))) << *invalid.error;
}

// A degenerate Gemini answer is retried once with the same body except for the temperature. In
// these cases, 0.5 is retried at 0.65 and 0.95 at 0.85. If the second answer is also degenerate,
// the call fails with that error.
TEST_F(CloudDispatchTest, GeminiRetriesRepetitiveTextOnceAtAHigherTemperature) {
  struct Case {
    double temperature;
    std::vector<std::string> answers;
    std::optional<std::string> error;
    double retried_at;
  };
  const Case cases[] = {
      {0.5, {kDegenerate, "Fine now"}, std::nullopt, 0.65},
      {0.95, {kDegenerate, kDegenerate}, "All AI providers failed: Gemini returned repeated/degenerate text.", 0.85},
  };
  for (const Case& row : cases) {
    SpanSink sink;
    ScopedSpanRecorder recorder(sink);
    for (const std::string& answer : row.answers) server_.reply_json(kGeminiPlainPath, gemini_answer(answer));
    const std::size_t before = requests_so_far();
    ProviderRequest request = cloud_request(Api::Gemini);
    request.temperature = row.temperature;
    const ProviderReply reply = run(request);
    EXPECT_EQ(reply.error, row.error);
    if (!row.error) {
      EXPECT_EQ(reply.text, "Fine now");
    }
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 2);
    Json first = requests[before].json();
    Json second = requests[before + 1].json();
    EXPECT_DOUBLE_EQ(first["generationConfig"]["temperature"].get<double>(), row.temperature);
    // Compared with a tolerance, since the retried temperature is derived arithmetically.
    EXPECT_NEAR(second["generationConfig"]["temperature"].get<double>(), row.retried_at, 1e-12);
    first["generationConfig"].erase("temperature");
    second["generationConfig"].erase("temperature");
    // With temperature removed, the two bodies must match exactly.
    EXPECT_EQ(first, second);
    ASSERT_EQ(sink.spans.size(), 1u);  // both attempts under one span
  }
  // Any other failure is not repeated here.
  server_.reply_raw(kGeminiPlainPath, "down", 500, "text/plain");
  const std::size_t before = requests_so_far();
  EXPECT_FALSE(run(cloud_request(Api::Gemini)).ok);
  // A 500 costs exactly one request: only degenerate text is retried.
  EXPECT_EQ(requests_so_far(), before + 1);
}

// The stream is checked for robustness: CRLF line ends, no final line feed, no closing [DONE], and
// a "[DONE]" payload in the middle that must not end the read, since "world" after it still
// arrives. Each text event becomes one non-reasoning delta. Chat and Gemini "length", and
// Responses "incomplete", all mark the reply truncated.
TEST_F(CloudDispatchTest, StreamsForwardEachDeltaAndFoldTheReply) {
  for (Api api : {Api::Chat, Api::Responses, Api::Gemini}) {
    SCOPED_TRACE(stream_path(api));
    // "é" is cut between two network chunks; CRLF line ends, a [DONE] in the
    // middle, no final line feed.
    MockSseScript script = sse({text_event(api, "Héllo "), "[DONE]", text_event(api, "world"),
                                finish_event(api, api == Api::Responses ? "incomplete" : "length")});
    script.done_marker = false;
    script.line_end = "\r\n";
    script.final_line_feed = false;
    const std::size_t accent = script.body().find("é");
    // Cutting one byte past the start of "é" splits its two UTF-8 bytes across network chunks, so
    // the decoder has to rejoin them.
    script.chunk_cuts = {accent + 1};
    server_.reply_sse(stream_path(api), script);
    auto [sender, receiver] = make_stream_delta_channel();
    const ProviderReply reply = run(cloud_request(api, true), sender);
    { auto gone = std::move(sender); }
    ASSERT_TRUE(reply.ok) << reply.error.value_or("");
    EXPECT_EQ(reply.text, "Héllo world");
    EXPECT_TRUE(reply.streamed);
    EXPECT_TRUE(reply.truncated);  // "length", and Responses' "incomplete" reads as "length"
    EXPECT_EQ(reply.finish_reason, "length");
    EXPECT_TRUE(reply.first_chunk_ms);
    // No span recorder is in scope here, so the trace id stays empty.
    EXPECT_EQ(reply.otel_trace_id, "");  // tracing is off
    EXPECT_EQ(reply.usage->total_tokens, 3u);
    EXPECT_EQ(drain(receiver), (std::vector<StreamDelta>{{"Héllo ", false}, {"world", false}}));
    const Json body = server_.requests().back().json();
    if (api != Api::Gemini) {
      EXPECT_EQ(body["stream"], true);
    }
    // Gemini asks for a stream with alt=sse in the query rather than a stream field in the body.
    EXPECT_EQ(server_.requests().back().query, api == Api::Gemini ? "alt=sse" : "");
  }
}

// Responses reasoning deltas are forwarded with the reasoning flag and gathered into
// reasoning_summary. The text of the .done event is not used. A "completed" status reads as finish
// reason "stop" and is not truncated.
TEST_F(CloudDispatchTest, ResponsesStreamSendsReasoningAndReadsItsEnd) {
  MockSseScript script = sse({Json{{"type", "response.reasoning_summary_text.delta"}, {"delta", "Thinking"}}.dump(),
                              Json{{"type", "response.reasoning_summary_text.done"}, {"text", "ignored"}}.dump(),
                              text_event(Api::Responses, "Answer"), finish_event(Api::Responses, "completed")});
  server_.reply_sse(kResponsesPath, script);
  auto [sender, receiver] = make_stream_delta_channel();
  const ProviderReply reply = run(cloud_request(Api::Responses, true), sender);
  { auto gone = std::move(sender); }
  ASSERT_TRUE(reply.ok) << reply.error.value_or("");
  EXPECT_EQ(reply.reasoning_summary, "Thinking");
  EXPECT_EQ(reply.finish_reason, "stop");
  EXPECT_FALSE(reply.truncated);
  EXPECT_EQ(drain(receiver), (std::vector<StreamDelta>{{"Thinking", true}, {"Answer", false}}));

  // A stream with no completed event, no items and no text.
  server_.reply_sse(kResponsesPath, sse({Json{{"type", "response.created"}}.dump()}));
  auto [quiet_sender, quiet_receiver] = make_stream_delta_channel();
  // A stream without a completed event, items or text fails with payload=missing.
  EXPECT_EQ(run(cloud_request(Api::Responses, true), quiet_sender).error,
            "All AI providers failed: OpenAI Responses stream returned no text. payload=missing");
}

TEST_F(CloudDispatchTest, StreamFailuresReadAsTheirApi) {
  struct Case {
    const char* name;
    Api api;
    MockSseScript script;
    std::string expected;
  };
  // broken drops the connection after 10 bytes, in the middle of its only event. refused answers
  // 429 before sending any event.
  MockSseScript broken = sse({text_event(Api::Chat, "a")});
  broken.break_connection = true;
  broken.truncate_at = 10;
  MockSseScript refused = sse({});
  refused.status = 429;
  const Case cases[] = {
      {"invalid event", Api::Chat, sse({text_event(Api::Chat, "a"), "{oops"}), "Invalid SSE JSON: "},
      {"no deltas", Api::Chat, sse({finish_event(Api::Chat, "stop")}),
       "OpenAI stream returned no text. choices=1 finishReason=stop"},
      {"gemini no text", Api::Gemini, sse({finish_event(Api::Gemini, "STOP")}),
       "Gemini stream returned no text. candidates=1 finishReason=STOP"},
      {"dropped connection", Api::Chat, broken, "SSE stream read error: "},
      {"refused", Api::Gemini, refused, "Gemini returned HTTP 429 Too Many Requests: "},
  };
  // Only prefixes are compared, since parser and transport errors append their own details.
  for (const Case& row : cases) {
    server_.reply_sse(stream_path(row.api), row.script);
    auto [sender, receiver] = make_stream_delta_channel();
    const ProviderReply reply = run(cloud_request(row.api, true), sender);
    ASSERT_FALSE(reply.ok) << row.name;
    EXPECT_TRUE(reply.error->starts_with("All AI providers failed: " + row.expected)) << row.name << ": "
                                                                                        << *reply.error;
  }
}

// Shows that deltas are forwarded while the stream is still open. The call runs on another thread,
// and the gate lets through only the first chunk, which holds the first event.
TEST_F(CloudDispatchTest, ADeltaArrivesBeforeTheStreamEnds) {
  auto gate = std::make_shared<MockChunkGate>();
  MockSseScript script = sse({text_event(Api::Chat, "first"), text_event(Api::Chat, "second")});
  // The first "data:" sits at offset 0, so searching from 5 finds the second event, and the cut
  // puts each event in its own chunk.
  script.chunk_cuts = {script.body().find("data:", 5)};
  script.gate = gate;
  server_.reply_sse(kChatPath, script);
  auto [sender, receiver] = make_stream_delta_channel();
  auto call = std::async(std::launch::async,
                         [&, sender = sender] { return run(cloud_request(Api::Chat, true), sender); });
  { auto gone = std::move(sender); }
  // Lets exactly one chunk through. The second event stays held until open() below.
  gate->release(1);
  EXPECT_EQ(receiver.receive(), (StreamDelta{"first", false}));  // the rest is still held back
  gate->open();
  const ProviderReply reply = call.get();
  EXPECT_EQ(reply.text, "firstsecond");
  EXPECT_EQ(receiver.receive(), (StreamDelta{"second", false}));
}

// The abort is set once the first delta has arrived. The gate is opened only after call.get()
// returns, so the call ends while the second chunk is still held back.
TEST_F(CloudDispatchTest, AnAbortMidStreamSendsNothingMore) {
  auto gate = std::make_shared<MockChunkGate>();
  MockSseScript script = sse({text_event(Api::Gemini, "first"), text_event(Api::Gemini, "second")});
  script.chunk_cuts = {script.body().find("data:", 5)};
  script.gate = gate;
  server_.reply_sse(kGeminiStreamPath, script);
  auto abort = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_stream_delta_channel();
  auto call = std::async(std::launch::async,
                         [&, sender = sender] { return run(cloud_request(Api::Gemini, true), sender, abort); });
  { auto gone = std::move(sender); }
  gate->release(1);
  EXPECT_EQ(receiver.receive(), (StreamDelta{"first", false}));
  abort->store(true);
  const ProviderReply reply = call.get();
  gate->open();
  EXPECT_TRUE(reply.aborted);
  EXPECT_EQ(reply.error, "Provider request aborted.");
  // The channel ends without "second", so the held chunk was never forwarded.
  EXPECT_FALSE(receiver.receive());  // the channel ended without "second"
}

// The request streams only when a sink is given and no native tool call is waiting for its result.
// With a sink but no streaming, the full text is still sent as deltas in 48-character pieces.
// Example: 100 characters arrive as 48, 48 and 4. With no sink, nothing is sent.
TEST_F(CloudDispatchTest, StreamingIsOffOnlyWhileACallWaits) {
  ProviderToolEnvelope offered = fresh_provider_tool_envelope();
  offered.definitions.push_back({"read_chapter", "Reads a chapter.", {{"type", "object"}}});
  ProviderToolEnvelope waiting = fresh_provider_tool_envelope();
  waiting.calls.push_back({"call-1", "read_chapter", {{"id", "c1"}}, "native", 0, std::nullopt});
  ProviderToolEnvelope answered = waiting;
  answered.results.push_back({"call-1", "read_chapter", "Chapter one.", true});
  struct Case {
    const char* name;
    std::optional<ProviderToolEnvelope> envelope;
    bool sink;
    bool streams;
  };
  const Case cases[] = {
      {"tools offered", offered, true, true},    {"native call waiting", waiting, true, false},
      {"call answered", answered, true, true},   {"no sink", std::nullopt, false, false},
      {"plain envelope", fresh_provider_tool_envelope(), true, true},
  };
  const std::string hundred(100, 'x');
  for (const Case& row : cases) {
    if (row.streams) {
      server_.reply_sse(kChatPath, sse({text_event(Api::Chat, hundred)}));
    } else {
      server_.reply_json(kChatPath, chat_answer(hundred));
    }
    ProviderRequest request = cloud_request(Api::Chat, true);
    request.tool_envelope = row.envelope;
    auto [sender, receiver] = make_stream_delta_channel();
    const ProviderReply reply = run(request, row.sink ? std::optional(sender) : std::nullopt);
    { auto gone = std::move(sender); }
    ASSERT_TRUE(reply.ok) << row.name << ": " << reply.error.value_or("");
    EXPECT_EQ(server_.requests().back().json()["stream"], row.streams) << row.name;
    std::vector<std::size_t> sizes;
    for (const StreamDelta& delta : drain(receiver)) sizes.push_back(delta.text.size());
    std::vector<std::size_t> expected;
    if (row.sink) expected = row.streams ? std::vector<std::size_t>{100} : std::vector<std::size_t>{48, 48, 4};
    EXPECT_EQ(sizes, expected) << row.name;
  }
}

// The answered call is sent back as the last message, with role tool and its call id. The call in
// the reply is appended after the existing one, with its JSON string arguments parsed into an
// object.
TEST_F(CloudDispatchTest, AToolRoundReplaysAndItsCallsComeBack) {
  ProviderToolEnvelope envelope = fresh_provider_tool_envelope();
  envelope.definitions.push_back({"read_chapter", "Reads a chapter.", {{"type", "object"}}});
  envelope.calls.push_back({"call-1", "read_chapter", {{"id", "c1"}}, "native", 0, std::nullopt});
  envelope.results.push_back({"call-1", "read_chapter", "Chapter one.", true});
  Json answer = chat_answer("");
  answer["choices"][0]["message"]["tool_calls"] = Json::array({{{"id", "call-2"},
                                                                {"type", "function"},
                                                                {"function",
                                                                 {{"name", "read_chapter"},
                                                                  {"arguments", "{\"id\":\"c2\"}"}}}}});
  answer["choices"][0]["finish_reason"] = "tool_calls";
  server_.reply_json(kChatPath, answer);
  ProviderRequest request = cloud_request(Api::Chat);
  request.tool_envelope = envelope;
  const ProviderReply reply = run(request);
  ASSERT_TRUE(reply.ok) << reply.error.value_or("");
  const Json body = server_.requests().back().json();
  EXPECT_EQ(body["messages"].back()["role"], "tool");
  EXPECT_EQ(body["messages"].back()["tool_call_id"], "call-1");
  ASSERT_EQ(reply.tool_envelope->calls.size(), 2u);
  EXPECT_EQ(reply.tool_envelope->calls[1].id, "call-2");
  EXPECT_EQ(reply.tool_envelope->calls[1].args, (Json{{"id", "c2"}}));
}

}  // namespace cloud_calls_test
}  // namespace talmosk::provider
