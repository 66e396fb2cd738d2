/*
 * Feeds hand-built stream events in the OpenAI chat, Responses and Gemini formats to their
 * handlers. It checks what each context accumulates (text, reasoning, finish reason, merged or
 * final payload, function-call items) and which deltas reach the relay channel. Each context holds
 * its own copy of the sender, so the tests drop both the context's copy and the held one before
 * draining; otherwise the receiver would keep waiting.
 */
#include "provider/client/stream_folding.hpp"

#include <gtest/gtest.h>

namespace talmosk::provider {
namespace stream_folding_test {

using core::Json;

// Everything the relay received once the senders are gone.
std::vector<StreamDelta> drain(std::optional<StreamDeltaSender>& sender, StreamDeltaReceiver& receiver) {
  // Dropping this sender, with the context's copy already reset by the caller, leaves no sender,
  // so receive returns empty after the buffered deltas and the loop ends.
  sender.reset();
  std::vector<StreamDelta> received;
  while (auto delta = receiver.receive()) received.push_back(*delta);
  return received;
}

TEST(StreamFolding, OpenAiChatChunks) {
  auto [sender, receiver] = make_stream_delta_channel();
  OpenAiChatStreamContext context;
  context.deltas = sender;
  // An empty content delta is folded without marking the first-delta time and without sending
  // anything.
  handle_openai_chat_stream_event(context, Json::parse(R"({"choices":[{"index":0,"delta":{"content":""}}]})"));
  EXPECT_FALSE(context.accumulator.first_delta_at);
  handle_openai_chat_stream_event(context, Json::parse(R"({"choices":[{"index":0,"delta":{"content":"Hi"}}]})"));
  handle_openai_chat_stream_event(context, Json::parse(R"({"choices":[{"index":0,"finish_reason":"stop"}]})"));
  EXPECT_EQ(context.accumulator.text, "Hi");
  EXPECT_EQ(context.accumulator.finish_reason, "stop");
  // The merged payload is shaped like a non-streamed reply, with the folded text under the first
  // choice's message.
  EXPECT_EQ(context.merged["choices"][0]["message"]["content"], "Hi");
  std::optional<StreamDeltaSender> held = std::move(sender);
  context.deltas.reset();
  EXPECT_EQ(drain(held, receiver), (std::vector<StreamDelta>{{"Hi", false}}));
}

TEST(StreamFolding, ResponsesReasoningIsSentOnce) {
  const auto event = [](const char* text) { return Json::parse(text); };
  const Json done = event(R"({"type":"response.reasoning_summary_text.done","text":"whole"})");
  const Json item = event(
      R"({"type":"response.output_item.done","item":{"type":"reasoning","summary":[{"type":"summary_text","text":"sum"}]}})");
  {
    // Without a sender, the reasoning built from the summary deltas is abc; the done text and the
    // reasoning item's summary that follow do not replace it.
    ResponsesStreamContext context;
    for (const char* piece : {"a", "b", "c"}) {
      handle_responses_stream_event(
          context, {{"type", "response.reasoning_summary_text.delta"}, {"delta", piece}});
    }
    handle_responses_stream_event(context, done);
    handle_responses_stream_event(context, item);
    EXPECT_EQ(context.accumulator.reasoning, "abc");
  }
  {
    auto [sender, receiver] = make_stream_delta_channel();
    ResponsesStreamContext context;
    context.deltas = sender;
    // With no deltas seen first, the done event supplies the reasoning whole, sent as a delta
    // flagged true. The item summary sum after it is not used.
    handle_responses_stream_event(context, done);
    handle_responses_stream_event(context, item);
    handle_responses_stream_event(context, event(R"({"type":"response.output_text.delta","delta":"Text"})"));
    handle_responses_stream_event(
        context, event(R"({"type":"response.output_item.done","item":{"type":"function_call","name":"f"}})"));
    // An incomplete status maps to the length finish reason. A later completed event with no
    // status keeps that reason while still becoming final_event.
    handle_responses_stream_event(context, event(R"({"type":"response.completed","response":{"status":"incomplete"}})"));
    EXPECT_EQ(context.accumulator.reasoning, "whole");
    EXPECT_EQ(context.accumulator.text, "Text");
    EXPECT_EQ(context.accumulator.finish_reason, "length");
    EXPECT_EQ(context.function_call_items.size(), 1u);
    handle_responses_stream_event(context, event(R"({"type":"response.completed","response":{}})"));
    EXPECT_EQ(context.accumulator.finish_reason, "length");
    EXPECT_EQ(context.final_event, event(R"({"type":"response.completed","response":{}})"));
    std::optional<StreamDeltaSender> held = std::move(sender);
    context.deltas.reset();
    EXPECT_EQ(drain(held, receiver), (std::vector<StreamDelta>{{"whole", true}, {"Text", false}}));
  }
}

TEST(StreamFolding, GeminiKeepsBlanksAndSkipsThoughtsAndCalls) {
  auto [sender, receiver] = make_stream_delta_channel();
  GeminiStreamContext context;
  context.deltas = sender;
  handle_gemini_stream_event(context, Json::parse(R"({"candidates":[{"content":{"parts":[{"text":"Hello "}]}}]})"));
  // A part flagged as thought is left out of the text and not sent.
  handle_gemini_stream_event(
      context, Json::parse(R"({"candidates":[{"content":{"parts":[{"text":"deep","thought":true}]}}]})"));
  // The functionCall part is skipped while the text part after it in the same event is kept. The
  // leading space is not trimmed, so the text holds two spaces, and an empty finishReason is
  // stored as empty.
  handle_gemini_stream_event(
      context,
      Json::parse(
          R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"}},{"text":" world"}]},"finishReason":""}]})"));
  EXPECT_EQ(context.accumulator.text, "Hello  world");
  EXPECT_EQ(context.accumulator.finish_reason, "");
  std::optional<StreamDeltaSender> held = std::move(sender);
  context.deltas.reset();
  EXPECT_EQ(drain(held, receiver), (std::vector<StreamDelta>{{"Hello ", false}, {" world", false}}));

  // A sender whose receiver is already gone does not stop folding: the text is still accumulated.
  GeminiStreamContext closed;
  {
    auto [gone_sender, gone_receiver] = make_stream_delta_channel();
    closed.deltas = gone_sender;
  }
  handle_gemini_stream_event(closed, Json::parse(R"({"candidates":[{"content":{"parts":[{"text":"kept"}]}}]})"));
  EXPECT_EQ(closed.accumulator.text, "kept");
}

}  // namespace stream_folding_test
}  // namespace talmosk::provider
