// Each dialect end to end against the strict mock server: a request with
// tools and a replayed tool round, then a scripted reply, plain and
// streamed, read back into the envelope, text, reasoning and usage.
#include <httplib.h>
#include <gtest/gtest.h>

#include "core/unicode.hpp"
#include "provider/wire/model_lists.hpp"
#include "provider/wire/reply_diagnostics.hpp"
#include "provider/wire/response_utils.hpp"
#include "provider/wire/sse.hpp"
#include "provider/wire/stream_delta.hpp"
#include "provider/wire/stream_merge.hpp"
#include "provider/wire/tool_call_parsing.hpp"
#include "provider/wire/tool_calling.hpp"
#include "support/mock_provider_server.hpp"

namespace talmosk::provider {
namespace round_trip_test {

using core::Json;
using testing::MockProviderServer;
using testing::MockSseScript;

// Shared system and user turns for every dialect; gemini_body sends the first entry's content as
// systemInstruction.
const std::vector<ProviderMessage> kConversation{
    {"system", "You are the literary assistant."}, {"user", "Summarise chapter one."}};

// An exchange whose round 0 was answered: one definition, one call, one result.
ProviderToolEnvelope answered_round(bool with_definitions) {
  ProviderToolEnvelope envelope = fresh_provider_tool_envelope();
  if (with_definitions) {
    envelope.definitions.push_back(
        {"read_chapter", "Reads one chapter.", Json::parse(R"({"type":"object","properties":{"id":{"type":"string"}}})")});
  }
  // Round 0 and the continuation token sig-0 must go back with this call in the Gemini request, as
  // checked after the plain Gemini exchange.
  envelope.calls.push_back({"call_0", "read_chapter", Json{{"id", "c1"}}, "native", 0u, "sig-0"});
  // The result carries the same id and name as the call it answers.
  envelope.results.push_back({"call_0", "read_chapter", "Chapter one text.", true});
  return envelope;
}

// What a reply is read back into.
struct ReadBack {
  // Empty when a parser returns no envelope, which expect_new_call rejects.
  std::optional<ProviderToolEnvelope> envelope;
  std::string text;
  std::string reasoning;
  // Kept as the reader returns it, so a Responses status of incomplete reads back as length.
  std::optional<std::string> finish_reason;
  TokenUsage usage;
};

// Each reply here adds exactly one call. The replayed call_0 stays at index 0, and the new call
// must sit at index 1 in round 1, the round after the answered one. With no result for the new
// call, the envelope must report an unanswered native call. The ASSERTs return only from this
// helper.
void expect_new_call(const ReadBack& read, const std::string& id, const Json& args) {
  ASSERT_TRUE(read.envelope.has_value());
  ASSERT_EQ(read.envelope->calls.size(), 2u);
  const ProviderToolCall& added = read.envelope->calls[1];
  EXPECT_EQ(added.id, id);
  EXPECT_EQ(added.name, "read_chapter");
  EXPECT_EQ(added.args, args);
  EXPECT_EQ(added.transport, "native");
  EXPECT_EQ(added.round, 1u);
  EXPECT_TRUE(has_unanswered_native_tool_calls(read.envelope));
}

// cloud_ serves the OpenAI and Gemini paths; the local tests start their own server of the Local
// kind.
class RoundTrip : public ::testing::Test {
 protected:
  // Posts `body` and returns the reply body; streamed replies are read in
  // the network blocks the client hands over.
  std::string post(MockProviderServer& server, const std::string& target, const httplib::Headers& headers,
                   const Json& body, const std::function<void(std::string_view)>& on_block = {}) {
    // A fresh client per request, so no connection state carries over between posts.
    httplib::Client client(server.base_url());
    httplib::Request request;
    request.method = "POST";
    request.path = target;
    request.headers = headers;
    request.body = core::to_compact_json(body);
    request.set_header("Content-Type", "application/json");
    std::string received;
    // Each block the client receives is appended and handed to on_block; returning true lets the
    // transfer go on.
    request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
      received.append(data, length);
      if (on_block) on_block(std::string_view(data, length));
      return true;
    };
    const auto reply = client.send(request);
    // EXPECT rather than ASSERT because this function returns a value; a failed request still
    // returns whatever arrived.
    EXPECT_TRUE(reply && reply->status == 200) << target;
    return received;
  }

