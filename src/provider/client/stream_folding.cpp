/*
 * Folds one parsed streaming event per call into the call's context, sending each new piece of
 * text through push_stream_delta as either content or reasoning. The Responses fold tries its
 * readers in a fixed order and returns at the first match, so each event counts as at most one
 * kind. The chat and Gemini folds always merge the chunk before reading its text and finish
 * reason.
 */
#include "provider/client/stream_folding.hpp"

#include "provider/wire/reply_diagnostics.hpp"

namespace talmosk::provider {

using core::Json;

void handle_openai_chat_stream_event(OpenAiChatStreamContext& context, Json event) {
  merge_openai_chat_stream_chunk(context.merged, event);
  if (auto text = read_chat_delta_text(event)) push_stream_delta(context.accumulator, *text, false, context.deltas);
  if (auto finish = read_chat_delta_finish_reason(event)) context.accumulator.finish_reason = std::move(finish);
}

void handle_responses_stream_event(ResponsesStreamContext& context, Json event) {
  StreamAccumulator& accumulator = context.accumulator;
  if (auto summary = read_responses_summary_delta(event)) {
    push_stream_delta(accumulator, *summary, true, context.deltas);
    return;
  }
  // Finished-summary texts are used only while no reasoning delta has arrived, so a summary that
  // already streamed in pieces is not pushed a second time.
  if (accumulator.reasoning.empty()) {
    auto finished = read_responses_summary_done(event);
    if (!finished) finished = read_responses_reasoning_item_summary(event);
    if (finished) {
      push_stream_delta(accumulator, *finished, true, context.deltas);
      return;
    }
  }
  if (auto text = read_responses_text_delta(event)) {
    push_stream_delta(accumulator, *text, false, context.deltas);
    return;
  }
  if (auto item = read_responses_function_call_item(event)) {
    context.function_call_items.push_back(std::move(*item));
    return;
  }
  if (core::string_at(event, "type") == "response.completed") {
    // The status is read before the event is moved into final_event; a later completed event
    // replaces an earlier one.
    if (auto status = read_responses_status(event)) accumulator.finish_reason = std::move(status);
    context.final_event = std::move(event);
  }
}

void handle_gemini_stream_event(GeminiStreamContext& context, Json event) {
  merge_gemini_stream_chunk(context.merged, event);
  push_stream_delta(context.accumulator, extract_gemini_chunk_text(event), false, context.deltas);
  if (auto finish = read_gemini_finish_reason(event)) context.accumulator.finish_reason = std::move(finish);
}

}  // namespace talmosk::provider
