/*
 * Checks how streamed chunks fold into one reply shaped like a non-streamed one for the OpenAI
 * chat and Gemini formats, how single Responses API events are read, and how chat deltas move
 * through the accumulator and the delta channel. Each merge helper feeds parsed chunks, in order,
 * into a fresh merged payload, so later chunks extend or overwrite what earlier ones set.
 */
#include "provider/wire/stream_merge.hpp"

#include <gtest/gtest.h>

#include "provider/wire/stream_delta.hpp"

namespace talmosk::provider {
namespace stream_merge_test {

using core::Json;

// Order matters, because text and tool-call arguments are appended chunk by chunk.
Json merge_chat(std::initializer_list<const char*> chunks) {
  Json merged = new_openai_chat_merged_payload();
  for (const char* chunk : chunks) merge_openai_chat_stream_chunk(merged, Json::parse(chunk));
  return merged;
}

Json merge_gemini(std::initializer_list<const char*> chunks) {
  Json merged = new_gemini_merged_payload();
  for (const char* chunk : chunks) merge_gemini_stream_chunk(merged, Json::parse(chunk));
  return merged;
}

TEST(StreamMerge, ChatContentFinishReasonAndUsage) {
  const Json merged = merge_chat({
      R"({"choices":[{"delta":{"role":"assistant","content":"Hel"}}]})",
      R"({"choices":[{"delta":{"content":""},"finish_reason":"stop"},{"delta":{"content":"IGNORED"}}]})",
      R"({"choices":[{"delta":{"content":"lo","reasoning_content":"r"},"finish_reason":null}],"usage":null})",
      R"({"choices":[],"usage":{"prompt_tokens":3}})",
  });
  // Content joins as "Hel" + "" + "lo". Only the first choice is merged, so "IGNORED" is lost, and
  // reasoning_content is not copied into the message. The null finish reason in the third chunk
  // overwrites "stop", and a chunk with empty choices still supplies usage.
  EXPECT_EQ(merged, Json::parse(R"({"choices":[{"message":{"role":"assistant","content":"Hello"},
                                               "finish_reason":null}],"usage":{"prompt_tokens":3}})"));
  // An empty finish reason reads as absent, while delta text and reasoning keep their whitespace.
  EXPECT_EQ(read_chat_delta_finish_reason(Json::parse(R"({"choices":[{"finish_reason":""}]})")), std::nullopt);
  EXPECT_EQ(read_chat_delta_text(Json::parse(R"({"choices":[{"delta":{"content":" a "}}]})")), " a ");
  EXPECT_EQ(read_chat_delta_reasoning(Json::parse(R"({"choices":[{"delta":{"reasoning_content":"r"}}]})")), "r");
}

TEST(StreamMerge, ChatToolCallFragments) {
  const Json merged = merge_chat({
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function",
                                               "function":{"name":"read","arguments":""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"a\":"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"","function":{"name":"","arguments":"1}"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":2,"id":"call_3","function":{"name":"list"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"noindex"}},{"index":99999999,"id":"big"}]}}]})",
  });
  // Index 0 collects "{\"a\":" + "1}", and the empty id and name of a later fragment leave the
  // earlier ones in place. Index 2 leaves a gap at position 1, filled with a null-id placeholder.
  // The fragment with no index and the one with index 99999999 are appended, so the list ends at
  // five entries instead of growing to that index. Every entry gets type "function".
  const Json expected = Json::parse(R"([
    {"id":"call_1","type":"function","function":{"name":"read","arguments":"{\"a\":1}"}},
    {"id":null,"type":"function","function":{"name":"","arguments":""}},
    {"id":"call_3","type":"function","function":{"name":"list","arguments":""}},
    {"id":null,"type":"function","function":{"name":"noindex","arguments":""}},
    {"id":"big","type":"function","function":{"name":"","arguments":""}}])");
  EXPECT_EQ(merged["choices"][0]["message"]["tool_calls"], expected);
}

TEST(StreamMerge, GeminiTextThoughtsAndCandidates) {
  const Json first = Json::parse(R"({"candidates":[{"index":0,"content":{"parts":[{"text":"Hello"}]}}]})");
  const Json second = Json::parse(R"({"candidates":[{"index":0,"content":{"parts":[{"text":" world"}]},"finishReason":"STOP"}],
                                      "usageMetadata":{"totalTokenCount":4}})");
  EXPECT_EQ(extract_gemini_chunk_text(first), "Hello");
  EXPECT_EQ(extract_gemini_chunk_text(second), " world");
  // Text from candidates with the same index joins into one part, "Hello world". The index field
  // is dropped, while finishReason and usageMetadata are copied over.
  Json merged = new_gemini_merged_payload();
  merge_gemini_stream_chunk(merged, first);
  merge_gemini_stream_chunk(merged, second);
  EXPECT_EQ(merged, Json::parse(R"({"candidates":[{"content":{"parts":[{"text":"Hello world"}]},"finishReason":"STOP"}],
                                    "usageMetadata":{"totalTokenCount":4}})"));

  const Json thoughts = merge_gemini({
      R"({"candidates":[{"index":0,"content":{"parts":[{"text":"t1","thought":true}]}}]})",
      R"({"candidates":[{"index":0,"content":{"parts":[{"text":"t2","thought":true},{"text":"answer"}]}}]})",
      R"({"candidates":[{"index":0,"content":{"parts":[{"text":"","thoughtSignature":"s"},{"text":""},{"inlineData":{}}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"text":"second candidate"}]}}]})",
  });
  // Thought parts stay separate instead of being joined. An empty text part is dropped unless it
  // carries a thoughtSignature, and inlineData is kept. The candidate without an index becomes a
  // second candidate rather than joining candidate 0.
  EXPECT_EQ(thoughts["candidates"][0]["content"]["parts"],
            Json::parse(R"([{"text":"t1","thought":true},{"text":"t2","thought":true},{"text":"answer"},
                            {"text":"","thoughtSignature":"s"},{"inlineData":{}}])"));
  EXPECT_EQ(thoughts["candidates"].size(), 2u);
  // Text extraction skips thought parts and any part with a functionCall, even one that also has
  // text, leaving only "\n".
  EXPECT_EQ(extract_gemini_chunk_text(Json::parse(
                R"({"candidates":[{"content":{"parts":[{"text":"a","thought":true},{"functionCall":{},"text":"b"},{"text":"\n"}]}}]})")),
            "\n");
}