  // Feeds a stream's blocks through the line splitter to `on_chunk`.
  void read_stream(MockProviderServer& server, const std::string& target, const httplib::Headers& headers,
                   const Json& body, const std::function<void(const Json&)>& on_chunk) {
    // The splitter keeps a partial line across blocks, so events cut mid-line by the network still
    // reach on_line whole.
    SseLineSplitter splitter;
    const auto on_line = [&](std::string_view line) {
      // A parse error fails the test, and the ASSERT returns from this lambda only. An empty inner
      // value is skipped without calling on_chunk.
      auto chunk = parse_sse_data_line(line);
      ASSERT_TRUE(chunk.has_value()) << chunk.error();
      if (*chunk) on_chunk(**chunk);
    };
    post(server, target, headers, body, [&](std::string_view block) { splitter.feed(block, on_line); });
    // finish hands over what is left after the last block. The Responses script ends without a
    // final line feed, so its completed event depends on this call.
    splitter.finish(on_line);
  }

  void expect_clean(const MockProviderServer& server) {
    // The mock records each protocol rule a request broke; every test ends by requiring that list
    // to be empty.
    EXPECT_EQ(server.violations(), std::vector<std::string>{});
  }

  MockProviderServer cloud_;
  // OpenAI-style calls authenticate with a bearer header and Gemini calls with x-goog-api-key; the
  // last test shows the mock refusing a key in the URL.
  const httplib::Headers openai_headers_{{"Authorization", "Bearer sk-mock-openai"}};
  const httplib::Headers gemini_headers_{{"x-goog-api-key", "mock-gemini-key"}};
};

// stream is optional so the key can be left out; the plain call passes false and so sends it
// explicitly. max_tokens is sent as 0, and tools appear only when the envelope has definitions.
Json openai_chat_body(const ProviderToolEnvelope& envelope, std::optional<bool> stream) {
  Json body{{"model", "gpt-4o"}, {"temperature", 0.3}, {"max_tokens", 0},
            {"messages", append_openai_chat_tool_round(kConversation, envelope)}};
  if (auto tools = build_openai_chat_tools(envelope)) body["tools"] = *tools;
  if (stream) body["stream"] = *stream;
  return body;
}

TEST_F(RoundTrip, OpenAiChat) {
  const ProviderToolEnvelope envelope = answered_round(true);
  // The scripted content opens with a think block that the read-back strips, and cached_tokens
  // sits under prompt_tokens_details.
  cloud_.reply_json("/v1/chat/completions", Json::parse(R"({"choices":[{"finish_reason":"tool_calls","message":{
      "content":"<think>plan</think>Reading on.","tool_calls":[{"id":"call_1","type":"function",
      "function":{"name":"read_chapter","arguments":"{\"id\":\"c2\"}"}}]}}],
      "usage":{"prompt_tokens":40,"completion_tokens":9,"total_tokens":49,"prompt_tokens_details":{"cached_tokens":32}}})"));
  const Json reply = Json::parse(post(cloud_, "/v1/chat/completions", openai_headers_, openai_chat_body(envelope, false)));
  // This chat path gives no separate reasoning, so that slot stays empty.
  const ReadBack plain{parse_openai_chat_tool_calls(envelope, reply), strip_reasoning_blocks(extract_openai_chat_text(reply)),
                       "", read_openai_chat_finish_reason(reply), parse_openai_chat_usage(reply)};
  expect_new_call(plain, "call_1", Json{{"id", "c2"}});
  EXPECT_EQ(plain.text, "Reading on.");
  EXPECT_EQ(plain.finish_reason, "tool_calls");
  // Prompt, completion, total and cached; the 32 comes from prompt_tokens_details.
  EXPECT_EQ(plain.usage, (TokenUsage{40, 9, 49, 32}));

  // Streamed: the replayed round goes without definitions, so it may stream.
  const ProviderToolEnvelope replay = answered_round(false);
  MockSseScript script;
  // The call's arguments arrive in three pieces: empty, then the two halves of {"id":"c3"}, which
  // merge_openai_chat_stream_chunk puts back together. The last chunk has no choices and carries
  // the usage.
  script.payloads = {
      R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Chapter "}}]})",
      R"({"choices":[{"index":0,"delta":{"content":"two \u00e9"}}]})",
      R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_2","type":"function","function":{"name":"read_chapter","arguments":""}}]}}]})",
      R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"id\":"}}]}}]})",
      R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"c3\"}"}}]},"finish_reason":"tool_calls"}]})",
      R"({"choices":[],"usage":{"prompt_tokens":41,"completion_tokens":12,"total_tokens":53}})"};
  script.chunk_cuts = {7, 60, 61, 62};
  cloud_.reply_sse("/v1/chat/completions", script);
  // The merged payload takes the shape of a plain reply, so the same tool-call and usage parsers
  // read it.
  Json merged = new_openai_chat_merged_payload();
  StreamAccumulator accumulator;
  read_stream(cloud_, "/v1/chat/completions", openai_headers_, openai_chat_body(replay, true), [&](const Json& chunk) {
    merge_openai_chat_stream_chunk(merged, chunk);
    // false marks the delta as answer text rather than reasoning, and no relay is given.
    if (auto text = read_chat_delta_text(chunk)) push_stream_delta(accumulator, *text, false, std::nullopt);
    if (auto reason = read_chat_delta_finish_reason(chunk)) accumulator.finish_reason = reason;
  });
  const ReadBack streamed{parse_openai_chat_tool_calls(replay, merged), accumulator.text, accumulator.reasoning,
                          accumulator.finish_reason, parse_openai_chat_usage(merged)};
  expect_new_call(streamed, "call_2", Json{{"id", "c3"}});
  EXPECT_EQ(streamed.text, "Chapter two \u00e9");
  EXPECT_EQ(streamed.finish_reason, "tool_calls");
  // The streamed usage has no cached count, so that field is empty.
  EXPECT_EQ(streamed.usage, (TokenUsage{41, 12, 53, std::nullopt}));
  expect_clean(cloud_);
}

Json responses_body(const ProviderToolEnvelope& envelope, bool stream) {
  // The system turn may leave the input and come back as instructions, which is set only when
  // present.
  ResponsesInput input = append_responses_tool_round(kConversation, envelope);
  // stream is always sent here, true or false.
  Json body{{"model", "o3"}, {"temperature", 1.0}, {"reasoning", {{"summary", "auto"}}}, {"input", input.input},
            {"stream", stream}};
  if (input.instructions) body["instructions"] = *input.instructions;
  if (auto tools = build_responses_tools(envelope)) body["tools"] = *tools;
  return body;
}

TEST_F(RoundTrip, OpenAiResponses) {
  const ProviderToolEnvelope envelope = answered_round(true);
  // A status of incomplete reads back as length, and cached_tokens of 0 stays 0 rather than empty.
  cloud_.reply_json("/v1/responses", Json::parse(R"({"status":"incomplete","output":[
      {"type":"reasoning","summary":[{"type":"summary_text","text":"Needs chapter two."}]},
      {"type":"message","content":[{"type":"output_text","text":"Partial answer"}]},
      {"type":"function_call","call_id":"call_r1","id":"fc_1","name":"read_chapter","arguments":"{\"id\":\"c2\"}"}],
      "usage":{"input_tokens":50,"output_tokens":7,"total_tokens":57,"input_tokens_details":{"cached_tokens":0}}})"));
  const Json reply = Json::parse(post(cloud_, "/v1/responses", openai_headers_, responses_body(envelope, false)));
  // A missing reasoning summary becomes an empty string.
  const ReadBack plain{parse_responses_api_output(envelope, reply), extract_responses_output_text(reply),
                       extract_responses_reasoning_summary(reply).value_or(""), read_responses_status(reply),
                       parse_responses_usage(reply)};
  expect_new_call(plain, "call_r1", Json{{"id", "c2"}});
  EXPECT_EQ(plain.text, "Partial answer");
  EXPECT_EQ(plain.reasoning, "Needs chapter two.");
  EXPECT_EQ(plain.finish_reason, "length");
  EXPECT_TRUE(is_length_finish_reason(plain.finish_reason));
  EXPECT_EQ(plain.usage, (TokenUsage{50, 7, 57, 0}));

  const ProviderToolEnvelope replay = answered_round(false);
  MockSseScript script;
  // The reasoning summary arrives as two deltas, then a done event repeating the whole text. Then
  // come two text deltas, a finished function-call item, and response.completed carrying status
  // and usage.
  script.payloads = {
      R"({"type":"response.reasoning_summary_text.delta","delta":"Needs "})",
      R"({"type":"response.reasoning_summary_text.delta","delta":"more."})",
      R"({"type":"response.reasoning_summary_text.done","text":"Needs more."})",
      R"({"type":"response.output_text.delta","delta":"Almost"})",
      R"({"type":"response.output_text.delta","delta":" there"})",
      R"({"type":"response.output_item.done","item":{"type":"function_call","call_id":"call_r2","name":"read_chapter","arguments":"{\"id\":\"c3\"}"}})",
      R"({"type":"response.completed","response":{"status":"completed","usage":{"input_tokens":51,"output_tokens":8,"total_tokens":59}}})"};
  // No done marker and no line feed after the last event: the stream simply ends.
  script.done_marker = false;
  script.final_line_feed = false;
  cloud_.reply_sse("/v1/responses", script);
  StreamAccumulator accumulator;
  Json items = Json::array();
  Json final_event;
  // The sender is passed as the relay, so every pushed delta is also queued on the channel; the
  // receiver is drained after the stream ends.
  auto [sender, receiver] = make_stream_delta_channel();
  const std::optional<StreamDeltaSender> relay = sender;
  read_stream(cloud_, "/v1/responses", openai_headers_, responses_body(replay, true), [&](const Json& event) {
    // The done text, or the reasoning item's summary, is used only when no delta arrived, so the
    // summary is not doubled. Here the two deltas already gave "Needs more.".
    if (auto delta = read_responses_summary_delta(event)) {
      push_stream_delta(accumulator, *delta, true, relay);
    } else if (accumulator.reasoning.empty()) {
      auto done = read_responses_summary_done(event);
      if (!done) done = read_responses_reasoning_item_summary(event);
      if (done) push_stream_delta(accumulator, *done, true, relay);
    }
    if (auto text = read_responses_text_delta(event)) push_stream_delta(accumulator, *text, false, relay);
    // Function-call items are gathered and later wrapped as an output array, so the plain
    // Responses parser can read them.
    if (auto item = read_responses_function_call_item(event)) items.push_back(*item);
    // response.completed holds the final status, read as stop, and its usage nested under
    // response, which parse_responses_usage reads from that wrapper.
    if (core::string_at(event, "type") == "response.completed") {
      accumulator.finish_reason = read_responses_status(event);
      final_event = event;
    }
  });
  const ReadBack streamed{parse_responses_api_output(replay, Json{{"output", items}}), accumulator.text,
                          accumulator.reasoning, accumulator.finish_reason, parse_responses_usage(final_event)};
  expect_new_call(streamed, "call_r2", Json{{"id", "c3"}});
  EXPECT_EQ(streamed.text, "Almost there");
  EXPECT_EQ(streamed.reasoning, "Needs more.");
  EXPECT_EQ(streamed.finish_reason, "stop");
  EXPECT_EQ(streamed.usage, (TokenUsage{51, 8, 59, std::nullopt}));
  std::vector<StreamDelta> relayed;
  while (auto delta = receiver.try_receive()) relayed.push_back(*delta);
  // Only the four deltas are relayed, in arrival order with their reasoning flags; the done event
  // added nothing because reasoning was already set.
  EXPECT_EQ(relayed, (std::vector<StreamDelta>{{"Needs ", true}, {"more.", true}, {"Almost", false}, {" there", false}}));
  expect_clean(cloud_);
}