TEST(StreamMerge, GeminiFunctionCallsMergeByName) {
  const Json merged = merge_gemini({
      R"({"candidates":[{"index":0,"content":{"parts":[{"functionCall":{"name":"read","args":{"a":1}}}]}}]})",
      R"({"candidates":[{"index":0,"content":{"parts":[{"functionCall":{"name":"read","args":{"a":2,"b":3}},"thoughtSignature":"sig"}]}}]})",
      R"({"candidates":[{"index":0,"content":{"parts":[{"functionCall":{"name":"read","args":{}},"thoughtSignature":"later"}]}}]})",
      R"({"candidates":[{"index":0,"content":{"parts":[{"functionCall":{"name":"list"}}]}}]})",
  });
  // Calls with the same name merge into one part. The second chunk's args remain, the third
  // chunk's empty args do not replace them, and the first signature "sig" is kept over "later".
  // The new name, list, gets its own part.
  EXPECT_EQ(merged["candidates"][0]["content"]["parts"],
            Json::parse(R"([{"functionCall":{"name":"read","args":{"a":2,"b":3}},"thoughtSignature":"sig"},
                            {"functionCall":{"name":"list"}}])"));
}

TEST(StreamMerge, ResponsesEvents) {
  // Each reader answers only for its own event type, so a done event that carries a delta yields
  // nothing.
  EXPECT_EQ(read_responses_text_delta(Json::parse(R"({"type":"response.output_text.delta","delta":"Hi"})")), "Hi");
  EXPECT_EQ(read_responses_text_delta(Json::parse(R"({"type":"response.output_text.done","delta":"Hi"})")),
            std::nullopt);
  EXPECT_EQ(read_responses_summary_delta(
                Json::parse(R"({"type":"response.reasoning_summary_text.delta","delta":"r"})")),
            "r");
  EXPECT_EQ(read_responses_summary_done(Json::parse(R"({"type":"response.reasoning_summary_text.done","text":""})")),
            std::nullopt);
  const Json call_done = Json::parse(
      R"({"type":"response.output_item.done","item":{"type":"function_call","call_id":"c","name":"f","arguments":"{}"}})");
  // The function_call item comes back unchanged and has no summary. A reasoning summary keeps its
  // spaces.
  EXPECT_EQ(read_responses_function_call_item(call_done), call_done["item"]);
  EXPECT_EQ(read_responses_reasoning_item_summary(call_done), std::nullopt);
  EXPECT_EQ(read_responses_reasoning_item_summary(Json::parse(
                R"({"type":"response.output_item.done","item":{"type":"reasoning","summary":[{"type":"summary_text","text":" s "}]}})")),
            " s ");
}

TEST(StreamDeltas, AccumulatorAndRelay) {
  auto [sender, receiver] = make_stream_delta_channel();
  std::optional<StreamDeltaSender> relay = sender;
  StreamAccumulator accumulator;
  // An empty delta sets no first_delta_at and is never sent to the receiver.
  push_stream_delta(accumulator, "", false, relay);
  EXPECT_FALSE(accumulator.first_delta_at.has_value());
  push_stream_delta(accumulator, "think", true, relay);
  ASSERT_TRUE(accumulator.first_delta_at.has_value());
  // The first non-empty delta, even a reasoning one, fixes first_delta_at, and later deltas leave
  // it unchanged. Text and reasoning accumulate in separate strings.
  const auto first = *accumulator.first_delta_at;
  push_stream_delta(accumulator, "Hi", false, relay);
  EXPECT_EQ(accumulator.first_delta_at, first);
  EXPECT_EQ(accumulator.text, "Hi");
  EXPECT_EQ(accumulator.reasoning, "think");
  EXPECT_EQ(receiver.try_receive(), (StreamDelta{"think", true}));
  EXPECT_EQ(receiver.receive(), (StreamDelta{"Hi", false}));
  EXPECT_EQ(receiver.try_receive(), std::nullopt);

  // The relay copy is reset and the original is moved into a temporary, so no sender remains.
  relay.reset();
  { const StreamDeltaSender gone = std::move(sender); }
  EXPECT_EQ(receiver.receive(), std::nullopt) << "the end shows once every sender is gone";

  auto [late_sender, late_receiver] = make_stream_delta_channel();
  { const StreamDeltaReceiver dropped = std::move(late_receiver); }
  std::optional<StreamDeltaSender> orphan = late_sender;
  StreamAccumulator kept;
  // With the receiver already dropped, the accumulator still records the text, and a direct send
  // returns false.
  push_stream_delta(kept, "still kept", false, orphan);
  EXPECT_EQ(kept.text, "still kept");
  EXPECT_FALSE(late_sender.send(StreamDelta{"x", false}));
}

}  // namespace stream_merge_test
}  // namespace talmosk::provider