Json gemini_body(const ProviderToolEnvelope& envelope) {
  // The system turn goes in systemInstruction and the rest through append_gemini_tool_round. Tools
  // and a thinking budget are added only when the envelope has definitions, so the replayed
  // request has neither.
  Json body{{"systemInstruction", {{"parts", Json::array({Json{{"text", kConversation[0].content}}})}}},
            {"contents", append_gemini_tool_round(kConversation, envelope)},
            {"generationConfig", {{"temperature", 0.7}}}};
  if (auto tools = build_gemini_function_declarations(envelope)) {
    body["tools"] = *tools;
    body["generationConfig"]["thinkingConfig"] = {{"thinkingBudget", 2048}};
  }
  return body;
}

TEST_F(RoundTrip, Gemini) {
  const ProviderToolEnvelope envelope = answered_round(true);
  const std::string plain_path = "/v1beta/models/gemini-2.5-flash:generateContent";
  // The thought part must stay out of the text, and the thoughtSignature on the function-call part
  // becomes the new call's continuation token.
  cloud_.reply_json(plain_path, Json::parse(R"({"candidates":[{"finishReason":"STOP","content":{"role":"model","parts":[
      {"text":"weighing chapters","thought":true},{"text":"Let me read "},{"text":"more."},
      {"functionCall":{"name":"read_chapter","args":{"id":"c2"}},"thoughtSignature":"sig-1"}]}}],
      "usageMetadata":{"promptTokenCount":60,"candidatesTokenCount":11,"totalTokenCount":71,"cachedContentTokenCount":12}})"));
  const Json reply = Json::parse(post(cloud_, plain_path, gemini_headers_, gemini_body(envelope)));
  const ReadBack plain{parse_gemini_function_calls(envelope, reply), extract_gemini_text(reply), "",
                       read_gemini_finish_reason(reply), parse_gemini_usage(reply)};
  // Gemini calls carry no id, so the parser makes one; its expected form is fixed here and in the
  // streamed half.
  expect_new_call(plain, "gemini-native-1-4", Json{{"id", "c2"}});
  EXPECT_EQ(plain.envelope->calls[1].continuation_token, "sig-1");
  // The separate text parts are trimmed before joining, which drops the space between "read" and
  // "more.".
  EXPECT_EQ(plain.text, "Let me readmore.");
  EXPECT_EQ(plain.usage, (TokenUsage{60, 11, 71, 12}));
  // The last recorded request is the one just sent. contents[1] is the model turn replaying
  // call_0, and it must carry sig-0 back.
  const Json sent = cloud_.requests().back().json();
  EXPECT_EQ(sent["contents"][1]["parts"][0]["thoughtSignature"], "sig-0") << "the signature goes back with its call";

  const ProviderToolEnvelope replay = answered_round(false);
  const std::string stream_path = "/v1beta/models/gemini-2.5-flash:streamGenerateContent";
  MockSseScript script;
  script.payloads = {
      R"({"candidates":[{"index":0,"content":{"role":"model","parts":[{"text":"Let me ","thought":false}]}}]})",
      R"({"candidates":[{"index":0,"content":{"parts":[{"text":"read more."}]}}]})",
      R"({"candidates":[{"index":0,"content":{"parts":[{"functionCall":{"name":"read_chapter","args":{"id":"c3"}},"thoughtSignature":"sig-2"}]},"finishReason":"STOP"}],
          "usageMetadata":{"promptTokenCount":61,"candidatesTokenCount":5,"totalTokenCount":66}})"};
  script.done_marker = false;
  // CRLF line ends, which the splitter has to accept.
  script.line_end = "\r\n";
  // Re-serialising puts the multi-line third payload onto one line, since a line break inside it
  // would split its data line.
  for (std::string& payload : script.payloads) payload = Json::parse(payload).dump();  // one line each
  cloud_.reply_sse(stream_path, script);
  Json merged = new_gemini_merged_payload();
  StreamAccumulator accumulator;
  // The stream path is requested with the alt=sse query.
  read_stream(cloud_, stream_path + "?alt=sse", gemini_headers_, gemini_body(replay), [&](const Json& chunk) {
    merge_gemini_stream_chunk(merged, chunk);
    // Each chunk's text is pushed as answer text.
    push_stream_delta(accumulator, extract_gemini_chunk_text(chunk), false, std::nullopt);
    if (auto reason = read_gemini_finish_reason(chunk)) accumulator.finish_reason = reason;
  });
  // Trimmed to match the plain read; the raw accumulated text already has no outer spaces, as the
  // checks below show.
  const ReadBack streamed{parse_gemini_function_calls(replay, merged), std::string(core::trim_white_space(accumulator.text)),
                          "", accumulator.finish_reason, parse_gemini_usage(merged)};
  expect_new_call(streamed, "gemini-native-1-2", Json{{"id", "c3"}});
  EXPECT_EQ(streamed.envelope->calls[1].continuation_token, "sig-2");
  EXPECT_EQ(accumulator.text, "Let me read more.");
  // The merged payload gives the same text with its inner space, unlike the plain reply, where the
  // two parts were trimmed apart.
  EXPECT_EQ(extract_gemini_text(merged), "Let me read more.");
  EXPECT_EQ(streamed.finish_reason, "STOP");
  EXPECT_EQ(streamed.usage, (TokenUsage{61, 5, 66, std::nullopt}));
  expect_clean(cloud_);
}

Json local_body(const ProviderToolEnvelope& envelope, bool stream) {
  // Sampling and cache settings go along with thinking turned off through chat_template_kwargs,
  // and tools use the OpenAI chat format.
  Json body{{"model", "Qwen3-8B"},   {"temperature", 0.2}, {"top_p", 0.9},    {"min_p", 0.05},
            {"repeat_penalty", 1.18}, {"repeat_last_n", 256}, {"stream", stream}, {"cache_prompt", true},
            {"chat_template_kwargs", {{"enable_thinking", false}}},
            {"messages", append_local_tool_round(kConversation, envelope)}};
  if (auto tools = build_openai_chat_tools(envelope)) body["tools"] = *tools;
  return body;
}

TEST_F(RoundTrip, LocalServer) {
  // A separate server of the Local kind, checked against its own violations list.
  MockProviderServer local(MockProviderServer::Options{.kind = MockProviderServer::Kind::Local});
  const ProviderToolEnvelope envelope = answered_round(true);
  // The tool call has no id, so one is made up. The content is empty, and the reasoning sits in
  // reasoning_content.
  local.reply_json("/v1/chat/completions", Json::parse(R"({"choices":[{"finish_reason":"tool_calls","message":{
      "content":"","reasoning_content":"I should read on.","tool_calls":[{"function":{"name":"read_chapter","arguments":"{\"id\":\"c2\"}"}}]}}],
      "usage":{"prompt_tokens":30,"completion_tokens":4,"total_tokens":34}})"));
  // The local server is called without auth headers.
  const Json reply = Json::parse(post(local, "/v1/chat/completions", {}, local_body(envelope, false)));
  // With tool calls present the local text reads as empty, and the reasoning is taken from the
  // choices.
  const ReadBack plain{parse_openai_chat_tool_calls(envelope, reply), extract_local_reply_text(reply),
                       extract_choices_reasoning(reply["choices"]), read_openai_chat_finish_reason(reply),
                       parse_openai_chat_usage(reply)};
  expect_new_call(plain, "openai-native-1-0", Json{{"id", "c2"}});
  EXPECT_EQ(plain.text, "");
  EXPECT_EQ(plain.reasoning, "I should read on.");
  EXPECT_EQ(plain.usage, (TokenUsage{30, 4, 34, std::nullopt}));
  const Json sent = local.requests().back().json();
  // The tool result goes back as the last message's text, under a "### Tool:" heading with the
  // tool name.
  EXPECT_EQ(sent["messages"].back()["content"], "### Tool: read_chapter\nChapter one text.");

  const ProviderToolEnvelope replay = answered_round(false);
  MockSseScript script;
  // Reasoning arrives in its own field, while the content carries a think block that is stripped
  // from the whole accumulated text afterwards.
  script.payloads = {R"({"choices":[{"delta":{"reasoning_content":"Thinking"}}]})",
                     R"({"choices":[{"delta":{"content":"<think>x</think>Chapter one "}}]})",
                     R"({"choices":[{"delta":{"content":"is calm."},"finish_reason":"stop"}],
                        "usage":{"prompt_tokens":31,"completion_tokens":6,"total_tokens":37}})"};
  // As with Gemini, each payload is put on one line, since the third spans two lines in source.
  for (std::string& payload : script.payloads) payload = Json::parse(payload).dump();  // one line each
  local.reply_sse("/v1/chat/completions", script);
  StreamAccumulator accumulator;
  // Only the last chunk is kept, since it holds the usage and this path builds no merged payload.
  Json last_chunk;
  read_stream(local, "/v1/chat/completions", {}, local_body(replay, true), [&](const Json& chunk) {
    last_chunk = chunk;
    if (auto text = read_chat_delta_text(chunk)) push_stream_delta(accumulator, *text, false, std::nullopt);
    if (auto reasoning = read_chat_delta_reasoning(chunk)) accumulator.reasoning += *reasoning;
    if (auto reason = read_chat_delta_finish_reason(chunk)) accumulator.finish_reason = reason;
  });
  EXPECT_EQ(strip_reasoning_blocks(accumulator.text), "Chapter one is calm.");
  EXPECT_EQ(accumulator.reasoning, "Thinking");
  EXPECT_EQ(accumulator.finish_reason, "stop");
  EXPECT_EQ(parse_openai_chat_usage(last_chunk), (TokenUsage{31, 6, 37, std::nullopt}));
  // With no calls in that chunk, the parser must hand back the replayed envelope unchanged.
  EXPECT_EQ(parse_openai_chat_tool_calls(replay, last_chunk), replay) << "no calls in the last chunk";
  EXPECT_EQ(local.violations(), std::vector<std::string>{});
}

TEST_F(RoundTrip, ModelLists) {
  MockProviderServer local(MockProviderServer::Options{.kind = MockProviderServer::Kind::Local});
  // dall-e-3 is listed so the filter has an entry to drop.
  cloud_.reply_json("/v1/models", Json::parse(R"({"data":[{"id":"gpt-4o"},{"id":"dall-e-3"},{"id":"o3"}]})"));
  cloud_.reply_json("/v1beta/models", Json::parse(R"({"models":[
      {"name":"models/embedding-001","supportedGenerationMethods":["embedContent"]},
      {"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent"],
       "inputTokenLimit":1048576,"outputTokenLimit":65536}]})"));
  // The id has spaces around it and n_ctx is 0, so the reads must trim the id and fall back to
  // n_ctx_train.
  local.reply_json("/v1/models", Json::parse(R"({"data":[{"id":" qwen3 ","meta":{"n_ctx":0,"n_ctx_train":32768}}]})"));

  httplib::Client to_cloud(cloud_.base_url());
  httplib::Client to_local(local.base_url());
  const auto openai = to_cloud.Get("/v1/models", openai_headers_);
  const auto gemini = to_cloud.Get("/v1beta/models", gemini_headers_);
  const auto models = to_local.Get("/v1/models");
  ASSERT_TRUE(openai && gemini && models);

  // The filter is given the data array, not the whole body.
  EXPECT_EQ(filter_openai_model_ids(Json::parse(openai->body)["data"]), Json::parse(R"([{"id":"gpt-4o"},{"id":"o3"}])"));
  const Json gemini_list = Json::parse(gemini->body);
  Json gemini_entries = Json::array();
  // Entries are built one model at a time, skipping the ones the reader rejects, here the
  // embedding model.
  for (const Json& model : gemini_list["models"]) {
    if (auto entry = read_gemini_model_entry(model)) gemini_entries.push_back(*entry);
  }
  EXPECT_EQ(gemini_entries, Json::parse(R"([{"id":"gemini-2.5-flash"}])"));
  EXPECT_EQ(find_gemini_token_limits(gemini_list, "gemini-2.5-flash"),
            (GeminiTokenLimits{1048576, 65536}));
  EXPECT_EQ(read_local_model_entries(Json::parse(models->body)), Json::parse(R"([{"id":"qwen3"}])"));
  EXPECT_EQ(read_local_context_window(Json::parse(models->body)), 32768u);
  expect_clean(cloud_);
  EXPECT_EQ(local.violations(), std::vector<std::string>{});

  // A key in the URL is refused even when the header is right.
  EXPECT_EQ(to_cloud.Get("/v1beta/models?key=mock-gemini-key", gemini_headers_)->status, 400);
}

}  // namespace round_trip_test
}  // namespace talmosk::provider
